// The one temporary name and the one sweeper: a temporary file of every kind that this program
// writes is swept once the process that made it has ended, and never while it runs.
#include "platform/fs/temp_files.h"
#include "platform/services/platform_services.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/backupset/backup_index_writer.h"
#include "platform/fs/file_system.h"
#include "platform/zip/zip_archive.h"
#include "store/job_records.h"
#include "store/record_file.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The name that restores of earlier versions gave their temporary files.
const std::string kLegacyRestoreTemp = ".ostrana-k3x9q0z1ab.tmp";

// A whole-file write that stops for good where its temporary file would take its target's place:
// `stop` tells the test and ends the process (SIGKILL) or makes it wait there until it is killed.
class StopAtRename : public ForwardingFileSystem {
 public:
  StopAtRename(int signalFd, bool kill) : m_signalFd(signalFd), m_kill(kill) {}
  bool Rename(const std::string&, const std::string&, int&) override {
    const char c = 'r';
    (void)!write(m_signalFd, &c, 1);
    if (m_kill) raise(SIGKILL);
    for (;;) pause();
  }

 private:
  int m_signalFd;
  bool m_kill;
};

// Runs in a child process: leaves one temporary file of every kind in `folder`, each made by the
// code that writes it, as a process killed in the middle of its writes leaves them. The last is a
// record file's, whose write stops at its rename (StopAtRename).
[[noreturn]] void LeaveEveryKindOfTemporary(const std::string& folder, int signalFd, bool kill) {
  int err = 0;
  // A copy (No Compression, Synchronize) prepared and not yet put in place.
  auto* copy = new PreparedFile;
  if (!SystemFileSystem().PrepareCopy(folder + "/source.txt", folder + "/copy.txt", false, *copy, err)) _exit(10);
  // An archive being written (the compressed backups).
  auto* archive = new CZipArchive;
  archive->OpenArchive(folder + "/backup.zip", CZipArchive::ZIP_CREATE_NEW);
  if (!archive->AddFileEntry(folder + "/source.txt", "source.txt", 9)) _exit(11);
  // An index being written.
  auto* index = new CBackupIndexWriter(SystemFileSystem());
  if (!index->Begin(folder + "/backup.oix", "1|1|1|05/16/2026 10:00 PM|0", err)) _exit(12);
  index->AppendLine("/src/source.txt|source.txt");
  // An entry extracted by a restore, not yet put in place.
  auto* reader = new CZipArchive;
  reader->OpenArchive(folder + "/old.zip", CZipArchive::ZIP_OPEN_EXISTING);
  auto* extraction = new ZipExtraction;
  if (!reader->PrepareEntry(0, folder, true, "restored.txt", *extraction)) _exit(13);
  // A record file of the database.
  StopAtRename stop(signalFd, kill);
  ScopedDefaultServices use(SystemServices().WithFiles(stop));
  JobList jobs;
  jobs.push_back(NewZeroRecord<JobListRecord>());
  WriteRecordFile(folder + "/00000000.dbp", jobs);
  _exit(14);  // not reached
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The temporary files of process `pid` in `folder`, by the name of their target.
std::set<std::string> TemporariesOf(const std::string& folder, pid_t pid) {
  const std::string mark = ".ostrana-tmp-" + std::to_string(pid) + "-";
  std::set<std::string> targets;
  for (const std::string& name : Names(folder)) {
    const size_t at = name.find(mark);
    if (name[0] == '.' && at != std::string::npos) targets.insert(name.substr(1, at - 1));
  }
  return targets;
}

struct Child {
  pid_t pid = -1;
  int readFd = -1;
};

// Starts a child that leaves its temporaries in `folder`; returns once they are all there.
Child StartChild(const std::string& folder, bool kill) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    close(fds[0]);
    LeaveEveryKindOfTemporary(folder, fds[1], kill);
  }
  close(fds[1]);
  child.readFd = fds[0];
  pollfd ready{child.readFd, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 60000), 1) << "the child never reached its last write";
  return child;
}

void EndChild(Child& child) {
  kill(child.pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;
  close(child.readFd);
}

const std::set<std::string> kEveryKind = {"copy.txt", "backup.zip", "backup.oix", "restored.txt", "00000000.dbp"};

struct TempFilesTest : ::testing::Test {
  TempDir dir;
  const std::string folder = dir / "folder";

  TempFilesTest() {
    WriteFile(folder + "/source.txt", std::string(5000, 's'));
    CZipArchive old;
    old.OpenArchive(folder + "/old.zip", CZipArchive::ZIP_CREATE_NEW);
    EXPECT_TRUE(old.AddFileEntry(folder + "/source.txt", "source.txt", 9));
    old.CloseArchive();
    WriteFile(folder + "/00000000.dbp", "the database as it was");
  }
};

}  // namespace

TEST_F(TempFilesTest, ALeftoverOfEveryKindIsSweptOnceItsProcessHasEnded) {
  WriteFile(folder + "/" + kLegacyRestoreTemp, "cut short by a restore of an earlier version");
  Child child = StartChild(folder, true);
  EndChild(child);
  ASSERT_EQ(TemporariesOf(folder, child.pid), kEveryKind) << "a kind of temporary file was not left";
  const std::set<std::string> before = Names(folder);

  int err = 0;
  EXPECT_TRUE(RemoveLeftoverTemps(SystemFileSystem(), folder, {}, err));
  EXPECT_EQ(TemporariesOf(folder, child.pid), std::set<std::string>{});
  EXPECT_FALSE(Exists(folder + "/" + kLegacyRestoreTemp));
  // Only the temporaries went.
  std::set<std::string> expected;
  for (const std::string& name : before)
    if (name.find(".ostrana-") == std::string::npos) expected.insert(name);
  EXPECT_EQ(Names(folder), expected);
  EXPECT_EQ(testsupport::ReadFile(folder + "/00000000.dbp"), "the database as it was");
}

TEST_F(TempFilesTest, TheTemporariesOfARunningProcessAreNeverSwept) {
  Child child = StartChild(folder, false);  // waits at its last write, alive
  ASSERT_EQ(TemporariesOf(folder, child.pid), kEveryKind);
  // This process's own temporary file, of a write still going on.
  std::unique_ptr<WritableFile> own;
  const std::string ownPath = TempPathBeside(folder + "/mine.txt");
  int err = 0;
  ASSERT_TRUE(SystemFileSystem().OpenForWrite(ownPath, WriteMode::CreateNew, own, err));

  CLeftoverSweeper sweeper(SystemFileSystem());
  sweeper.Sweep(folder);
  EXPECT_TRUE(RemoveLeftoverTemps(SystemFileSystem(), folder, {}, err));
  EXPECT_EQ(TemporariesOf(folder, child.pid), kEveryKind);
  EXPECT_TRUE(Exists(ownPath));

  // Once it has ended, the next sweep takes them; this process's own stays.
  EndChild(child);
  CLeftoverSweeper next(SystemFileSystem());
  next.Sweep(folder + "/");
  EXPECT_EQ(TemporariesOf(folder, child.pid), std::set<std::string>{});
  EXPECT_TRUE(Exists(ownPath));
  ASSERT_TRUE(own->Close(err));
}
