// What the backup job tests share: a whole run of a backup job over a real tree in a temporary
// folder, with a fixed clock, a recording notice receiver, and seams that break one call.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/backup/backup_job.h"
#include "engine/backupset/backup_index.h"
#include "engine/run/job_log.h"
#include "engine/run/log_lines.h"
#include "engine/run/job_run.h"
#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "platform/zip/zip_file_io.h"
#include "support/job_run_records.h"
#include "support/program_folder.h"
#include "support/recording_receiver.h"
#include "support/test_tree.h"

namespace backuptest {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::Tree;
using testsupport::WriteFile;

inline const std::string kSeparator = LogSeparator();
inline const std::string kHeader = kSeparator + "Job Name : Nightly\nBackup Job Start :05/17/2026 02:30 PM\n";

// A run whose backup reads its sources through `io`, compressing ahead on `compressThreads`
// threads (1: none, so that hooks on a source's open see the files in list order).
class BackupRun : public CJobRun {
 public:
  BackupRun(const PlatformServices& services, JobNoticeReceiver& receiver, JobListRecord& entry,
            const JobSettingsRecord& settings, const FileItemList& items, const OptionsRecord& options, CZipFileIo& io,
            unsigned compressThreads = 1)
      : CJobRun(services, receiver, entry, settings, items, options, false),
        m_io(io),
        m_compressThreads(compressThreads) {}

 protected:
  void RunJobLogic(int) override { CBackupJob(*this, m_io, m_compressThreads).Run(); }

 private:
  CZipFileIo& m_io;
  unsigned m_compressThreads;
};

// Source reads of the ZIP modes with hooks: `beforeOpen` may fail an open (return false with
// `err`) or act at that moment; `onRename` may fail the rename that puts an archive in place.
class HookedZipIo : public CZipFileIo {
 public:
  std::function<bool(const std::string& path, int& err)> beforeOpen;
  std::function<bool(const std::string& to, int& err)> beforeRename;

  bool OpenSource(const std::string& path, std::unique_ptr<ReadableFile>& file, FileAttributes& attributes,
                  int& err) override {
    if (beforeOpen && !beforeOpen(path, err)) return false;
    return CZipFileIo::OpenSource(path, file, attributes, err);
  }
  bool Rename(const std::string& from, const std::string& to, int& err) override {
    if (beforeRename && !beforeRename(to, err)) return false;
    return CZipFileIo::Rename(from, to, err);
  }
};

// The file system with one source whose copy fails with `err`.
class FailingCopyFileSystem : public ForwardingFileSystem {
 public:
  FailingCopyFileSystem(std::string source, int err) : m_source(std::move(source)), m_err(err) {}
  bool CopyFile(const std::string& source, const std::string& destination, bool failIfExists, int& err) override {
    if (source == m_source) {
      err = m_err;
      return false;
    }
    return ForwardingFileSystem::CopyFile(source, destination, failIfExists, err);
  }
  bool PrepareCopy(const std::string& source, const std::string& destination, bool failIfExists, PreparedFile& out,
                   int& err) override {
    if (source == m_source) {
      err = m_err;
      return false;
    }
    return ForwardingFileSystem::PrepareCopy(source, destination, failIfExists, out, err);
  }

 private:
  std::string m_source;
  int m_err;
};

// The file system where deleting the file `path` fails with `err`.
class FailingUnlinkFileSystem : public ForwardingFileSystem {
 public:
  FailingUnlinkFileSystem(std::string path, int err) : m_path(std::move(path)), m_err(err) {}
  bool Unlink(const std::string& path, int& err) override {
    if (path == m_path) {
      err = m_err;
      return false;
    }
    return ForwardingFileSystem::Unlink(path, err);
  }

 private:
  std::string m_path;
  int m_err;
};

struct BackupFixture : ::testing::Test, testsupport::JobRunRecords {
  testsupport::ProgramFolder home;
  TempDir work;
  std::unique_ptr<testsupport::RecordingReceiver> receiver = std::make_unique<testsupport::RecordingReceiver>();
  const std::string src = work / "src";
  const std::string dest = work / "dest";

  BackupFixture() : JobRunRecords(7, JOB_BACKUP, "Nightly") {
    SetFieldText(settings->szFirstFolder, dest);
    SetFieldText(settings->szFileName, "Docs");
    settings->nCompressionLevel = 1;
  }

  // Includes the folder `path` (absolute) with its sub-folders.
  void IncludeTree(const std::string& path) {
    auto item = std::make_unique<FileItem>();
    item->dwFlags = ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS;
    item->strPath = path + "/";
    items.push_back(std::move(item));
  }
  void UseMode(int32_t mode, uint32_t options = 0, const std::string& password = "") {
    settings->nMode = mode;
    settings->dwOptions = options;
    SetFieldText(settings->szPassword, password);
  }

  // One whole run; the receiver then holds only this run's notices.
  RunEnd RunBackup(CZipFileIo& io = DefaultZipFileIo(), unsigned compressThreads = 1) {
    receiver = std::make_unique<testsupport::RecordingReceiver>();
    BackupRun run(services, *receiver, *entry, *settings, items, *options, io, compressThreads);
    return run.Run();
  }

  std::string LogPath() const { return home.logs() + "00000007.log"; }
  std::string Log() const { return testsupport::Exists(LogPath()) ? ReadFile(LogPath()) : std::string(); }
  void ClearLog() const { std::remove(LogPath().c_str()); }
  std::string Base() const { return dest + "/Docs"; }
  std::string Archive() const { return Base() + ".zip"; }
  std::string Index() const { return Base() + ".oix"; }
};

// The modification time of `path` in nanoseconds.
inline int64_t MtimeNs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Sets the modification time of `path` to `seconds` since 1970.
inline void SetMtime(const std::string& path, int64_t seconds) {
  int err = 0;
  ASSERT_TRUE(SystemFileSystem().SetModificationTime(path, seconds * 1000000000, err)) << path;
}

// Names of the temporary files in `folder` (not below it), sorted.
inline std::vector<std::string> TemporaryFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".ostrana-tmp-") != std::string::npos || name.find(".tmp") != std::string::npos) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace backuptest
