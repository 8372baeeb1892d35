// The core on a real program folder: store calls made off the owner's thread that end through the
// notices, the observers of the job list, and runs refused or cancelled around them. The pool is
// not started where no job needs to run: what is queued then waits.
#include "app/dispatch/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/message_reporter.h"
#include "store/record_file.h"
#include "store/run_state.h"
#include "support/program_folder.h"

using testsupport::Exists;
using testsupport::ProgramFolder;

namespace {

class Recorder : public MessageReporter, public JobListObserver {
 public:
  void ShowMessage(const std::string& text) override { Add("message " + text); }
  void JobAdded(const JobListRecord& e) override { Add("added " + Describe(e)); }
  void JobChanged(const JobListRecord& e) override { Add("changed " + Describe(e)); }
  void JobRemoved(uint32_t id) override { Add("removed " + std::to_string(id)); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_seen, {});
  }

 private:
  static std::string Describe(const JobListRecord& e) {
    return std::to_string(e.nJobId) + " " + std::string(FieldText(e.szName));
  }
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(std::move(line));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_seen;
};

struct CoreFixture : ::testing::Test {
  ProgramFolder home;
  Recorder recorder;
  ScopedDefaultServices reporting{SystemServices().WithReporter(recorder)};
  std::vector<JobNotice> notices;
  CCore core{[this](const JobNotice& n, bool) { notices.push_back(n); }};
  std::mutex mutex;
  std::condition_variable toldChanged;
  bool told = false;  // under `mutex`
  const std::thread::id owner = std::this_thread::get_id();

  CoreFixture() {
    std::string error;
    EXPECT_TRUE(CreateFreshDatabase(home.path(), error)) << error;
    core.SetNoticesArrived([this] {
      std::lock_guard<std::mutex> lock(mutex);
      told = true;
      toldChanged.notify_all();
    });
    EXPECT_EQ(core.Open(), StartupCheck::Ready);
  }
  ~CoreFixture() override { core.Shutdown(); }

  // As an event loop does: waits until told of notices, then handles what waits; until `done`.
  bool Pump(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (!toldChanged.wait_until(lock, limit, [&] { return told; })) return false;
        told = false;
      }
      core.HandlePendingNotices();
    }
    return true;
  }

  static JobSettingsList Settings(const std::string& name) {
    JobSettingsList settings;
    settings.push_back(NewZeroRecord<JobSettingsRecord>());
    SetFieldText(settings[0]->szName, name);
    settings[0]->nJobType = JOB_SYNCHRONIZE;
    return settings;
  }
  static FileItemList Items(const std::string& path) {
    FileItemList items;
    items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER, path}));
    return items;
  }
  // A job made the plain way, before anything runs off the owner's thread.
  uint32_t AddJob(const std::string& name) {
    JobSettingsList settings = Settings(name);
    JobListRecord* entry = core.SaveNewJob(settings, Items("/home/ann/"), DateTimeStamp::NoDate());
    EXPECT_NE(entry, nullptr);
    return entry ? entry->nJobId : 0;
  }
  std::vector<std::string> JobListFile() {
    JobList jobs;
    EXPECT_TRUE(LoadJobList(jobs));
    std::vector<std::string> names;
    for (const auto& e : jobs) names.push_back(std::to_string(e->nJobId) + " " + std::string(FieldText(e->szName)));
    return names;
  }
};

}  // namespace

// Saving a job off the owner's thread: the entry changes at once, the files are written on the
// store thread, and the end comes through the notices, on the owner's thread. Meanwhile the job
// is not run, and the plain writing calls are refused.
TEST_F(CoreFixture, ASaveOffTheOwnersThreadEndsThroughTheNoticesAndHoldsTheJobBackMeanwhile) {
  ASSERT_TRUE(core.Load());
  const uint32_t id = AddJob("Photos");
  core.AddObserver(recorder);

  std::vector<std::string> ends;
  core.SaveExistingJobAsync(id, Settings("Pictures"), Items("/home/bob/"), DateTimeStamp::NoDate(),
                            [&](SaveJobResult result) {
                              EXPECT_EQ(std::this_thread::get_id(), owner);
                              ends.push_back(result == SaveJobResult::Saved ? "saved" : "not saved");
                            });
  EXPECT_EQ(FieldText(core.FindJob(id)->szName), "Pictures");
  EXPECT_EQ(recorder.Take(), std::vector<std::string>{"changed 1 Pictures"});
  EXPECT_TRUE(core.StoreBusy());
  // Until its end has been handled here, whatever the store thread has done by now.
  EXPECT_EQ(core.RunJob(id), QueueResult::Busy);
  EXPECT_TRUE(core.CheckDueJobs().empty());
  JobSettingsList other = Settings("Other");
  EXPECT_EQ(core.SaveNewJob(other, FileItemList{}, DateTimeStamp::NoDate()), nullptr);
  EXPECT_EQ(core.DeleteJob(id), DeleteJobResult::Refused);
  EXPECT_FALSE(core.SaveOptions());
  EXPECT_EQ(recorder.Take(), std::vector<std::string>(3, std::string("message ") + STORE_BUSY_TEXT));

  ASSERT_TRUE(Pump([&] { return !ends.empty(); }));
  EXPECT_EQ(ends, std::vector<std::string>{"saved"});
  EXPECT_FALSE(core.StoreBusy());
  EXPECT_EQ(JobListFile(), std::vector<std::string>{"1 Pictures"});
  FileItemList items;
  ASSERT_TRUE(LoadFileItems(items, id));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->strPath, "/home/bob/");
  EXPECT_EQ(core.RunJob(id), QueueResult::Queued);
  EXPECT_TRUE(recorder.Take().empty());
}

// A job that is queued or running is refused by the store calls made off the owner's thread as
// by the plain ones, and the refusal ends through the notices too; a stop cancels it.
TEST_F(CoreFixture, AQueuedJobIsRefusedOffTheOwnersThreadAndAStopCancelsIt) {
  ASSERT_TRUE(core.Load());
  const uint32_t id = AddJob("Photos");
  core.AddObserver(recorder);
  ASSERT_EQ(core.RunJob(id), QueueResult::Queued);  // no worker: it waits
  EXPECT_EQ(core.RunJob(id), QueueResult::Busy);

  std::vector<std::string> ends;
  core.SaveExistingJobAsync(id, Settings("Pictures"), FileItemList{}, DateTimeStamp::NoDate(),
                            [&](SaveJobResult result) {
                              ends.push_back(result == SaveJobResult::Refused ? "refused" : "?");
                            });
  core.DeleteJobAsync(id, [&](DeleteJobResult result) {
    ends.push_back(result == DeleteJobResult::Refused ? "refused" : "?");
  });
  EXPECT_FALSE(core.StoreBusy());
  ASSERT_TRUE(Pump([&] { return ends.size() == 2; }));
  EXPECT_EQ(ends, (std::vector<std::string>{"refused", "refused"}));
  EXPECT_EQ(recorder.Take(),
            (std::vector<std::string>{
                "message The job Photos is queued or running and was not saved. Stop it and try again.",
                "message The job Photos is queued or running and was not deleted. Stop it and try again."}));
  EXPECT_EQ(JobListFile(), std::vector<std::string>{"1 Photos"});

  EXPECT_EQ(core.StopJob(id), StopResult::Cancelled);
  EXPECT_EQ(GetRunState(*core.FindJob(id)), RUNSTATE_IDLE);
  core.HandlePendingNotices();
  ASSERT_FALSE(notices.empty());
  EXPECT_TRUE(notices.back().bFinal);
  EXPECT_EQ(notices.back().nValue, STATUS_STOPPED);
  EXPECT_EQ(core.DeleteJob(id), DeleteJobResult::Deleted);
  EXPECT_EQ(recorder.Take(), std::vector<std::string>{"removed 1"});
}

// New jobs, copies and deletes off the owner's thread: run one after the other, each added to or
// taken from the job list on the owner's thread and told to the observers; the ids come from the
// options, which a restart finds saved.
TEST_F(CoreFixture, NewCopiedAndDeletedJobsOffTheOwnersThreadKeepTheirOrderAndTellTheObservers) {
  bool loaded = false;
  core.LoadAsync([&](bool ok) { loaded = ok; });
  ASSERT_TRUE(Pump([&] { return loaded; }));
  core.AddObserver(recorder);

  std::vector<std::string> ends;
  const auto added = [&](JobListRecord* entry) {
    EXPECT_EQ(std::this_thread::get_id(), owner);
    ends.push_back(entry ? "added " + std::to_string(entry->nJobId) : "none");
  };
  core.SaveNewJobAsync(Settings("Photos"), Items("/home/ann/"), DateTimeStamp::NoDate(), added);
  core.SaveNewJobAsync(Settings("Music"), FileItemList{}, DateTimeStamp::NoDate(), added);
  ASSERT_TRUE(Pump([&] { return ends.size() == 2; }));
  core.CopyJobAsync(99, added);
  ASSERT_TRUE(Pump([&] { return ends.size() == 3; }));
  core.CopyJobAsync(1, added);
  core.DeleteJobAsync(2, [&](DeleteJobResult result) {
    ends.push_back(result == DeleteJobResult::Deleted ? "deleted" : "not deleted");
  });
  EXPECT_EQ(core.FindJob(2), nullptr);  // out of the list at once
  ASSERT_TRUE(Pump([&] { return ends.size() == 5; }));

  EXPECT_EQ(ends, (std::vector<std::string>{"added 1", "added 2", "none", "added 3", "deleted"}));
  EXPECT_EQ(recorder.Take(), (std::vector<std::string>{"added 1 Photos", "added 2 Music", "removed 2",
                                                       "added 3 Copy of Photos"}));
  EXPECT_EQ(core.Jobs().size(), 2u);
  EXPECT_EQ(core.NextJobId(), 4u);
  EXPECT_EQ(JobListFile(), (std::vector<std::string>{"1 Photos", "3 Copy of Photos"}));
  EXPECT_FALSE(Exists(home.data() + "00000002.dbj"));
  EXPECT_TRUE(Exists(home.data() + "00000003.dbf"));
  OptionsList options;
  ASSERT_TRUE(LoadOptions(options));
  EXPECT_EQ(options[0]->nNextJobId, 4u);

  // What the property sheet reads: the settings with the entry's name, and the items.
  bool read = false;
  core.LoadJobAsync(3, [&](bool ok, JobSettingsList settings, FileItemList items) {
    read = true;
    ASSERT_TRUE(ok);
    EXPECT_EQ(FieldText(settings[0]->szName), "Copy of Photos");
    EXPECT_EQ(settings[0]->nJobId, 3u);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->strPath, "/home/ann/");
  });
  ASSERT_TRUE(Pump([&] { return read; }));
  EXPECT_TRUE(recorder.Take().empty());
}

// A job saved on the owner's thread hands out an id while a run takes its copy of the options on
// a worker: the options change under their lock (ThreadSanitizer sees it otherwise).
TEST_F(CoreFixture, ANewJobSavedWhileARunStartsChangesTheOptionsUnderTheirLock) {
  ASSERT_TRUE(core.Load());
  const uint32_t id = AddJob("Nowhere");  // its folders are empty: the run fails at once
  ASSERT_TRUE(core.Start(1));
  ASSERT_EQ(core.RunJob(id), QueueResult::Queued);
  const auto seen = [&](int code) {
    return std::any_of(notices.begin(), notices.end(), [&](const JobNotice& n) { return n.nCode == code; });
  };
  ASSERT_TRUE(Pump([&] { return seen(NOTICE_WORKER_START); }));  // the worker goes on to its run now
  EXPECT_EQ(AddJob("Another"), 2u);
  ASSERT_TRUE(Pump([&] {
    return std::any_of(notices.begin(), notices.end(), [&](const JobNotice& n) { return n.nJobId == id && n.bFinal; });
  }));
  EXPECT_EQ(core.NextJobId(), 3u);
  recorder.Take();
}
