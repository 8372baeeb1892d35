// What the synchronize job tests share: whole runs of a synchronize job over real trees in a
// temporary folder, with a fixed clock, a recording notice receiver, and a file system seam that
// breaks or follows single calls.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/run/job_log.h"
#include "engine/run/log_lines.h"
#include "engine/run/job_run.h"
#include "engine/synchronize/synchronize_job.h"
#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"
#include "store/run_state.h"
#include "support/job_run_records.h"
#include "support/program_folder.h"
#include "support/recording_receiver.h"
#include "support/test_tree.h"

namespace synctest {

using testsupport::Exists;
using testsupport::MakeTree;
using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::RecordingReceiver;
using testsupport::TempDir;
using testsupport::Tree;

namespace fs = std::filesystem;

inline const std::string kSeparator = LogSeparator();
inline const std::string kFinishedClean = "Job finished at 05/17/2026 02:30 PM without errors\n";
inline const std::string kFinishedErrors = "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n";
inline constexpr int64_t kTime = 1700000000;  // every test file's modification time, unless a test sets another

inline void SetMtime(const std::string& path, int64_t seconds, long ns = 0) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), ns}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline int64_t MtimeSeconds(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim.tv_sec;
}

// Writes `tree` under `root` with every file's modification time at kTime.
inline void MakeTimedTree(const std::string& root, const Tree& tree) {
  fs::create_directories(root);
  MakeTree(root, tree);
  for (const auto& [relative, content] : tree) SetMtime(root + "/" + relative, kTime);
}

inline bool IsFolderOnDisk(const std::string& path) { return fs::is_directory(fs::symlink_status(path)); }

// Calls `hook` after (or instead of) the calls that a test breaks. A copy is either made whole
// (CopyFile) or prepared on a helper thread and put in place later by the run's thread
// (PrepareCopy, CommitPreparedFile): failCopy breaks both forms, afterCopy follows both; hooks
// on the preparation may run on several threads at once.
class HookedFileSystem : public ForwardingFileSystem {
 public:
  std::function<bool(const std::string& source, int& err)> failCopy;  // true: fail with err
  std::function<void()> afterCopy;
  std::function<void(const std::string& destination)> beforeCommit;
  std::function<bool(const std::string& folder, int& err)> failList;
  std::function<bool(const std::string& path, int& err)> failAttributes;
  std::function<bool(const std::string& path, int& err)> failMakeFolder;
  std::function<bool(const std::string& path, int& err)> failFlush;
  std::function<bool(const std::string& path, int& err)> failUnlink;

  bool CopyFile(const std::string& source, const std::string& destination, bool failIfExists,
                int& err) override {
    if (failCopy && failCopy(source, err)) return false;
    bool ok = ForwardingFileSystem::CopyFile(source, destination, failIfExists, err);
    if (afterCopy) afterCopy();
    return ok;
  }
  bool PrepareCopy(const std::string& source, const std::string& destination, bool failIfExists, PreparedFile& out,
                   int& err) override {
    if (failCopy && failCopy(source, err)) return false;
    return ForwardingFileSystem::PrepareCopy(source, destination, failIfExists, out, err);
  }
  bool CommitPreparedFile(PreparedFile& file, const std::string& destination, bool failIfExists,
                          int& err) override {
    if (beforeCommit) beforeCommit(destination);
    bool ok = ForwardingFileSystem::CommitPreparedFile(file, destination, failIfExists, err);
    if (afterCopy) afterCopy();
    return ok;
  }
  bool SyncFileSystemAt(const std::string& path, int& err) override {
    if (failFlush && failFlush(path, err)) return false;
    return ForwardingFileSystem::SyncFileSystemAt(path, err);
  }
  bool ListFolder(const std::string& folder, const std::string& pattern, const EntryVisitor& visit,
                  int& err) override {
    if (failList && failList(folder, err)) return false;
    return ForwardingFileSystem::ListFolder(folder, pattern, visit, err);
  }
  bool ReadAttributes(const std::string& path, FileAttributes& out, int& err) override {
    if (failAttributes && failAttributes(path, err)) return false;
    return ForwardingFileSystem::ReadAttributes(path, out, err);
  }
  bool MakeFolder(const std::string& path, int& err) override {
    if (failMakeFolder && failMakeFolder(path, err)) return false;
    return ForwardingFileSystem::MakeFolder(path, err);
  }
  bool Unlink(const std::string& path, int& err) override {
    if (failUnlink && failUnlink(path, err)) return false;
    return ForwardingFileSystem::Unlink(path, err);
  }
};

// Fails (with `err`) exactly for `path`.
inline std::function<bool(const std::string&, int&)> FailFor(const std::string& path, int err) {
  return [path, err](const std::string& p, int& e) {
    if (p != path) return false;
    e = err;
    return true;
  };
}

// A run whose synchronize job looks ahead on `threads` helper threads (1: none, every file in its
// turn), where the job type's own dispatch always takes one per hardware thread.
class SyncRun : public CJobRun {
 public:
  SyncRun(const PlatformServices& services, JobNoticeReceiver& receiver, JobListRecord& entry,
          const JobSettingsRecord& settings, const FileItemList& items, const OptionsRecord& options, unsigned threads)
      : CJobRun(services, receiver, entry, settings, items, options, false), m_threads(threads) {}

 protected:
  void RunJobLogic(int) override { CSynchronizeJob(*this, m_threads).Run(); }

 private:
  unsigned m_threads;
};

struct SyncFixture : ::testing::Test, testsupport::JobRunRecords {
  ProgramFolder home;
  TempDir place;
  std::unique_ptr<RecordingReceiver> receiver = std::make_unique<RecordingReceiver>();
  std::string first = place / "one";
  std::string second = place / "two";

  SyncFixture() : JobRunRecords(7, JOB_SYNCHRONIZE, "Mirror") {
    Configure(SYNC_FIRST_TO_SECOND);
  }

  void Configure(int mode, uint32_t jobOptions = 0) { Configure(mode, jobOptions, first, second); }
  void Configure(int mode, uint32_t jobOptions, const std::string& storedFirst, const std::string& storedSecond) {
    settings->nMode = mode;
    settings->dwOptions = jobOptions;
    SetFieldText(settings->szFirstFolder, storedFirst);
    SetFieldText(settings->szSecondFolder, storedSecond);
  }

  // One user-started run with a fresh receiver, through the job type's own dispatch (or with the
  // helper threads given); returns how it ended.
  RunEnd RunJob() {
    receiver = std::make_unique<RecordingReceiver>();
    CJobRun run(services, *receiver, *entry, *settings, items, *options, false);
    return run.Run();
  }
  RunEnd RunJob(unsigned threads) {
    receiver = std::make_unique<RecordingReceiver>();
    SyncRun run(services, *receiver, *entry, *settings, items, *options, threads);
    return run.Run();
  }
  std::string LogPath() const { return home.logs() + "00000007.log"; }
  // Both folders and the log gone, for the next run of a test that runs several.
  void StartOver() const {
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(second);
    std::filesystem::remove(LogPath());
  }
  std::string Log() const { return Exists(LogPath()) ? ReadFile(LogPath()) : std::string(); }
  std::string Header() const {
    return kSeparator +
           "Job Name : Mirror\n"
           "Synchronize Job Start : 05/17/2026 02:30 PM\n"
           "1st Folder Location : " +
           std::string(FieldText(settings->szFirstFolder)) + "\n2st Folder Location : " +
           std::string(FieldText(settings->szSecondFolder)) + "\n";
  }
  std::vector<intptr_t> Statuses() const { return receiver->Statuses(); }
};

inline std::string Join(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

}  // namespace synctest
