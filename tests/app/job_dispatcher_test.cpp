// Queuing, work items and shut-down on a real pool, with runs whose job logic the tests hold at a
// gate, in a program folder with real job files.
#include "app/dispatch/job_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "app/dispatch/notice_loop.h"
#include "engine/run/log_lines.h"
#include "store/job_database.h"
#include "store/message_reporter.h"
#include "store/record_file.h"
#include "store/run_state.h"
#include "support/program_folder.h"

using testsupport::Exists;
using testsupport::ProgramFolder;
using testsupport::ReadFile;

namespace {

struct Seen {
  JobNotice notice;
  bool sent;
};

// Records every notice; SendNotice returns at once. Tests wait on it with a time limit.
class WaitingReceiver : public JobNoticeReceiver {
 public:
  void PostNotice(JobNotice n) override { Add(n, false); }
  void SendNotice(JobNotice n) override { Add(n, true); }

  std::vector<Seen> All() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  std::vector<Seen> For(uint32_t id) {
    std::vector<Seen> out;
    for (const Seen& s : All())
      if (s.notice.nJobId == id) out.push_back(s);
    return out;
  }
  size_t Count(int code, bool sent) {
    size_t n = 0;
    for (const Seen& s : All()) n += s.notice.nCode == code && s.sent == sent;
    return n;
  }
  bool Has(uint32_t id, int code) {
    for (const Seen& s : For(id))
      if (s.notice.nCode == code) return true;
    return false;
  }
  // The value of the worker's last status (the one status notice that is sent), or 99.
  intptr_t FinalOf(uint32_t id) {
    for (const Seen& s : For(id))
      if (s.notice.nCode == NOTICE_STATUS && s.sent) return s.notice.nValue;
    return 99;
  }
  intptr_t LastStatusOf(uint32_t id) {
    intptr_t last = 99;
    for (const Seen& s : For(id))
      if (s.notice.nCode == NOTICE_STATUS) last = s.notice.nValue;
    return last;
  }
  // True once `condition` holds; false after 20 s. The condition reads the notices through the
  // lock, so it is checked again every few milliseconds as well as on each notice.
  bool WaitFor(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  void Add(const JobNotice& n, bool sent) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_seen.push_back({n, sent});
    }
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Seen> m_seen;
};

// A gate per job: the job logic waits at it until the test opens it or a stop is requested.
class Gates {
 public:
  void Open(uint32_t id) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open.insert(id);
    }
    m_changed.notify_all();
  }
  void Pass(uint32_t id, const CJobRun& run) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_open.count(id) && !run.IsStopRequested()) m_changed.wait_for(lock, std::chrono::milliseconds(5));
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<uint32_t> m_open;
};

using Logic = std::function<void(CJobRun&)>;

class ScriptedRun : public CJobRun {
 public:
  ScriptedRun(Logic logic, const PlatformServices& sv, JobNoticeReceiver& r, JobListRecord& e,
              const JobSettingsRecord& s, const FileItemList& i, const OptionsRecord& o, bool scheduled)
      : CJobRun(sv, r, e, s, i, o, scheduled), m_logic(std::move(logic)) {}

 protected:
  void RunJobLogic(int) override { m_logic(*this); }

 private:
  Logic m_logic;
};

// A synchronize-shaped run: header, `files` files (an error at `failAt`), stop checked after each,
// closing step.
void Shaped(CJobRun& run, int files, int failAt = -1) {
  run.LogAndShow(LogHeader(FieldText(run.Settings().szName), "Synchronize Job Start : ",
                           DateTimeStamp::FromParts(run.Services().Now())));
  for (int i = 0; i < files; ++i) {
    if (i == failAt) run.Outcome().Failed();
    else run.Outcome().Processed();
    run.PostStatus(CJobRun::Progress(i, files));
    if (run.IsStopRequested()) break;
  }
  if (files == 0) run.Outcome().NothingToDo();
  DateTimeStamp finish;
  run.FinishRun(finish);
}

struct DispatchFixture : ::testing::Test {
  ProgramFolder home;
  WaitingReceiver receiver;
  OptionsList options;
  JobList jobs;
  Gates gates;
  std::map<uint32_t, Logic> logic;  // by job id; default: wait at the gate, then one file
  FixedClock clock{LocalDateTime{2026, 5, 17, 14, 30, 0}};  // for the tests that put it in the services
  PlatformServices services = SystemServices();  // of the dispatcher started next
  std::unique_ptr<CJobDispatcher> dispatcher;

  DispatchFixture() {
    options.push_back(NewFreshOptions());
    options.front()->dwLogFlags = LOG_DETAILED;
  }
  ~DispatchFixture() override {
    if (dispatcher) {
      dispatcher->RequestStopAll();
      dispatcher->Shutdown();
    }
  }

  // Makes job `id` with its settings and (empty) item file.
  JobListRecord& AddJob(uint32_t id, bool useSchedule = false, DateTimeStamp next = DateTimeStamp::NoDate()) {
    auto entry = NewZeroRecord<JobListRecord>();
    entry->nJobId = id;
    entry->nJobType = JOB_SYNCHRONIZE;
    entry->nRecordMark = 1;
    entry->dtLastRun = DateTimeStamp::NoDate();
    entry->dtNextRun = next;
    SetFieldText(entry->szName, "Job " + std::to_string(id));
    JobSettingsList settings;
    settings.push_back(NewZeroRecord<JobSettingsRecord>());
    settings.front()->nJobType = JOB_SYNCHRONIZE;
    settings.front()->bUseSchedule = useSchedule;
    SetFieldText(settings.front()->szName, "stale name");
    EXPECT_TRUE(SaveJobSettings(settings, id));
    EXPECT_TRUE(SaveFileItems(FileItemList{}, id));
    jobs.push_back(std::move(entry));
    return *jobs.back();
  }

  void Start(int threads = WORKER_THREADS, std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    dispatcher = std::make_unique<CJobDispatcher>(services, receiver, *options.front(), jobs);
    dispatcher->SetQueuePause(pause);
    dispatcher->SetRunFactory([this](const PlatformServices& sv, JobNoticeReceiver& r, JobListRecord& e,
                                     const JobSettingsRecord& s, const FileItemList& i, const OptionsRecord& o,
                                     bool scheduled) {
      auto it = logic.find(e.nJobId);
      Logic l = it != logic.end() ? it->second : [this, id = e.nJobId](CJobRun& run) {
        gates.Pass(id, run);
        Shaped(run, 1);
      };
      return std::make_unique<ScriptedRun>(std::move(l), sv, r, e, s, i, o, scheduled);
    });
    ASSERT_TRUE(dispatcher->Start(threads));
  }
  void Queue(JobListRecord& entry, bool scheduled = false) { dispatcher->QueueJob(entry, 0, scheduled); }
  bool WaitStarted(uint32_t id) { return receiver.WaitFor([&] { return receiver.Has(id, NOTICE_WORKER_START); }); }
  bool WaitFinal(uint32_t id) { return receiver.WaitFor([&] { return receiver.FinalOf(id) != 99; }); }
  bool WaitIdle(const JobListRecord& e) { return receiver.WaitFor([&] { return GetRunState(e) == RUNSTATE_IDLE; }); }
  std::string Log(uint32_t id) { return ReadFile(home.logs() + JobFileName(id, ".log")); }
};

}  // namespace

TEST_F(DispatchFixture, FourJobsAtOnceThreeRunAndTheFourthWaitsPendingUntilOneEnds) {
  JobListRecord* e[4];
  for (uint32_t id = 1; id <= 4; ++id) e[id - 1] = &AddJob(id);
  Start();
  for (JobListRecord* entry : e) Queue(*entry);
  for (uint32_t id = 1; id <= 3; ++id) ASSERT_TRUE(WaitStarted(id));

  EXPECT_EQ(dispatcher->RunningJobs(), 3);
  EXPECT_FALSE(receiver.Has(4, NOTICE_WORKER_START));
  EXPECT_EQ(receiver.LastStatusOf(4), STATUS_PENDING);
  for (JobListRecord* entry : e) EXPECT_EQ(GetRunState(*entry), RUNSTATE_QUEUED);

  gates.Open(2);
  ASSERT_TRUE(WaitStarted(4));
  EXPECT_EQ(receiver.FinalOf(2), STATUS_SUCCESS);
  EXPECT_EQ(receiver.Count(NOTICE_ALL_IDLE, true), 0u);  // jobs 1, 3 and 4 still run

  gates.Open(1);
  gates.Open(3);
  ASSERT_TRUE(WaitFinal(1) && WaitFinal(3));
  EXPECT_EQ(receiver.Count(NOTICE_ALL_IDLE, true), 0u);  // job 4 still runs
  gates.Open(4);
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.Count(NOTICE_ALL_IDLE, true) == 1; }));

  // The all-idle notice is the very last, after job 4's own end.
  std::vector<Seen> all = receiver.All();
  EXPECT_EQ(all.back().notice.nCode, NOTICE_ALL_IDLE);
  EXPECT_EQ(all.back().notice.nJobId, 4u);
  for (JobListRecord* entry : e) {
    EXPECT_EQ(GetRunState(*entry), RUNSTATE_IDLE);
    EXPECT_TRUE(GetLastRun(*entry).IsValid());
  }
  // The run took the entry's name, not the one stored with the settings.
  EXPECT_NE(Log(4).find("Job Name : Job 4\n"), std::string::npos);
}

TEST_F(DispatchFixture, NoticesOfOneRunComeInTheirOrderPostedOrSent) {
  JobListRecord& e = AddJob(5);
  logic[5] = [](CJobRun& run) { Shaped(run, 2); };
  Start(1);
  Queue(e);
  ASSERT_TRUE(WaitIdle(e));
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.Count(NOTICE_ALL_IDLE, true) == 1; }));
  std::vector<std::pair<int, intptr_t>> got;
  std::vector<bool> sent;
  for (const Seen& s : receiver.For(5)) {
    if (s.notice.nCode == NOTICE_LOGTEXT || s.notice.nCode == NOTICE_ENTRY) continue;  // values are addresses
    got.emplace_back(s.notice.nCode, s.notice.nValue);
    sent.push_back(s.sent);
  }
  const std::vector<std::pair<int, intptr_t>> expected = {
      {NOTICE_STATUS, STATUS_PENDING}, {NOTICE_WORKER_START, 1}, {NOTICE_STATUS, STATUS_RUNNING},
      {NOTICE_RUN, 1},                 {NOTICE_STATUS, 50},      {NOTICE_STATUS, 100},
      {NOTICE_STATUS, 100},            {NOTICE_RUN, 0},          {NOTICE_STATUS, STATUS_SUCCESS},
      {NOTICE_ALL_IDLE, 1}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(sent, (std::vector<bool>{false, true, false, true, false, false, false, true, true, true}));
}

TEST_F(DispatchFixture, TheWorkersLastStatusTellsHowTheRunEnded) {
  struct Case {
    const char* name;
    Logic logic;
    bool scheduled;
    intptr_t final;
  };
  const Case cases[] = {
      {"clean", [](CJobRun& run) { Shaped(run, 3); }, false, STATUS_SUCCESS},
      {"an error", [](CJobRun& run) { Shaped(run, 3, 1); }, false, STATUS_FAILED},
      {"thrown", [](CJobRun&) { throw std::runtime_error("broken"); }, false, STATUS_FAILED},
      {"nothing to process", [](CJobRun& run) { Shaped(run, 0); }, false, STATUS_NOFILES},
      {"stopped",
       [](CJobRun& run) {
         SetStopRequested(const_cast<JobListRecord&>(run.Entry()), true);
         Shaped(run, 3);
       },
       false, STATUS_STOPPED},
      // A scheduled start of a job whose schedule is off does not run: the cell is left empty.
      {"scheduled without schedule", [](CJobRun& run) { Shaped(run, 3); }, true, 0},
  };
  uint32_t id = 10;
  for (const Case& c : cases) logic[id++] = c.logic;
  for (uint32_t i = 10; i < id; ++i) AddJob(i);
  Start();
  id = 10;
  for (const Case& c : cases) Queue(*jobs[id++ - 10], c.scheduled);
  id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WaitFinal(id));
    EXPECT_EQ(receiver.FinalOf(id), c.final);
    EXPECT_EQ(receiver.LastStatusOf(id), c.final);
    ++id;
  }
  EXPECT_NE(Log(11).find("with * ERRORS *"), std::string::npos);
  EXPECT_NE(Log(14).find("\nJob cancelled\n"), std::string::npos);
  EXPECT_FALSE(Exists(home.logs() + JobFileName(15, ".log")));
}

TEST_F(DispatchFixture, AJobWhoseSettingsCannotBeReadEndsAtOnceFailed) {
  struct Recorder : MessageReporter {
    std::mutex mutex;
    std::vector<std::string> texts;
    void ShowMessage(const std::string& text) override {
      std::lock_guard<std::mutex> lock(mutex);
      texts.push_back(text);
    }
  } recorder;
  ScopedDefaultServices scoped(SystemServices().WithReporter(recorder));
  JobListRecord& e = AddJob(20);
  std::remove((home.data() + "00000020.dbj").c_str());
  Start(1);
  Queue(e);
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.Count(NOTICE_ALL_IDLE, true) == 1; }));
  std::vector<std::pair<int, intptr_t>> got;
  for (const Seen& s : receiver.For(20)) got.emplace_back(s.notice.nCode, s.notice.nValue);
  EXPECT_EQ(got, (std::vector<std::pair<int, intptr_t>>{
                     {NOTICE_STATUS, STATUS_PENDING}, {NOTICE_STATUS, STATUS_FAILED}, {NOTICE_ALL_IDLE, 1}}));
  EXPECT_EQ(GetRunState(e), RUNSTATE_IDLE);
  EXPECT_EQ(dispatcher->RunningJobs(), 0);
  std::lock_guard<std::mutex> lock(recorder.mutex);
  EXPECT_EQ(recorder.texts, std::vector<std::string>{"Problem Opening Database - " + home.data() + "00000020.dbj"});
}

TEST_F(DispatchFixture, DueCheckQueuesDueIdleJobsWithARowOnlyAndNeverTwice) {
  services = services.WithClock(clock);
  const DateTimeStamp past = DateTimeStamp::FromParts({2026, 5, 17, 14, 0, 0});
  const DateTimeStamp now = DateTimeStamp::FromParts({2026, 5, 17, 14, 30, 0});
  const DateTimeStamp later = DateTimeStamp::FromParts({2026, 5, 17, 14, 31, 0});
  AddJob(30, true, past);                   // due
  AddJob(31, true, now);                    // due: not later than now
  AddJob(32, true, later);                  // not yet
  AddJob(33, true, DateTimeStamp::NoDate());  // no date
  AddJob(34, true, past);                   // due, but no row shows it
  AddJob(35, true, past);                   // due, but already queued by the user
  Start(1);
  dispatcher->SetRowFinder([](uint32_t id) { return id == 34 ? -1 : 0; });
  Queue(*jobs[5]);  // job 35 holds the only worker at its gate
  ASSERT_TRUE(WaitStarted(35));

  std::vector<uint32_t> queued;
  for (JobListRecord* e : dispatcher->CheckDueJobs()) queued.push_back(e->nJobId);
  EXPECT_EQ(queued, (std::vector<uint32_t>{30, 31}));
  // A second check while they wait or run queues nothing again.
  EXPECT_TRUE(dispatcher->CheckDueJobs().empty());
  for (uint32_t id : {30u, 31u, 35u}) gates.Open(id);
  for (uint32_t id : {30u, 31u, 35u}) ASSERT_TRUE(WaitFinal(id));
  for (uint32_t id : {30u, 31u}) EXPECT_EQ(receiver.FinalOf(id), STATUS_SUCCESS);  // scheduled starts ran
  size_t pendings = 0;
  for (const Seen& s : receiver.All())
    pendings += s.notice.nCode == NOTICE_STATUS && s.notice.nValue == STATUS_PENDING;
  EXPECT_EQ(pendings, 3u);
}

TEST_F(DispatchFixture, AStopRequestedWhilePendingIsClearedWhenTheJobIsTakenAndTheJobRuns) {
  JobListRecord& first = AddJob(40);
  JobListRecord& second = AddJob(41);
  bool stopSeenAtStart = true;
  logic[41] = [&](CJobRun& run) {
    stopSeenAtStart = run.IsStopRequested();
    Shaped(run, 2);
  };
  Start(1);
  Queue(first);
  ASSERT_TRUE(WaitStarted(40));
  Queue(second);
  SetStopRequested(second, true);  // "Stop" on the pending job
  gates.Open(40);
  ASSERT_TRUE(WaitFinal(41));
  EXPECT_FALSE(stopSeenAtStart);
  EXPECT_EQ(receiver.FinalOf(41), STATUS_SUCCESS);
  EXPECT_EQ(Log(41).find("Job cancelled"), std::string::npos);
}

TEST_F(DispatchFixture, AJobTakenAfterTheShutDownStopRequestDoesNotRun) {
  JobListRecord& first = AddJob(50);
  JobListRecord& second = AddJob(51);
  Start(1);
  Queue(first);
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.Has(50, NOTICE_RUN); }));  // its logic has begun
  Queue(second);
  dispatcher->RequestStopAll();  // job 50 stops; the worker is still there to take job 51
  ASSERT_TRUE(WaitFinal(50) && WaitFinal(51));
  EXPECT_EQ(receiver.FinalOf(50), STATUS_STOPPED);
  EXPECT_NE(Log(50).find("\nJob cancelled\n"), std::string::npos);
  EXPECT_EQ(receiver.FinalOf(51), STATUS_STOPPED);
  EXPECT_FALSE(Exists(home.logs() + JobFileName(51, ".log")));
}

// The shut-down of a program: every job is asked to stop, the pool is drained on another thread
// while this one goes on handling the notices that the workers send and wait for.
TEST_F(DispatchFixture, ShutDownStopsRunningJobsAndAbortsQueuedOnesWhileNoticesAreHandled) {
  for (uint32_t id = 60; id < 65; ++id) AddJob(id);
  std::vector<std::pair<uint32_t, intptr_t>> statuses;  // handled on this thread
  std::thread::id handler;
  CNoticeLoop loop([&](const JobNotice& n, bool) {
    handler = std::this_thread::get_id();
    if (n.nCode == NOTICE_STATUS) statuses.emplace_back(n.nJobId, n.nValue);
  });
  CJobDispatcher pool(services, loop, *options.front(), jobs);
  pool.SetQueuePause(std::chrono::milliseconds(0));
  std::atomic<int> started{0};
  pool.SetRunFactory([&](const PlatformServices& sv, JobNoticeReceiver& r, JobListRecord& e,
                         const JobSettingsRecord& s, const FileItemList& i, const OptionsRecord& o, bool scheduled) {
    Logic l = [&, id = e.nJobId](CJobRun& run) {
      ++started;
      loop.Wake();
      gates.Pass(id, run);
      Shaped(run, 2);
    };
    return std::make_unique<ScriptedRun>(std::move(l), sv, r, e, s, i, o, scheduled);
  });
  ASSERT_TRUE(pool.Start(2));
  for (auto& e : jobs) pool.QueueJob(*e, 0, false);
  loop.RunUntil([&] { return started.load() == 2; });

  pool.RequestStopAll();
  loop.RunWhile([&] { pool.Shutdown(); });

  EXPECT_EQ(handler, std::this_thread::get_id());
  std::map<uint32_t, intptr_t> last;
  for (auto [id, value] : statuses) last[id] = value;
  for (auto& e : jobs) {
    const uint32_t id = e->nJobId;
    SCOPED_TRACE(id);
    EXPECT_EQ(GetRunState(*e), RUNSTATE_IDLE);
    if (id < 62) {  // running when the stop came: ended with their closing block
      EXPECT_EQ(last[id], STATUS_STOPPED);
      EXPECT_NE(Log(id).find("\nJob cancelled\n"), std::string::npos);
    } else {  // waiting: dropped, or stopped before they began when a worker took one meanwhile
      EXPECT_TRUE(last[id] == STATUS_ABORTED || last[id] == STATUS_STOPPED);
      EXPECT_FALSE(Exists(home.logs() + JobFileName(id, ".log")));
    }
  }
  EXPECT_EQ(last[64], STATUS_ABORTED);
  // The dropped ones in queue order.
  std::vector<uint32_t> abortOrder;
  for (auto [id, value] : statuses)
    if (value == STATUS_ABORTED) abortOrder.push_back(id);
  EXPECT_TRUE(std::is_sorted(abortOrder.begin(), abortOrder.end()));
}

// The pause between starts is the pool's: QueueJob returns at once, and a job queued behind a
// running one waits, with a worker free, until every job started before it has ended (not for
// the whole pause, ten minutes here), and then starts at once.
TEST_F(DispatchFixture, ThePauseBetweenStartsIsThePoolsAndEndsOnceTheJobsBeforeHaveEnded) {
  JobListRecord& first = AddJob(70);
  JobListRecord& second = AddJob(71);
  Start(2, std::chrono::minutes(10));
  EXPECT_EQ(dispatcher->QueueJob(first, 0, false), QueueResult::Queued);
  ASSERT_TRUE(WaitStarted(70));
  EXPECT_EQ(dispatcher->QueueJob(second, 0, false), QueueResult::Queued);
  ASSERT_TRUE(receiver.WaitFor([&] { return dispatcher->WaitingJobs() == 0; }));  // the free worker has it
  EXPECT_FALSE(receiver.Has(71, NOTICE_WORKER_START));
  EXPECT_EQ(receiver.LastStatusOf(71), STATUS_PENDING);

  gates.Open(70);
  ASSERT_TRUE(WaitStarted(71));
  EXPECT_EQ(receiver.FinalOf(70), STATUS_SUCCESS);
  gates.Open(71);
  ASSERT_TRUE(WaitFinal(71));
  EXPECT_EQ(receiver.FinalOf(71), STATUS_SUCCESS);
  EXPECT_NE(Log(71).find("Synchronize Job Start"), std::string::npos);
}

// A job is queued once: "Run" or the due check on a job that waits or runs is refused, whatever
// its caller looked at before.
TEST_F(DispatchFixture, AJobThatIsQueuedOrRunningIsRefusedAndRunsOnce) {
  JobListRecord& running = AddJob(80);
  JobListRecord& waiting = AddJob(81);
  Start(1);
  EXPECT_EQ(dispatcher->QueueJob(running, 0, false), QueueResult::Queued);
  ASSERT_TRUE(WaitStarted(80));
  EXPECT_EQ(dispatcher->QueueJob(waiting, 0, false), QueueResult::Queued);
  EXPECT_EQ(dispatcher->QueueJob(running, 0, false), QueueResult::Busy);
  EXPECT_EQ(dispatcher->QueueJob(waiting, 0, true), QueueResult::Busy);
  gates.Open(80);
  gates.Open(81);
  ASSERT_TRUE(WaitFinal(80) && WaitFinal(81));
  ASSERT_TRUE(WaitIdle(running) && WaitIdle(waiting));
  ASSERT_TRUE(receiver.WaitFor([&] { return receiver.Count(NOTICE_ALL_IDLE, true) == 2; }));
  for (uint32_t id : {80u, 81u}) {
    SCOPED_TRACE(id);
    size_t pendings = 0, starts = 0;
    for (const Seen& s : receiver.For(id)) {
      pendings += s.notice.nCode == NOTICE_STATUS && s.notice.nValue == STATUS_PENDING;
      starts += s.notice.nCode == NOTICE_WORKER_START;
    }
    EXPECT_EQ(pendings, 1u);
    EXPECT_EQ(starts, 1u);
    const std::string log = Log(id);
    EXPECT_EQ(log.find("Job Name : "), log.rfind("Job Name : "));  // one run in the log
  }
  // Idle again, it is queued anew.
  EXPECT_EQ(dispatcher->QueueJob(running, 0, false), QueueResult::Queued);
}

// "Stop" on a job that waits, in the queue or in a worker's pause before its start: it never
// starts, and ends stopped at once. On a running job it asks for the stop; on an idle one it
// does nothing.
TEST_F(DispatchFixture, AStoppedQueuedJobNeverStartsAndEndsStopped) {
  struct Case {
    const char* name;
    int threads;
    std::chrono::milliseconds pause;
  };
  const Case cases[] = {{"waiting in the queue", 1, std::chrono::milliseconds(0)},
                        {"held in the pause", 2, std::chrono::minutes(10)}};
  uint32_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (dispatcher) {
      dispatcher->Shutdown();
      dispatcher.reset();
    }
    const uint32_t runningId = id++, waitingId = id++;
    JobListRecord& running = AddJob(runningId);
    JobListRecord& waiting = AddJob(waitingId);
    Start(c.threads, c.pause);
    Queue(running);
    ASSERT_TRUE(receiver.WaitFor([&] { return receiver.Has(runningId, NOTICE_RUN); }));  // its logic has begun
    Queue(waiting);
    ASSERT_TRUE(receiver.WaitFor([&] { return dispatcher->WaitingJobs() == static_cast<size_t>(2 - c.threads); }));

    EXPECT_EQ(dispatcher->StopJob(waiting), StopResult::Cancelled);
    EXPECT_EQ(GetRunState(waiting), RUNSTATE_IDLE);
    EXPECT_EQ(dispatcher->StopJob(waiting), StopResult::NotBusy);
    EXPECT_EQ(dispatcher->StopJob(running), StopResult::StopRequested);
    ASSERT_TRUE(WaitFinal(runningId));
    EXPECT_EQ(receiver.FinalOf(runningId), STATUS_STOPPED);
    EXPECT_NE(Log(runningId).find("\nJob cancelled\n"), std::string::npos);
    ASSERT_TRUE(WaitIdle(running));
    ASSERT_TRUE(receiver.WaitFor([&] { return dispatcher->RunningJobs() == 0 && dispatcher->WaitingJobs() == 0; }));

    // The job that waited: "Pending", then its end as stopped, nothing of a start or a run.
    std::vector<std::tuple<int, intptr_t, bool>> got;
    for (const Seen& s : receiver.For(waitingId)) got.emplace_back(s.notice.nCode, s.notice.nValue, s.notice.bFinal);
    EXPECT_EQ(got, (std::vector<std::tuple<int, intptr_t, bool>>{{NOTICE_STATUS, STATUS_PENDING, false},
                                                                 {NOTICE_STATUS, STATUS_STOPPED, true}}));
    EXPECT_FALSE(Exists(home.logs() + JobFileName(waitingId, ".log")));

    // It may run again, and then does.
    EXPECT_EQ(dispatcher->QueueJob(waiting, 0, false), QueueResult::Queued);
    gates.Open(waitingId);
    ASSERT_TRUE(WaitFinal(waitingId));
    EXPECT_EQ(receiver.FinalOf(waitingId), STATUS_SUCCESS);
  }
}
