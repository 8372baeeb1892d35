// What the page tests share: a job's records, the sheet opened on them, and a prompter that also
// records where each file dialog opened and what it offered.
#pragma once

#include <QApplication>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "app/support/recording_prompter.h"
#include "editor/job_sheet.h"
#include "store/new_job.h"

class PathRecordingPrompter : public RecordingPrompter {
 public:
  QStringList folders;  // the folder each file dialog started in
  QStringList filters;  // the filter of each file-open dialog

  QString OpenFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) override {
    folders << folder;
    filters << filter;
    return RecordingPrompter::OpenFileName(parent, title, folder, filter);
  }
  QString FolderName(QWidget* parent, const QString& title, const QString& folder) override {
    folders << folder;
    return RecordingPrompter::FolderName(parent, title, folder);
  }
};

class SheetDriver {
 public:
  PathRecordingPrompter prompter;
  OptionsList options;
  FileItemList items;
  std::unique_ptr<JobSettingsRecord> settings;
  std::unique_ptr<JobEditing> editing;
  std::unique_ptr<CJobSheet> sheet;

  // The records of a new job of `type` (nJobId 0: the wizard), made at `created`.
  explicit SheetDriver(int type, LocalDateTime created = {2026, 12, 19, 9, 30, 15}) {
    options.push_back(NewZeroRecord<OptionsRecord>());
    options.front()->dwMailFlags = MAIL_ENABLED | MAIL_LOGIN_NONE;
    settings = NewJobSettings("Docs", type, DateTimeStamp::FromParts(created));
  }

  void AddItem(uint32_t flags, const std::string& path) {
    auto item = std::make_unique<FileItem>();
    item->dwFlags = flags;
    item->strPath = path;
    items.push_back(std::move(item));
  }

  // Opens the sheet on the records as they are now (the wizard while nJobId is 0), shown and
  // active, so that the focus can be checked. In property mode it opens on `startPage`.
  CJobSheet& Open(int startPage = 0) {
    sheet.reset();
    editing = std::make_unique<JobEditing>(JobEditing{*settings, items, *options.front(), prompter});
    sheet = std::make_unique<CJobSheet>(*editing, startPage);
    sheet->show();
    sheet->activateWindow();
    if (!QTest::qWaitForWindowActive(sheet.get())) qWarning("the sheet did not become active");
    return *sheet;
  }

  // The index of the page with `caption` in the sheet's order; -1 when there is none.
  int PageIndex(const QString& caption) const {
    for (int i = 0; i < sheet->PageCount(); ++i)
      if (sheet->Page(i)->Caption() == caption) return i;
    return -1;
  }

  // Goes straight to the page with `caption` (only the current page is validated on the way).
  bool GoToPage(const QString& caption) { return sheet->GoTo(PageIndex(caption)); }

  template <typename Widget>
  Widget* Find(const char* name) const {
    return sheet->findChild<Widget*>(QString::fromLatin1(name));
  }
};

inline QString FieldString(std::string_view text) { return QString::fromStdString(std::string(text)); }
