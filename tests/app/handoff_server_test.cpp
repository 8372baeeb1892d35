// The hand-off of runs to the desktop program: a core with its server on an owner's thread of its
// own, as the desktop program runs them, on a temporary program folder, and the built ostrana-cli
// (or a raw client) on the other end of the socket.
#include "app/dispatch/handoff_server.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <csignal>
#include <future>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/synchronize/synchronize_job.h"
#include "platform/process/instance_lock.h"
#include "store/job_database.h"
#include "store/record_file.h"
#include "store/run_state.h"
#include "support/program_folder.h"
#include "support/run_output.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::MakeTree;
using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::ReadTree;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::StatusesOf;
using testsupport::TempDir;
using testsupport::Tree;

namespace {

const std::string kCli = OSTRANA_BIN_DIR "/ostrana-cli";
const Tree kFiles = {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}};

struct Result {
  int status;
  std::string out;
  std::string err;
};

// A program folder with synchronize jobs, and a runtime folder that the test process and the
// runners it starts share (XDG_RUNTIME_DIR).
struct Home {
  ProgramFolder home;
  TempDir dir;
  std::string runtime = dir / "runtime";
  std::string previousRuntime;
  bool hadRuntime = false;

  Home() {
    std::string error;
    EXPECT_TRUE(CreateFreshDatabase(home.path(), error)) << error;
    MakeTree(runtime, {{".keep", ""}});
    chmod(runtime.c_str(), 0700);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) previousRuntime = old, hadRuntime = true;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  ~Home() {
    if (hadRuntime) setenv("XDG_RUNTIME_DIR", previousRuntime.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }

  // A synchronize job from `first` to `second`, with a program after it when one is given.
  void AddSyncJob(uint32_t id, const std::string& name, const std::string& first, const std::string& second,
                  const std::string& programAfter = "") const {
    JobList jobs;
    LoadJobList(jobs);
    auto entry = NewZeroRecord<JobListRecord>();
    entry->nJobId = id;
    entry->nJobType = JOB_SYNCHRONIZE;
    entry->nRecordMark = 1;
    entry->dtLastRun = DateTimeStamp::NoDate();
    entry->dtNextRun = DateTimeStamp::NoDate();
    SetFieldText(entry->szName, name);
    jobs.push_back(std::move(entry));
    ASSERT_TRUE(SaveJobList(jobs));
    auto s = NewZeroRecord<JobSettingsRecord>();
    s->nJobType = JOB_SYNCHRONIZE;
    s->nMode = SYNC_FIRST_TO_SECOND;
    SetFieldText(s->szName, name);
    SetFieldText(s->szFirstFolder, first + "/");
    SetFieldText(s->szSecondFolder, second + "/");
    if (!programAfter.empty()) {
      s->dwActions = ACT_RUN_AFTER | ACT_WAIT_AFTER;
      SetFieldText(s->szProgramAfter, programAfter);
    }
    JobSettingsList settings;
    settings.push_back(std::move(s));
    ASSERT_TRUE(SaveJobSettings(settings, id));
    ASSERT_TRUE(SaveFileItems(FileItemList{}, id));
  }

  // ostrana-cli on this program folder, with `prefix` before it on the command line (env, setpriv).
  Result Cli(const std::string& arguments, const std::string& prefix = "") const {
    const std::string errFile = dir / "stderr.txt";
    const std::string line = prefix + " env -u OSTRANA_HOME XDG_RUNTIME_DIR=" + ShellQuote(runtime) + " " +
                             ShellQuote(kCli) + " --home " + ShellQuote(home.path()) + " " + arguments + " 2>" +
                             ShellQuote(errFile);
    Result result;
    result.status = RunCommand(line, &result.out);
    result.err = Exists(errFile) ? ReadFile(errFile) : "";
    return result;
  }

  std::string SocketPath() const {
    std::string path, error;
    EXPECT_TRUE(HandoffSocketPath(home.data(), path, error)) << error;
    return path;
  }
  std::string Log(uint32_t id) const {
    const std::string path = home.logs() + JobFileName(id, ".log");
    return Exists(path) ? ReadFile(path) : "";
  }
};

// The desktop program without its windows: on a thread of its own, a core opened, loaded and
// started, with the hand-off server made after it and told every notice, until the object goes.
class DesktopProgram {
 public:
  DesktopProgram() {
    m_thread = std::thread([this] { Own(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_state != State::Starting; });
  }
  ~DesktopProgram() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
      if (m_core) m_core->Notices().Wake();
    }
    m_thread.join();
  }
  bool Serving() const { return m_state == State::Serving; }
  const std::string& Error() const { return m_error; }
  // Runs `task` on the owner's thread and waits for it.
  template <typename Task>
  void OnOwner(Task task) {
    std::promise<void> done;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ASSERT_NE(m_core, nullptr);
      CCore* core = m_core;
      m_core->Notices().PostTask([&done, &task, core] {
        task(*core);
        done.set_value();
      });
    }
    done.get_future().wait();
  }

 private:
  enum class State { Starting, Serving, Failed };
  void Own() {
    CHandoffServer* server = nullptr;
    CCore core([&](const JobNotice& notice, bool) {
      if (server) server->OnNotice(notice);
    });
    CHandoffServer handoff(core);
    bool ready = core.Open() == StartupCheck::Ready && core.Load() && core.Start();
    if (ready && !handoff.Start()) m_error = handoff.Error(), ready = false;
    if (ready) server = &handoff;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_core = &core;
      m_state = ready ? State::Serving : State::Failed;
    }
    m_changed.notify_all();
    core.Notices().RunUntil([this] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_quit;
    });
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_core = nullptr;
    }
    core.Shutdown();
    handoff.Stop();
  }

  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  State m_state = State::Starting;
  bool m_quit = false;
  CCore* m_core = nullptr;
  std::string m_error;
};

// A program after a job that marks that it has begun (the file "held" in `folder`) and then waits
// until the file "release" appears there.
std::string HoldingProgram(const std::string& folder) {
  const std::string script = folder + "/hold.sh";
  testsupport::WriteFile(script, "touch \"$1/held\"\nwhile [ ! -e \"$1/release\" ]; do sleep 0.02; done\n");
  return "/bin/sh " + script + " " + folder;
}

// Starts `ostrana-cli --home HOME run ID` as a process of its own, its output going to `outFile`;
// returns its pid (-1 when it could not be forked).
pid_t StartRunner(const std::string& home, const char* id, const std::string& outFile) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  dup2(fd, 2);
  unsetenv("OSTRANA_HOME");
  execl(kCli.c_str(), kCli.c_str(), "--home", home.c_str(), "run", id, static_cast<char*>(nullptr));
  _exit(127);
}

bool AppearsSoon(const std::string& path) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Exists(path)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A client of the socket that speaks the protocol by hand.
class RawClient {
 public:
  explicit RawClient(const std::string& path) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    m_connected = connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { Close(); }
  bool Connected() const { return m_connected; }
  void Send(const std::string& text) { (void)send(m_fd, text.data(), text.size(), MSG_NOSIGNAL); }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  // Everything until the server closes (or a long while passes).
  std::string ReadToEnd() {
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return text + "<timeout>";
      const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return text;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  // Reads until `text` has arrived; false at the end of the connection or after a long while.
  bool ReadUntil(const std::string& text, std::string& seen) {
    char buffer[4096];
    while (seen.find(text) == std::string::npos) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return false;
      const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

const std::string kGreeting = std::string(HANDOFF_GREETING) + "\n";

TEST(HandoffProtocol, FreeTextCrossesOnOneLineAndComesBackAsItWas) {
  for (const std::string& text : {std::string(""), std::string("Docs & Mail"), std::string("a\\b\tc\nd\r\x7f\x01"),
                                 std::string("Z\xc3\xbcrich")}) {
    const std::string escaped = HandoffEscape(text);
    EXPECT_EQ(escaped.find_first_of(std::string("\n\r\t\0", 4)), std::string::npos) << escaped;
    std::string back;
    ASSERT_TRUE(HandoffUnescape(escaped, back)) << escaped;
    EXPECT_EQ(back, text);
  }
  std::string out;
  for (const char* bad : {"\\", "\\x4", "\\y41", "\\xg1", "a\nb"}) EXPECT_FALSE(HandoffUnescape(bad, out)) << bad;
}

TEST(HandoffProtocol, TheSocketIsNamedAfterTheDataFolderHoweverItIsSpelled) {
  Home s;
  const std::string link = s.dir / "link";
  ASSERT_EQ(symlink(s.home.path().c_str(), link.c_str()), 0);
  std::string plain, viaLink, noSlash, other, error;
  ASSERT_TRUE(HandoffSocketPath(s.home.data(), plain, error)) << error;
  ASSERT_TRUE(HandoffSocketPath(link + "/Data/", viaLink, error)) << error;
  ASSERT_TRUE(HandoffSocketPath(s.home.path() + "/Data", noSlash, error)) << error;
  ASSERT_TRUE(HandoffSocketPath(s.dir.path() + "/", other, error)) << error;
  EXPECT_EQ(plain.rfind(s.runtime + "/ostrana/", 0), 0u) << plain;
  EXPECT_EQ(plain.size(), s.runtime.size() + std::string("/ostrana/0123456789abcdef.sock").size()) << plain;
  EXPECT_EQ(viaLink, plain);
  EXPECT_EQ(noSlash, plain);
  EXPECT_NE(other, plain);
  // A runtime folder too deep for a socket's address is said so, and no path is made up.
  setenv("XDG_RUNTIME_DIR", ("/" + std::string(120, 'r')).c_str(), 1);
  EXPECT_FALSE(HandoffSocketPath(s.home.data(), plain, error));
  EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

TEST(Handoff, RunHandsTheJobsToTheDesktopProgramAndEndsWithTheirStatus) {
  Home s;
  MakeTree(s.dir / "one", kFiles);
  s.AddSyncJob(1, "Fine", s.dir / "one", s.dir / "two");
  s.AddSyncJob(2, "Broken", s.dir / "missing", s.dir / "three");
  DesktopProgram desktop;
  ASSERT_TRUE(desktop.Serving()) << desktop.Error();
  struct stat st {};
  ASSERT_EQ(lstat(s.SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat((s.runtime + "/ostrana").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Result r = s.Cli("run 1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> statuses = StatusesOf(r.out, 1);
  ASSERT_GE(statuses.size(), 2u) << r.out;
  EXPECT_EQ(statuses.front(), "Pending");
  EXPECT_EQ(statuses.back(), "Success");
  EXPECT_EQ(r.out.find("1\tFine\tPending\n"), 0u) << r.out;
  EXPECT_EQ(ReadTree(s.dir / "two"), kFiles);
  // The desktop program ran it: the run is in its job list.
  desktop.OnOwner([](CCore& core) { EXPECT_TRUE(GetLastRun(*core.FindJob(1)).IsValid()); });

  // A failing job and an unknown id: the status rule of a run of the runner's own.
  r = s.Cli("run 99 2 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrana-cli: no job with id 99\n");
  statuses = StatusesOf(r.out, 2);
  ASSERT_FALSE(statuses.empty()) << r.out;
  EXPECT_EQ(statuses.front(), "Pending");
  EXPECT_EQ(statuses.back(), "Failed");
  EXPECT_EQ(StatusesOf(r.out, 1).back(), "Success") << r.out;
  EXPECT_NE(s.Log(2).find("** Error: Cannot access folder : " + s.dir / "missing" + "/\n"), std::string::npos);

  // --verbose brings the log pane's text along.
  r = s.Cli("run --verbose 1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(s.dir / "one"), std::string::npos) << r.out;
  EXPECT_EQ(StatusesOf(r.out, 1).back(), "Success");

  // Commands that change jobs are refused and say why; reading goes on.
  r = s.Cli("set 1 name=Other");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("keeps the job list in memory"), std::string::npos) << r.err;
  EXPECT_EQ(s.Cli("list").status, 0);
}

TEST(Handoff, GarbageAndClientsThatLeaveDoNotDisturbTheServer) {
  Home s;
  MakeTree(s.dir / "one", kFiles);
  s.AddSyncJob(1, "Fine", s.dir / "one", s.dir / "two");
  s.AddSyncJob(2, "Held", s.dir / "one", s.dir / "three", HoldingProgram(s.dir.path()));
  DesktopProgram desktop;
  ASSERT_TRUE(desktop.Serving()) << desktop.Error();

  struct Case {
    const char* what;
    std::string send;
    std::string answer;  // after the greeting, up to the close
  };
  const Case cases[] = {
      {"another version", "OSTRANA-HANDOFF 2\n", "ERR unsupported protocol version\n"},
      {"no greeting", "RUN 0 1\n", "ERR unsupported protocol version\n"},
      {"binary", std::string("\0\xff\x01garbage\n", 11), "ERR unsupported protocol version\n"},
      {"not a request", kGreeting + "DELETE 1\n", "ERR malformed request\n"},
      {"no ids", kGreeting + "RUN 0\n", "ERR malformed request\n"},
      {"an id that is no number", kGreeting + "RUN 0 1 ../x\n", "ERR malformed request\n"},
      {"id zero", kGreeting + "RUN 1 0\n", "ERR malformed request\n"},
      {"an id too large", kGreeting + "RUN 0 4294967296\n", "ERR malformed request\n"},
      {"a line without end", kGreeting + "RUN 0 " + std::string(HANDOFF_MAX_LINE + 10, '1'),
       "ERR request too long\n"},
      {"a stop before the request", kGreeting + "STOP\n", "ERR malformed request\n"},
      {"only unknown jobs", kGreeting + "RUN 0 77 78 77\n", "NOJOB 77\nNOJOB 78\nEND\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(s.SocketPath());
    ASSERT_TRUE(client.Connected());
    client.Send(c.send);
    EXPECT_EQ(client.ReadToEnd(), kGreeting + c.answer);
  }
  {  // connects and leaves at once, or in the middle of a line
    RawClient gone(s.SocketPath());
    RawClient half(s.SocketPath());
    half.Send(kGreeting + "RUN 0 ");
  }

  // A client that leaves while its job runs: the desktop program runs it to its end.
  {
    RawClient client(s.SocketPath());
    client.Send(kGreeting + "RUN 0 2\n");
    std::string seen;
    EXPECT_TRUE(client.ReadUntil("QUEUED 2 Held\nSTATUS 2 -1 0\n", seen)) << seen;
  }
  ASSERT_TRUE(AppearsSoon(s.dir / "held"));
  // Meanwhile another runner is served, and the job held is not queued twice.
  Result r = s.Cli("run 1 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ostrana-cli: job 2 is queued or running in the desktop program already\n");
  EXPECT_EQ(StatusesOf(r.out, 1).back(), "Success") << r.out;
  EXPECT_TRUE(StatusesOf(r.out, 2).empty()) << r.out;
  testsupport::WriteFile(s.dir / "release", "");
  EXPECT_TRUE(AppearsSoon(s.dir / "three/a.txt"));
  bool ended = false;
  for (int i = 0; i < 3000 && !ended; ++i) {
    desktop.OnOwner([&](CCore& core) { ended = GetRunState(*core.FindJob(2)) == RUNSTATE_IDLE; });
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  r = s.Cli("run 2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(StatusesOf(r.out, 2).back(), "Success") << r.out;
}

TEST(Handoff, ConnectionsBeyondTheLimitAreToldSoAndClosed) {
  Home s;
  DesktopProgram desktop;
  ASSERT_TRUE(desktop.Serving()) << desktop.Error();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (size_t i = 0; i < HANDOFF_MAX_CONNECTIONS; ++i) {
    clients.push_back(std::make_unique<RawClient>(s.SocketPath()));
    std::string seen;
    ASSERT_TRUE(clients.back()->ReadUntil(kGreeting, seen)) << i;
  }
  RawClient extra(s.SocketPath());
  EXPECT_EQ(extra.ReadToEnd(), "ERR too many connections\n");
  clients.pop_back();
  // One gone, one more is served.
  std::string answer;
  for (int i = 0; i < 3000; ++i) {
    RawClient again(s.SocketPath());
    again.Send(kGreeting + "RUN 0 5\n");
    answer = again.ReadToEnd();
    if (answer != "ERR too many connections\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answer, kGreeting + "NOJOB 5\nEND\n");
}

TEST(Handoff, ARuntimeFolderThatIsNotTheUsersOwnIsNotServed) {
  Home s;
  const std::string elsewhere = s.dir / "elsewhere";
  MakeTree(elsewhere, {{".keep", ""}});
  ASSERT_EQ(symlink(elsewhere.c_str(), (s.runtime + "/ostrana").c_str()), 0);
  {
    DesktopProgram desktop;
    EXPECT_FALSE(desktop.Serving());
    EXPECT_EQ(desktop.Error(), "The folder " + s.runtime + "/ostrana is not a folder of this user's");
    EXPECT_EQ(ReadTree(elsewhere), (Tree{{".keep", ""}}));  // nothing made through the link
    // The runner, finding nobody to hand its jobs to, says what it always said.
    const Result r = s.Cli("run 1");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Ostrana is already running\n");
  }
}

TEST(Handoff, SigtermOfTheRunnerStopsTheJobsItHandedOver) {
  Home s;
  MakeTree(s.dir / "one", kFiles);
  s.AddSyncJob(1, "Held", s.dir / "one", s.dir / "two", HoldingProgram(s.dir.path()));
  DesktopProgram desktop;
  ASSERT_TRUE(desktop.Serving()) << desktop.Error();
  const std::string outFile = s.dir / "out.txt";
  const pid_t pid = StartRunner(s.home.path(), "1", outFile);
  ASSERT_GE(pid, 0);
  ASSERT_TRUE(AppearsSoon(s.dir / "held"));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // The program after the job is let go once the desktop program has been asked to stop the job.
  bool asked = false;
  for (int i = 0; i < 3000 && !asked; ++i) {
    desktop.OnOwner([&](CCore& core) { asked = StopRequested(*core.FindJob(1)); });
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(asked);
  testsupport::WriteFile(s.dir / "release", "");
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const std::string out = ReadFile(outFile);
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "1\tHeld\tStopped\n") << out;
  EXPECT_NE(s.Log(1).find("\nJob cancelled\n"), std::string::npos) << s.Log(1);
}

TEST(Handoff, WhenTheDesktopProgramEndsTheRunnerShowsHowItsJobEnded) {
  Home s;
  MakeTree(s.dir / "one", kFiles);
  s.AddSyncJob(1, "Held", s.dir / "one", s.dir / "two", HoldingProgram(s.dir.path()));
  auto desktop = std::make_unique<DesktopProgram>();
  ASSERT_TRUE(desktop->Serving()) << desktop->Error();
  const std::string outFile = s.dir / "out.txt";
  const pid_t pid = StartRunner(s.home.path(), "1", outFile);
  ASSERT_GE(pid, 0);
  ASSERT_TRUE(AppearsSoon(s.dir / "held"));
  // The desktop program closes (asking the job to stop) while the job runs; the job is let go.
  std::thread closing([&] { desktop.reset(); });
  testsupport::WriteFile(s.dir / "release", "");
  closing.join();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const std::string out = ReadFile(outFile);
  // However the race of the stop and the end went, the runner shows the final status and exits by it.
  const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
  if (last == "1\tHeld\tSuccess\n") {
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  } else {
    EXPECT_EQ(last, "1\tHeld\tStopped\n") << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  }
}

TEST(Handoff, WithoutAServerTheRunnerSaysThatOstranaIsAlreadyRunning) {
  Home s;
  MakeTree(s.dir / "one", kFiles);
  s.AddSyncJob(1, "Fine", s.dir / "one", s.dir / "two");
  InstanceLock other;
  int err = 0;
  ASSERT_EQ(other.Acquire(s.home.data() + DATABASE_LOCK_FILE_NAME, err), InstanceLock::Result::Held);
  // No socket at all, then one that nobody listens on any more.
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale);
    if (stale) {
      mkdir((s.runtime + "/ostrana").c_str(), 0700);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      s.SocketPath().copy(address.sun_path, sizeof address.sun_path - 1);
      ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      close(fd);
    }
    Result r = s.Cli("run 1");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Ostrana is already running\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(Exists(s.dir / "two"));
}

// Runs `command` as the user nobody; false (and the test skipped) where that cannot be done.
bool CanRunAsNobody() { return geteuid() == 0 && Exists("/usr/bin/setpriv") && Exists("/usr/bin/python3"); }
const std::string kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

TEST(Handoff, AClientOfAnotherUserIsRefused) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run a client as another user";
  Home s;
  MakeTree(s.dir / "one", kFiles);
  s.AddSyncJob(1, "Fine", s.dir / "one", s.dir / "two");
  DesktopProgram desktop;
  ASSERT_TRUE(desktop.Serving()) << desktop.Error();
  // Opened up on purpose, as a careless set-up might: the server still looks at who is calling.
  for (const std::string& path : {s.dir.path(), s.runtime, s.runtime + "/ostrana"}) chmod(path.c_str(), 0711);
  chmod(s.SocketPath().c_str(), 0666);
  const std::string script =
      "import socket,sys\n"
      "c=socket.socket(socket.AF_UNIX)\n"
      "c.connect(sys.argv[1])\n"
      "try: c.sendall(b'OSTRANA-HANDOFF 1\\nRUN 0 1\\n')\n"
      "except OSError: pass\n"  // the server may have closed already
      "d=b''\n"
      "while True:\n"
      "  b=c.recv(4096)\n"
      "  if not b: break\n"
      "  d+=b\n"
      "sys.stdout.write(d.decode())\n";
  testsupport::WriteFile(s.dir / "client.py", script);
  chmod((s.dir / "client.py").c_str(), 0644);
  std::string out;
  const int status = RunCommand(kAsNobody + "/usr/bin/python3 " + ShellQuote(s.dir / "client.py") + " " +
                                    ShellQuote(s.SocketPath()),
                                &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ERR refused: the client runs as another user\n");
  EXPECT_FALSE(Exists(s.dir / "two"));
  // The server serves its own user as before.
  EXPECT_EQ(s.Cli("run 1").status, 0);
}

TEST(Handoff, TheRunnerHandsNothingToAServerOfAnotherUser) {
  if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run a server as another user";
  Home s;
  MakeTree(s.dir / "one", kFiles);
  s.AddSyncJob(1, "Fine", s.dir / "one", s.dir / "two");
  InstanceLock other;
  int err = 0;
  ASSERT_EQ(other.Acquire(s.home.data() + DATABASE_LOCK_FILE_NAME, err), InstanceLock::Result::Held);
  // Someone else's listener where the desktop program's socket would be.
  const std::string folder = s.runtime + "/ostrana";
  mkdir(folder.c_str(), 0700);
  for (const std::string& path : {s.dir.path(), s.runtime}) chmod(path.c_str(), 0711);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  const std::string script =
      "import socket,sys,os\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.bind(sys.argv[1]); s.listen(1)\n"
      "open(sys.argv[2],'w').close()\n"
      "s.settimeout(30)\n"
      "c,_=s.accept()\n"
      "d=b''\n"
      "try:\n"
      "  c.sendall(b'OSTRANA-HANDOFF 1\\n')\n"
      "  c.settimeout(5)\n"
      "  while True:\n"
      "    b=c.recv(4096)\n"
      "    if not b: break\n"
      "    d+=b\n"
      "except OSError: pass\n"
      "sys.stdout.write(repr(d))\n";
  testsupport::WriteFile(s.dir / "server.py", script);
  chmod((s.dir / "server.py").c_str(), 0644);
  const std::string ready = folder + "/ready";
  FILE* server = popen((kAsNobody + "/usr/bin/python3 " + ShellQuote(s.dir / "server.py") + " " +
                        ShellQuote(s.SocketPath()) + " " + ShellQuote(ready))
                           .c_str(),
                       "r");
  ASSERT_NE(server, nullptr);
  ASSERT_TRUE(AppearsSoon(ready));
  Result r = s.Cli("run 1");
  std::string received;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, server)) received.append(buffer, n);
  pclose(server);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Ostrana is already running\nostrana-cli: the program that listens on " + s.SocketPath() +
                       " runs as another user: the jobs are not handed over to it\n");
  EXPECT_EQ(received, "b''");  // not even the greeting
  EXPECT_FALSE(Exists(s.dir / "two"));
}

}  // namespace
