// The "Location" page, in the form of the job's type: a backup's destination folder, a restore's
// index file (read into the new job's items when the page is stored), or the first and second
// folder of a synchronize.
#pragma once

#include <memory>
#include <string>

#include "editor/job_page.h"
#include "platform/fs/file_system.h"

class QLineEdit;
class QPushButton;

class CJobLocation : public CJobPage {
  Q_OBJECT
 public:
  // `files` reads a restore job's index file, on a thread of its own; it must outlive any read
  // under way (the system's lives as long as the process).
  explicit CJobLocation(JobEditing& editing, QWidget* parent = nullptr, FileSystem& files = SystemFileSystem());
  QString Caption() const override { return QStringLiteral("Location"); }
  void Load() override;
  int WizardButtons() const override { return WIZARD_BACK | WIZARD_NEXT; }
  bool Validate() override;
  void Store() override;

 private:
  void BuildBackupForm();
  void BuildRestoreForm();
  void BuildSyncForm();
  void BrowseFolder(QLineEdit* edit);
  void BrowseIndexFile();
  // Reads the index file at `path` into the item list. A quick read is waited for without taking
  // input; a slow one shows a progress window whose Cancel leaves the items as they are.
  void ReadIndexFile(const std::string& path);

  const int m_type;
  FileSystem& m_files;
  QLineEdit* m_first = nullptr;
  QLineEdit* m_second = nullptr;
  QPushButton* m_browseFirst = nullptr;
  QPushButton* m_browseSecond = nullptr;
};
