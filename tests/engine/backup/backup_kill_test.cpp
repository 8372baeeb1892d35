// A compressed backup killed with SIGKILL in the middle leaves the previous backup of the same name
// as it was, and the next run removes what the killed one left behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "engine/backup_test_fixture.h"
#include "platform/fs/temp_files.h"
#include "platform/zip/zip_test_tools.h"

using namespace backuptest;
using testsupport::Exists;

namespace {

struct BackupKillTest : BackupFixture {
  BackupKillTest() {
    testsupport::MakeTree(src, {{"1.txt", "one\n"}, {"2.txt", "two\n"}, {"3.txt", std::string(300000, '3')},
                                {"4.txt", "four\n"}});
    IncludeTree(src);
  }

  // Runs the backup in a child process that stops for good when it opens `blockAt`, and kills it
  // there with SIGKILL. Returns the child's process id.
  pid_t RunAndKillAt(const std::string& blockAt) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      HookedZipIo io;
      io.beforeOpen = [&](const std::string& path, int&) {
        if (path == blockAt) {
          char c = 'k';
          (void)!write(fds[1], &c, 1);
          for (;;) pause();
        }
        return true;
      };
      RunBackup(io);
      _exit(3);  // never reached when the run blocks as it should
    }
    close(fds[1]);
    pollfd waitFor{fds[0], POLLIN, 0};
    EXPECT_EQ(poll(&waitFor, 1, 60000), 1) << "the backup never reached " << blockAt;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;
    return child;
  }
};

}  // namespace

TEST_F(BackupKillTest, AKilledRunLeavesThePreviousBackupWholeAndTheNextRunCleansUp) {
  struct Case {
    int32_t mode;
    const char* name;
  };
  for (const Case& c : {Case{BACKUP_MODE_SINGLE_ZIP, "single zip"}, Case{BACKUP_MODE_ZIP_PER_FILE, "zip per file"}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dest);
    UseMode(c.mode);
    ASSERT_EQ(RunBackup(), RunEnd::Success);
    const std::string archive = c.mode == BACKUP_MODE_SINGLE_ZIP ? Archive() : Base() + "/src/3_txt.zip";
    const std::string archiveFolder = c.mode == BACKUP_MODE_SINGLE_ZIP ? dest : Base() + "/src";
    const std::string oldArchive = ReadFile(archive);
    const std::string oldIndex = ReadFile(Index());

    WriteFile(src + "/1.txt", "one, changed\n");
    WriteFile(src + "/3.txt", std::string(300000, 'x'));
    const pid_t child = RunAndKillAt(src + "/3.txt");

    // The previous archive and index are untouched and still read.
    EXPECT_EQ(ReadFile(archive), oldArchive);
    EXPECT_EQ(ziptest::UnzipTest(archive), "");
    EXPECT_EQ(ReadFile(Index()), oldIndex);
    EXPECT_EQ(SplitIndexLines(oldIndex).size(), 5u);
    // The killed run left its temporary archive (and, with one archive, its temporary index).
    const std::string mark = ".ostrana-tmp-" + std::to_string(child) + "-";
    const std::string archiveName = archive.substr(archive.rfind('/') + 1);
    const std::vector<std::string> leftArchive = TemporaryFilesIn(archiveFolder);
    ASSERT_EQ(leftArchive.size(), c.mode == BACKUP_MODE_SINGLE_ZIP ? 2u : 1u);
    EXPECT_TRUE(std::any_of(leftArchive.begin(), leftArchive.end(), [&](const std::string& name) {
      return name.rfind("." + archiveName + mark, 0) == 0;
    }));

    // The next run removes them and writes the new backup.
    ASSERT_EQ(RunBackup(), RunEnd::Success);
    EXPECT_EQ(TemporaryFilesIn(dest), std::vector<std::string>{});
    EXPECT_EQ(TemporaryFilesIn(archiveFolder), std::vector<std::string>{});
    if (c.mode == BACKUP_MODE_SINGLE_ZIP) {
      EXPECT_EQ(ziptest::PythonCheck(Archive(), {{"src/1.txt", src + "/1.txt"},
                                                 {"src/2.txt", src + "/2.txt"},
                                                 {"src/3.txt", src + "/3.txt"},
                                                 {"src/4.txt", src + "/4.txt"}}),
                "");
    } else {
      EXPECT_EQ(ziptest::PythonCheck(archive, {{"3.txt", src + "/3.txt"}}), "");
    }
  }
}

TEST(BackupTempFiles, LeftoversAreTheProgramsTemporaryNamesOfOtherProcessesThatHaveEnded) {
  const std::string own = std::to_string(getpid());
  const std::string alive = std::to_string(getppid());  // the test runner: still running
  const std::string ended = testsupport::EndedProcessId();
  struct Case {
    std::string name;
    std::string target;
    bool leftover;
  };
  const Case cases[] = {
      {".Docs.zip.ostrana-tmp-" + ended + "-0", "Docs.zip", true},
      {".Docs.zip.ostrana-tmp-" + ended + "-17", "", true},
      {".Docs.zip.ostrana-tmp-" + alive + "-0", "Docs.zip", false},  // a process still running
      {".Docs.oix.ostrana-tmp-" + ended + "-0", "Docs.zip", false},     // another target
      {".Docs.zip.ostrana-tmp-" + own + "-0", "Docs.zip", false},       // a run of this process
      {"Docs.zip.ostrana-tmp-" + ended + "-0", "Docs.zip", false},      // not hidden
      {".Docs.zip.ostrana-tmp-" + ended, "Docs.zip", false},            // no counter
      {".Docs.zip.ostrana-tmp-42x2-0", "Docs.zip", false},
      {".Docs.zip.ostrana-tmp-" + ended + "-0.keep", "Docs.zip", false},
      {".ostrana-tmp-" + ended + "-0", "", false},                      // no target name
      {"." + std::string(100, 'n') + ".ostrana-tmp-" + ended + "-0", std::string(120, 'n'), true},  // names cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsLeftoverTemp(c.name, c.target), c.leftover);
  }
  // Names made here are this process's own, and are made for their target.
  const std::string made = TempPathBeside("/backups/Docs.zip");
  EXPECT_EQ(made.rfind("/backups/.Docs.zip.ostrana-tmp-" + own + "-", 0), 0u) << made;
  EXPECT_FALSE(IsLeftoverTemp(made.substr(9), "Docs.zip"));
}

TEST_F(BackupKillTest, CopyModeRemovesLeftoverCopiesBesideItsTargetsOnly) {
  UseMode(BACKUP_MODE_COPY);
  const std::string folder = Base() + "/src";
  const std::string ended = testsupport::EndedProcessId();
  const std::vector<std::string> leftovers = {".1.txt.ostrana-tmp-" + ended + "-0",
                                              ".gone.txt.ostrana-tmp-" + ended + "-3"};
  const std::vector<std::string> kept = {".notes.ostrana-tmp-x", ".1.txt.ostrana-tmp-" + std::to_string(getpid()) + "-9"};
  for (const std::string& name : leftovers) WriteFile(folder + "/" + name, "partial");
  for (const std::string& name : kept) WriteFile(folder + "/" + name, "someone else's");
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  for (const std::string& name : leftovers) EXPECT_FALSE(Exists(folder + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(Exists(folder + "/" + name)) << name;
}
