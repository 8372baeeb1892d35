// Programs started for real: exit codes, start errors, quoting without a shell, descriptors, and
// that no child is ever left behind as a zombie.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <signal.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/fs/file_utilities.h"
#include "platform/process/program_launcher.h"
#include "support/process_threads.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

// Children of this process with their state letter from /proc/<pid>/stat.
std::vector<std::pair<int, char>> Children() {
  std::vector<std::pair<int, char>> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* d = readdir(proc)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + d->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid()) children.emplace_back(std::atoi(d->d_name), state);
  }
  closedir(proc);
  return children;
}

// Waits (a few seconds at most) until this process has no children left, not even zombies.
bool NoChildrenWithin(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Children().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::set<std::string> OpenDescriptors(int pid) {
  std::set<std::string> fds;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return fds;
  while (dirent* d = readdir(dir)) {
    if (d->d_name[0] != '.') fds.insert(d->d_name);
  }
  closedir(dir);
  return fds;
}

}  // namespace

TEST(ProgramLauncher, RunAndWaitGivesExitCodeOrStartError) {
  TempDir dir;
  std::string notExecutable = dir / "data.txt";
  testsupport::WriteFile(notExecutable, "not a program");
  struct Case { std::string commandLine; int result; };
  const Case cases[] = {
      {"true", 0},
      {"false", 1},
      {"sh -c 'exit 7'", 7},
      {"sh -c 'kill -9 $$'", 128 + SIGKILL},   // a killed program never reads as success
      {"", -1},
      {"   ", ENOENT},
      {"no-such-program-ostrana-test", ENOENT},
      {"sh -c 'unbalanced", EINVAL},
      {notExecutable, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(RunProgramAndWait(c.commandLine, true), c.result);
  }
  EXPECT_TRUE(NoChildrenWithin(std::chrono::seconds(2)));
}

TEST(ProgramLauncher, CommandLineIsSplitByShellQuotingAndRunWithoutAShell) {
  TempDir dir;
  std::string out = dir / "args.txt";
  std::string script = "printf '%s|' \"$@\" > " + ShellQuote(out);
  std::string commandLine = "sh -c " + ShellQuote(script) + " argv0 'a b' \"c'd\" plain";
  ASSERT_EQ(RunProgramAndWait(commandLine, false), 0);
  EXPECT_EQ(ReadFile(out), "a b|c'd|plain|");

  std::string marker = dir / "marker";
  EXPECT_EQ(RunProgramAndWait("echo hi; touch " + ShellQuote(marker), true), 0);
  EXPECT_FALSE(Exists(marker)) << "a \";\" is an argument of echo, not a shell command separator";
}

TEST(ProgramLauncher, ProgramGetsOnlyTheStandardDescriptors) {
  int leaked = fcntl(1, F_DUPFD, 10);  // without FD_CLOEXEC, so exec alone would pass it on
  ASSERT_GE(leaked, 10);
  ProgramHandle handle;
  ASSERT_TRUE(StartProgram("sleep 5", true, &handle));
  // Right after the start the dynamic loader may hold a file of its own for a moment; a descriptor
  // passed on by mistake stays, so wait until the program has settled.
  const std::set<std::string> standard{"0", "1", "2"};
  std::set<std::string> fds = OpenDescriptors(handle.pid);
  for (int tries = 0; fds != standard && tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fds = OpenDescriptors(handle.pid);
  }
  kill(handle.pid, SIGKILL);
  int exitCode = 0;
  EXPECT_TRUE(WaitForProgram(handle, -1, exitCode));
  EXPECT_EQ(exitCode, 128 + SIGKILL);
  close(leaked);
  EXPECT_EQ(fds, standard);
}

TEST(ProgramLauncher, BriefRunOfALongProgramReportsStillActiveAndLeavesNoZombie) {
  ASSERT_TRUE(NoChildrenWithin(std::chrono::seconds(2)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunProgramBriefly("sleep 1", true), STILL_ACTIVE_CODE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_FALSE(Children().empty()) << "still running when the call returned";
  EXPECT_TRUE(NoChildrenWithin(std::chrono::seconds(5))) << "reaped once it ended";
}

TEST(ProgramLauncher, BriefRunOfAQuickProgramGivesItsExitCode) {
  EXPECT_EQ(RunProgramBriefly("sh -c 'exit 5'", true), 5);
  EXPECT_EQ(RunProgramBriefly("", true), -1);
  EXPECT_EQ(RunProgramBriefly("no-such-program-ostrana-test", true), ENOENT);
  EXPECT_TRUE(NoChildrenWithin(std::chrono::seconds(2)));
}

TEST(ProgramLauncher, StartedProgramsAreReapedWhoeverHoldsThem) {
  TempDir dir;
  std::string marker = dir / "started";
  ASSERT_TRUE(StartProgram("touch " + ShellQuote(marker), true));  // no handle: the reaper's
  {
    ProgramHandle handle;
    ASSERT_TRUE(StartProgram("sleep 0.3", true, &handle));
    int exitCode = -1;
    EXPECT_FALSE(WaitForProgram(handle, 0, exitCode)) << "still running";
    ProgramHandle moved = std::move(handle);
    EXPECT_EQ(handle.pid, -1);
    EXPECT_GT(moved.pid, 0);
  }  // dropped while running: handed to the reaper
  EXPECT_TRUE(NoChildrenWithin(std::chrono::seconds(5)));
  EXPECT_TRUE(Exists(marker));
  int err = 0;
  EXPECT_FALSE(StartProgram("no-such-program-ostrana-test", true, nullptr, err));
  EXPECT_EQ(err, ENOENT);
}

// Programs released while they run are collected by one reaper, not a thread each.
TEST(ProgramLauncher, ReleasedProgramsShareOneReaper) {
  ASSERT_TRUE(NoChildrenWithin(std::chrono::seconds(2)));
  const size_t threads = testsupport::ProcessThreadCount();
  std::vector<int> pids;
  for (int i = 0; i < 8; ++i) {
    ProgramHandle handle;
    ASSERT_TRUE(StartProgram("sleep 30", true, &handle));
    pids.push_back(handle.pid);
    ReleaseProgram(handle);
    EXPECT_EQ(handle.pid, -1);
  }
  EXPECT_LE(testsupport::ProcessThreadCount(), threads + 1);
  EXPECT_EQ(Children().size(), pids.size()) << "still running";
  for (int pid : pids) kill(pid, SIGKILL);
  EXPECT_TRUE(NoChildrenWithin(std::chrono::seconds(5))) << "every one reaped once it ended";
}
