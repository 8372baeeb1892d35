// What the main window's tests share: a real window on a temporary program folder with a fresh
// database, answered through a RecordingPrompter, editor hooks that record their calls and fill
// records as a test chooses, and a file system whose reads of chosen sources wait at a gate, so
// that a test holds real runs where it wants them without depending on time.
#pragma once

#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatch/core.h"
#include "app/window/editor_hooks.h"
#include "app/window/main_window.h"
#include "platform/fs/file_system.h"
#include "platform/services/platform_services.h"
#include "store/job_database.h"
#include "store/record_file.h"
#include "support/program_folder.h"
#include "app/support/recording_prompter.h"
#include "support/test_tree.h"

namespace windowtest {

// Hooks that record what the window asked and answer as the test set them up.
class RecordingHooks : public EditorHooks {
 public:
  QStringList calls;
  bool acceptNewJob = false;
  QString newJobName;  // the name the dialog was opened with
  int32_t newJobType = -1;
  int startPage = -1;  // the page the last EditJob was opened on
  // Fills the records when set; EditJob then answers OK.
  std::function<void(JobSettingsList&, FileItemList&)> edit;
  // Changes the extras when set and the window handed some over.
  std::function<void(JobExtras&)> editExtras;
  bool extrasGiven = false;  // the last EditJob had extras to edit

  bool NewJobDialog(QWidget*, QString& name, int32_t& nJobType) override {
    calls << QStringLiteral("new job");
    newJobName = name;
    newJobType = nJobType;
    return acceptNewJob;
  }
  bool EditJob(QWidget*, JobSettingsList& settings, FileItemList& items, const OptionsRecord&, int page,
               JobExtras* extras) override {
    calls << QStringLiteral("edit job");
    startPage = page;
    extrasGiven = extras != nullptr;
    if (!edit) return false;
    edit(settings, items);
    if (extras && editExtras) editExtras(*extras);
    return true;
  }
  bool EditPreferences(QWidget*, OptionsRecord&) override {
    calls << QStringLiteral("preferences");
    return false;
  }
  // The tip's box as the test leaves it; nothing to answer leaves the preference as it was.
  std::optional<bool> tipBox;
  bool ShowTipOfTheDay(QWidget*, bool& showAtStartup) override {
    calls << QStringLiteral("tip");
    if (!tipBox) return false;
    showAtStartup = *tipBox;
    return true;
  }
};

// Opens of files below a gated folder wait until the gate is opened.
class GatedFileSystem : public ForwardingFileSystem {
 public:
  void Gate(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gates.push_back({folder + "/", false, false});
  }
  void Open(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (GateState& gate : m_gates)
      if (gate.folder == folder + "/") gate.open = true;
    m_changed.notify_all();
  }
  void OpenAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (GateState& gate : m_gates) gate.open = true;
    m_changed.notify_all();
  }
  // Gates that a read waits at now.
  int Reached() {
    std::lock_guard<std::mutex> lock(m_mutex);
    int reached = 0;
    for (const GateState& gate : m_gates) reached += gate.reached && !gate.open;
    return reached;
  }
  bool ReachedGate(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const GateState& gate : m_gates)
      if (gate.folder == folder + "/") return gate.reached;
    return false;
  }

  bool OpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err) override {
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      for (GateState& gate : m_gates) {
        if (path.rfind(gate.folder, 0) != 0) continue;
        gate.reached = true;
        m_changed.wait(lock, [&] { return gate.open; });
      }
    }
    return ForwardingFileSystem::OpenForRead(path, file, err);
  }

 private:
  struct GateState {
    std::string folder;
    bool reached;
    bool open;
  };
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<GateState> m_gates;  // never shrinks while reads may wait
};

// A main window started on a fresh program folder, its default services reading files through
// `files`, its pool without the pause between starts.
struct WindowFixture {
  testsupport::ProgramFolder home;
  testsupport::TempDir work;
  GatedFileSystem files;
  ScopedDefaultServices services{SystemServices().WithFiles(files)};
  RecordingPrompter prompter;
  RecordingHooks hooks;
  std::unique_ptr<CMainWindow> window;

  WindowFixture() {
    std::string error;
    if (!CreateFreshDatabase(home.path(), error)) qFatal("no database: %s", error.c_str());
    window = std::make_unique<CMainWindow>(prompter, &hooks);
  }
  ~WindowFixture() {
    files.OpenAll();
    if (window) window->Shutdown();
    window.reset();
  }

  bool Start() {
    if (window->Open() != StartupCheck::Ready) return false;
    return window->Initialise(false, [](CCore& core) { core.Dispatcher().SetQueuePause(std::chrono::milliseconds(0)); });
  }

  QTreeWidget& JobList() { return *window->findChild<QTreeWidget*>(QStringLiteral("JobList")); }
  QTreeWidget& FilePane() { return *window->findChild<QTreeWidget*>(QStringLiteral("FilePane")); }
  QAction& Command(const char* name) { return *window->findChild<QAction*>(QString::fromLatin1(name)); }
  QStringList Column(int column) {
    QStringList cells;
    for (int row = 0; row < JobList().topLevelItemCount(); ++row) cells << JobList().topLevelItem(row)->text(column);
    return cells;
  }
  QString Cell(uint32_t nJobId, int column) {
    const int row = window->RowOf(nJobId);
    return row < 0 ? QString() : JobList().topLevelItem(row)->text(column);
  }
  void Select(std::initializer_list<uint32_t> ids) {
    JobList().clearSelection();
    bool first = true;
    for (uint32_t id : ids) {
      QTreeWidgetItem* item = JobList().topLevelItem(window->RowOf(id));
      if (first) JobList().setCurrentItem(item);
      item->setSelected(true);
      first = false;
    }
  }

  // A backup to a single ZIP file of a small tree under work/<name>, into work/<name>-dest.
  uint32_t AddBackup(const std::string& name, const DateTimeStamp& nextRun = DateTimeStamp::NoDate(),
                     int32_t nJobType = JOB_BACKUP) {
    const std::string source = work / name;
    testsupport::MakeTree(source, {{"a.txt", "first file\n"}, {"sub/b.txt", std::string(50000, 'b')}});
    JobSettingsList settings;
    settings.push_back(NewZeroRecord<JobSettingsRecord>());
    JobSettingsRecord& record = *settings.front();
    SetFieldText(record.szName, name);
    record.nJobType = nJobType;
    record.nMode = nJobType == JOB_BACKUP ? 1 : 0;
    record.nCompressionLevel = 1;
    SetFieldText(record.szFirstFolder, work / (name + "-dest"));
    SetFieldText(record.szSecondFolder, work / (name + "-second"));
    SetFieldText(record.szFileName, "Docs");
    FileItemList items;
    items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, source + "/"}));
    JobListRecord* entry = window->Core().SaveNewJob(settings, items, nextRun);
    if (!entry) qFatal("job not saved");
    window->FillJobList();
    window->FillFilePane();
    return entry->nJobId;
  }
  std::string Source(const std::string& name) { return work / name; }
};

}  // namespace windowtest
