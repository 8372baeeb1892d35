/*
 * Exercises the job database on real files: creating and loading it, and saving, copying, deleting
 * and updating jobs. A job is spread over its entry in the in-memory list, its record in
 * Data/00000000.dbp, its own .dbj settings and .dbf items, and a password in a credential store.
 * The operations take the database lock and the loaded lists; the tests then read the files into
 * second lists to see what a restart would find. Messages go to a reporter, whose Take() returns
 * and clears them, so an empty Take() means a silent operation.
 */
#include "store/job_database.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "store/job_rules.h"
#include "store/record_file.h"
#include "store/run_state.h"
#include "store_test_support.h"

using storetest::Bytes;
using storetest::DateOf;
using storetest::MemoryCredentialStore;
using storetest::ProgramFolder;
using storetest::RecordingReporter;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The members are built in this order and destroyed in reverse: the folder must exist before SetUp
// loads from it, and services refers to reporter and store, so it comes after them and is gone
// before them.
class JobDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadDatabase(options, jobs)); }

  // A job as "New Job" leaves it, saved with two items and a password.
  JobListRecord* AddJob(const std::string& name, const std::string& password = "") {
    JobSettingsList settings;
    settings.push_back(NewZeroRecord<JobSettingsRecord>());
    SetFieldText(settings[0]->szName, name);
    settings[0]->nJobType = JOB_BACKUP;
    // A page other than 0 lets a test tell the settings, which keep it, from the new list entry,
    // which starts at 0.
    settings[0]->nLastPage = 5;
    SetFieldText(settings[0]->szPassword, password);
    FileItemList items;
    items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER, "/home/ann/"}));
    items.push_back(std::make_unique<FileItem>(FileItem{ITEM_FILE, "*.tmp"}));
    return SaveNewJob(folder.Lock(), options, jobs, settings, items, kNextRun);
  }

  // Fractions such as .25 and .5 are exact in binary floating point, so the dates can be compared
  // for equality after a round trip through a file.
  const DateTimeStamp kNextRun{46000.25, DateTimeStamp::STATUS_VALID};
  ProgramFolder folder;
  RecordingReporter reporter;
  MemoryCredentialStore store;
  ScopedDefaultServices services{SystemServices().WithReporter(reporter).WithCredentials(store)};
  OptionsList options;
  JobList jobs;
};

}  // namespace

TEST(FreshDatabase, HoldsTheDefaultsAndNeverOverwrites) {
  TempDir dir;
  const std::string home = dir / "new/home";
  std::string error;
  ASSERT_TRUE(CreateFreshDatabase(home, error)) << error;
  // The options record is compared as bytes, which fixes its size and the offsets of its fields; a
  // reordered field would fail here even if reading and writing still agreed with each other.
  Bytes expected(1080);
  expected.U32(4, 1).U32(40, MAIL_LOGIN_NONE).U32(44, LOG_RETENTION | LOG_DETAILED).I32(48, 10).U32(56, 25);
  EXPECT_EQ(ReadFile(home + "/Data/00000000.dbo"), expected.str());
  EXPECT_EQ(ReadFile(home + "/Data/00000000.dbp"), "");
  struct stat info;
  ASSERT_EQ(stat((home + "/Logs").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));

  // Again over an existing database: nothing is replaced.
  WriteFile(home + "/Data/00000000.dbo", "mine");
  WriteFile(home + "/Data/00000000.dbp", "ours");
  ASSERT_TRUE(CreateFreshDatabase(home, error)) << error;
  EXPECT_EQ(ReadFile(home + "/Data/00000000.dbo"), "mine");
  EXPECT_EQ(ReadFile(home + "/Data/00000000.dbp"), "ours");

  // A file where the Data folder should be.
  WriteFile(dir / "blocked/Data", "");
  EXPECT_FALSE(CreateFreshDatabase(dir / "blocked", error));
  EXPECT_NE(error.find("/blocked/Data"), std::string::npos);
}

TEST_F(JobDatabaseTest, NewJobGetsAnIdAndAFreshEntry) {
  JobListRecord* entry = AddJob("Photos", "s3cret");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->nJobId, 1u);
  EXPECT_EQ(entry->nJobType, JOB_BACKUP);
  EXPECT_EQ(entry->nRecordMark, 1);
  EXPECT_EQ(entry->nLastPage, 0);
  EXPECT_EQ(entry->nRunState, 0);
  EXPECT_EQ(entry->dtLastRun.nStatus, DateTimeStamp::STATUS_INVALID);
  EXPECT_EQ(DateOf(GetNextRun(*entry)), DateOf(kNextRun));
  EXPECT_EQ(FieldText(entry->szName), "Photos");
  // The list holds pointers to its records, so entry stays valid while this second job makes the
  // list grow.
  EXPECT_EQ(AddJob("Music")->nJobId, 2u);

  // What a restart finds.
  OptionsList options2;
  JobList jobs2;
  ASSERT_TRUE(LoadDatabase(options2, jobs2));
  EXPECT_EQ(options2[0]->nNextJobId, 3u);
  ASSERT_EQ(jobs2.size(), 2u);
  // Whole records are compared, so a field that is set in memory but not saved would show up.
  EXPECT_EQ(std::memcmp(jobs2[0].get(), entry, sizeof(JobListRecord)), 0);
  JobSettingsList settings;
  ASSERT_TRUE(LoadJobSettings(settings, *jobs2[0]));
  EXPECT_EQ(settings[0]->nJobId, 1u);
  EXPECT_EQ(FieldText(settings[0]->szPassword), "s3cret");
  FileItemList items;
  ASSERT_TRUE(LoadFileItems(items, 1));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->strPath, "/home/ann/");
  EXPECT_TRUE(reporter.Take().empty());
}

// An item path longer than one record's field, as the File List page takes it, is kept whole by
// a saved job and comes back whole after a restart; the rules accept the job as it comes back.
TEST_F(JobDatabaseTest, LongItemPathsRoundTrip) {
  std::string deep = "/home/ann";
  // Each round adds 93 bytes (a slash, 90 letters, a two-byte character), so deep ends up 9 + 6 *
  // 93 = 567 bytes long. The letter changes from part to part, which makes a lost or swapped piece
  // of the path visible.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(90, static_cast<char>('a' + i)) + "\xc3\xa9";
  const ItemChoice picked = ItemFromTemplate(deep + "/", true);
  const ItemChoice typed = ItemFromTemplate(deep + "/notes.txt", false);
  ASSERT_EQ(picked.verdict, ItemVerdict::kItem);
  ASSERT_EQ(typed.verdict, ItemVerdict::kItem);
  // Guards the test itself: the path must need the fields of at least three records, or joining
  // more than two pieces would go untried.
  ASSERT_GT(picked.item.strPath.size(), 2 * (sizeof(FileItemRecord::szPath) - 1));

  JobSettingsList settings;
  settings.push_back(NewZeroRecord<JobSettingsRecord>());
  SetFieldText(settings[0]->szName, "Deep");
  SetFieldText(settings[0]->szFirstFolder, "/backups");
  settings[0]->dtScheduleStart = DateTimeStamp{46000.25, DateTimeStamp::STATUS_VALID};
  FileItemList items;
  items.push_back(std::make_unique<FileItem>(picked.item));
  items.push_back(std::make_unique<FileItem>(typed.item));
  items.push_back(std::make_unique<FileItem>(FileItem{ITEM_FILE, "*.tmp"}));
  JobListRecord* entry = SaveNewJob(folder.Lock(), options, jobs, settings, items, kNextRun);
  ASSERT_NE(entry, nullptr);

  FileItemList back;
  ASSERT_TRUE(LoadFileItems(back, entry->nJobId));
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i]->strPath, items[i]->strPath);
    EXPECT_EQ(back[i]->dwFlags, items[i]->dwFlags);
  }
  JobRuleProblems problems;
  EXPECT_TRUE(CheckJob(*settings[0], back, problems)) << (problems.empty() ? "" : problems[0].rule);
  EXPECT_TRUE(reporter.Take().empty());
}

TEST_F(JobDatabaseTest, AJobSavedUnderItsOwnIdMovesTheNextIdPastIt) {
  AddJob("Photos");  // 1
  auto withName = [](const char* name) {
    JobSettingsList settings;
    settings.push_back(NewZeroRecord<JobSettingsRecord>());
    SetFieldText(settings[0]->szName, name);
    return settings;
  };
  JobSettingsList seven = withName("Seven");
  // The counter stood at 2 after the first job; the id 7 lifts it to 7 + 1 = 8, so SaveNewJob
  // cannot hand out 7 a second time.
  JobListRecord* entry = SaveNewJobWithId(folder.Lock(), options, jobs, seven, FileItemList{}, kNextRun, 7);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->nJobId, 7u);
  EXPECT_EQ(seven[0]->nJobId, 7u);
  EXPECT_EQ(options[0]->nNextJobId, 8u);
  // A lower free id leaves the counter where it is.
  JobSettingsList three = withName("Three");
  ASSERT_NE(SaveNewJobWithId(folder.Lock(), options, jobs, three, FileItemList{}, kNextRun, 3), nullptr);
  EXPECT_EQ(options[0]->nNextJobId, 8u);
  EXPECT_EQ(AddJob("Next")->nJobId, 8u);
  // Taken ids, and ids whose files would be those of a job, are refused with nothing written.
  const std::string listBefore = ReadFile(JobListFilePath());
  // 1 and 7 are in use. 100000007 has nine digits and ends in 00000007, the eight digits that name
  // job 7's files. 0 is the number in the names of the options and job list files.
  for (uint32_t taken : {1u, 7u, 100000007u, 0u}) {
    SCOPED_TRACE(taken);
    JobSettingsList again = withName("Again");
    EXPECT_EQ(SaveNewJobWithId(folder.Lock(), options, jobs, again, FileItemList{}, kNextRun, taken), nullptr);
  }
  EXPECT_EQ(ReadFile(JobListFilePath()), listBefore);
  // Job 8 moved the counter to 9, and the four refused calls used up no id.
  EXPECT_EQ(options[0]->nNextJobId, 9u);
  OptionsList options2;
  JobList jobs2;
  ASSERT_TRUE(LoadDatabase(options2, jobs2));
  EXPECT_EQ(options2[0]->nNextJobId, 9u);
  EXPECT_EQ(jobs2.size(), 4u);
  EXPECT_TRUE(reporter.Take().empty());
}

TEST_F(JobDatabaseTest, ExistingJobKeepsItsLastRun) {
  JobListRecord* entry = AddJob("Photos");
  SetLastRun(*entry, DateTimeStamp{45999.5, 0});
  JobSettingsList settings;
  ASSERT_TRUE(LoadJobSettings(settings, *entry));
  SetFieldText(settings[0]->szName, "Pictures");
  settings[0]->nJobType = JOB_SYNCHRONIZE;
  // For an existing job the page goes from the settings into the entry, unlike for a new job,
  // whose entry starts at 0.
  settings[0]->nLastPage = 2;
  FileItemList items;
  ASSERT_EQ(SaveExistingJob(folder.Lock(), *entry, settings, items, DateTimeStamp::NoDate()),
            SaveJobResult::Saved);
  JobList back;
  ASSERT_TRUE(LoadJobList(back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(FieldText(back[0]->szName), "Pictures");
  EXPECT_EQ(back[0]->nJobType, JOB_SYNCHRONIZE);
  EXPECT_EQ(back[0]->nLastPage, 2);
  EXPECT_EQ(DateOf(back[0]->dtLastRun), 45999.5);
  EXPECT_FALSE(back[0]->dtNextRun.IsValid());
  // An empty item list is written as an empty file, so the two old items do not stay behind.
  EXPECT_EQ(ReadFile(folder.Data("00000001.dbf")), "");
}

TEST_F(JobDatabaseTest, CopyCarriesSettingsItemsTimesAndPassword) {
  JobListRecord* source = AddJob("Photos", "s3cret");
  SetLastRun(*source, DateTimeStamp{45999.5, 0});
  JobListRecord* copy = CopyJob(folder.Lock(), options, jobs, *source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->nJobId, 2u);
  EXPECT_EQ(FieldText(copy->szName), "Copy of Photos");
  EXPECT_EQ(copy->nRecordMark, 1);
  EXPECT_EQ(DateOf(GetLastRun(*copy)), 45999.5);
  EXPECT_EQ(DateOf(GetNextRun(*copy)), DateOf(kNextRun));
  EXPECT_EQ(ReadFile(folder.Data("00000002.dbf")), ReadFile(folder.Data("00000001.dbf")));
  // Passwords are stored by job id, so the copy has to get one under its own id 2.
  EXPECT_EQ(store.Get(CredentialKind::ZipPassword, 2), "s3cret");
  JobSettingsList settings;
  ASSERT_TRUE(LoadJobSettings(settings, *copy));
  EXPECT_EQ(FieldText(settings[0]->szName), "Copy of Photos");
  EXPECT_EQ(settings[0]->nLastPage, 5);
  EXPECT_TRUE(reporter.Take().empty());

  // A source without an item file gives a copy without one; the name is cut on a character.
  std::string name = std::string(50, 'a') + "\xC3\xA9\xC3\xA9x";  // 55 bytes
  JobListRecord* bare = AddJob(name);
  ASSERT_EQ(std::remove(folder.Data("00000003.dbf").c_str()), 0);
  JobListRecord* copy2 = CopyJob(folder.Lock(), options, jobs, *bare);
  ASSERT_NE(copy2, nullptr);
  // "Copy of " and the 55 bytes of the name make 63, more than the field takes. The first two-byte
  // character would end at byte 60 and does not fit whole, so the text stops at 8 + 50 = 58 bytes.
  EXPECT_EQ(FieldText(copy2->szName), "Copy of " + std::string(50, 'a'));
  EXPECT_FALSE(Exists(folder.Data("00000004.dbf")));
  EXPECT_TRUE(reporter.Take().empty());
  EXPECT_EQ(jobs.size(), 4u);
}

TEST_F(JobDatabaseTest, CopyOfAJobWithoutSettingsChangesNothing) {
  JobListRecord* source = AddJob("Photos");
  ASSERT_EQ(std::remove(folder.Data("00000001.dbj").c_str()), 0);
  EXPECT_EQ(CopyJob(folder.Lock(), options, jobs, *source), nullptr);
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{"Problem Opening Database - " + folder.Data("00000001.dbj")});
  EXPECT_EQ(jobs.size(), 1u);
  // A failed copy uses up no id: the counter stays at 2.
  EXPECT_EQ(options[0]->nNextJobId, 2u);
}

TEST_F(JobDatabaseTest, DeleteRemovesFilesLogAndPassword) {
  AddJob("Photos", "s3cret");
  AddJob("Music");
  WriteFile(folder.Logs("00000001.log"), "log\n");
  EXPECT_EQ(DeleteJob(folder.Lock(), jobs, 1), DeleteJobResult::Deleted);
  EXPECT_FALSE(Exists(folder.Data("00000001.dbj")));
  EXPECT_FALSE(Exists(folder.Data("00000001.dbf")));
  EXPECT_FALSE(Exists(folder.Logs("00000001.log")));
  EXPECT_EQ(store.Get(CredentialKind::ZipPassword, 1), "(none)");
  ASSERT_EQ(jobs.size(), 1u);
  JobList back;
  // The entry must be gone from the file as well as from memory, or a restart would bring the job
  // back without its files.
  ASSERT_TRUE(LoadJobList(back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->nJobId, 2u);

  // No log and no item file: deleted silently.
  ASSERT_EQ(std::remove(folder.Data("00000002.dbf").c_str()), 0);
  EXPECT_EQ(DeleteJob(folder.Lock(), jobs, 2), DeleteJobResult::Deleted);
  EXPECT_FALSE(Exists(folder.Data("00000002.dbj")));
  EXPECT_EQ(DeleteJob(folder.Lock(), jobs, 2), DeleteJobResult::NotFound);
  EXPECT_TRUE(reporter.Take().empty());
}

TEST_F(JobDatabaseTest, RunningJobIsNotDeleted) {
  JobListRecord* entry = AddJob("Photos", "s3cret");
  // The run state sits in the entry, and DeleteJob refuses because of it before it touches the
  // list, the files or the password.
  SetRunState(*entry, RUNSTATE_QUEUED);
  EXPECT_EQ(DeleteJob(folder.Lock(), jobs, 1), DeleteJobResult::Refused);
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{
                                 "The job Photos is queued or running and was not deleted. Stop it and try again."});
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].get(), entry);  // a work item may still point at it
  EXPECT_TRUE(Exists(folder.Data("00000001.dbj")));
  EXPECT_EQ(store.Get(CredentialKind::ZipPassword, 1), "s3cret");
  SetRunState(*entry, RUNSTATE_IDLE);
  EXPECT_EQ(DeleteJob(folder.Lock(), jobs, 1), DeleteJobResult::Deleted);
}

// A work item reads the entry's name and type and the job's files while it waits or runs: saving
// such a job is refused and changes nothing.
TEST_F(JobDatabaseTest, QueuedOrRunningJobIsNotSaved) {
  JobListRecord* entry = AddJob("Photos");
  const std::string files[] = {folder.Data("00000000.dbp"), folder.Data("00000001.dbj"), folder.Data("00000001.dbf")};
  std::vector<std::string> before;
  for (const std::string& file : files) before.push_back(ReadFile(file));
  JobSettingsList settings;
  ASSERT_TRUE(LoadJobSettings(settings, *entry));
  SetFieldText(settings[0]->szName, "Pictures");
  settings[0]->nJobType = JOB_SYNCHRONIZE;
  settings[0]->nLastPage = 2;
  SetRunState(*entry, RUNSTATE_QUEUED);
  // Name, type, page, items and next run all differ from what is stored, so a partly done save
  // would show in one of the checks below.
  EXPECT_EQ(SaveExistingJob(folder.Lock(), *entry, settings, FileItemList{}, DateTimeStamp::NoDate()),
            SaveJobResult::Refused);
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{
                                 "The job Photos is queued or running and was not saved. Stop it and try again."});
  EXPECT_EQ(FieldText(entry->szName), "Photos");
  EXPECT_EQ(entry->nJobType, JOB_BACKUP);
  EXPECT_EQ(entry->nLastPage, 0);
  EXPECT_EQ(DateOf(GetNextRun(*entry)), DateOf(kNextRun));
  for (size_t i = 0; i < std::size(files); ++i) EXPECT_EQ(ReadFile(files[i]), before[i]) << files[i];

  SetRunState(*entry, RUNSTATE_IDLE);
  EXPECT_EQ(SaveExistingJob(folder.Lock(), *entry, settings, FileItemList{}, DateTimeStamp::NoDate()),
            SaveJobResult::Saved);
  EXPECT_EQ(FieldText(entry->szName), "Pictures");
  EXPECT_TRUE(reporter.Take().empty());
}

// What the operations tell the observer, each right after its change of the list; a refused or
// failed operation tells nothing.
TEST_F(JobDatabaseTest, TheObserverHearsOfEachChangeOfTheList) {
  // Notes each call as text and looks the id up in the list at that very moment. "(listed)" thus
  // tells on which side of the change the notice came: an added job must be in the list already, a
  // removed one must be out of it.
  struct Recorder : JobListObserver {
    JobList* jobs = nullptr;
    std::vector<std::string> seen;
    bool Listed(uint32_t id) const {
      return std::any_of(jobs->begin(), jobs->end(), [&](const auto& e) { return e->nJobId == id; });
    }
    void Note(const std::string& what, uint32_t id, std::string_view name) {
      seen.push_back(what + " " + std::to_string(id) + " " + std::string(name) + (Listed(id) ? " (listed)" : ""));
    }
    void JobAdded(const JobListRecord& e) override { Note("added", e.nJobId, FieldText(e.szName)); }
    void JobChanged(const JobListRecord& e) override { Note("changed", e.nJobId, FieldText(e.szName)); }
    // The notice brings an id and no record to take a name from, so the text ends in a blank:
    // "removed 2 ".
    void JobRemoved(uint32_t id) override { Note("removed", id, ""); }
  } observer;
  // Must be set before the first operation, as Listed follows this pointer.
  observer.jobs = &jobs;

  JobSettingsList settings;
  settings.push_back(NewZeroRecord<JobSettingsRecord>());
  SetFieldText(settings[0]->szName, "Photos");
  JobListRecord* photos = SaveNewJob(folder.Lock(), options, jobs, settings, FileItemList{}, kNextRun, &observer);
  ASSERT_NE(photos, nullptr);
  SetFieldText(settings[0]->szName, "Pictures");
  EXPECT_EQ(SaveExistingJob(folder.Lock(), *photos, settings, FileItemList{}, kNextRun, &observer),
            SaveJobResult::Saved);
  ASSERT_NE(CopyJob(folder.Lock(), options, jobs, *photos, &observer), nullptr);
  EXPECT_EQ(DeleteJob(folder.Lock(), jobs, 2, &observer), DeleteJobResult::Deleted);

  // From here on nothing may be noted: a refused save, a refused deletion, an unknown id and a
  // copy whose settings file is gone.
  SetRunState(*photos, RUNSTATE_QUEUED);
  EXPECT_EQ(SaveExistingJob(folder.Lock(), *photos, settings, FileItemList{}, kNextRun, &observer),
            SaveJobResult::Refused);
  EXPECT_EQ(DeleteJob(folder.Lock(), jobs, 1, &observer), DeleteJobResult::Refused);
  EXPECT_EQ(DeleteJob(folder.Lock(), jobs, 99, &observer), DeleteJobResult::NotFound);
  SetRunState(*photos, RUNSTATE_IDLE);
  ASSERT_EQ(std::remove(folder.Data("00000001.dbj").c_str()), 0);
  EXPECT_EQ(CopyJob(folder.Lock(), options, jobs, *photos, &observer), nullptr);
  reporter.Take();

  EXPECT_EQ(observer.seen, (std::vector<std::string>{"added 1 Photos (listed)", "changed 1 Pictures (listed)",
                                                      "added 2 Copy of Pictures (listed)", "removed 2 "}));
}

TEST(StartUpLoad, MissingOptionsStopsAndMissingJobListStartsEmpty) {
  // Builds its own objects instead of using the fixture, whose SetUp demands that loading
  // succeeds. The order is again folder, reporter and store before services.
  ProgramFolder folder;
  RecordingReporter reporter;
  MemoryCredentialStore store;
  ScopedDefaultServices services(SystemServices().WithReporter(reporter).WithCredentials(store));
  ASSERT_EQ(std::remove(folder.Data("00000000.dbp").c_str()), 0);
  OptionsList options;
  JobList jobs;
  // A missing job list is reported but does not stop the start: loading succeeds with an empty
  // list.
  EXPECT_TRUE(LoadDatabase(options, jobs));
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{"Problem Opening Database - " + folder.Data("00000000.dbp")});

  ASSERT_EQ(std::remove(folder.Data("00000000.dbo").c_str()), 0);
  EXPECT_FALSE(LoadDatabase(options, jobs));
  WriteFile(folder.Data("00000000.dbo"), "");  // a file with no record is no better
  EXPECT_FALSE(LoadDatabase(options, jobs));
}

namespace {

// The ids and names of the job list file's entries, in file order.
std::vector<std::pair<uint32_t, std::string>> JobListFileNames() {
  JobList stored;
  EXPECT_TRUE(LoadJobList(stored));
  std::vector<std::pair<uint32_t, std::string>> names;
  for (const auto& entry : stored) names.emplace_back(entry->nJobId, std::string(FieldText(entry->szName)));
  return names;
}

// Changes the job list file as a writer other than this process would: job `renamed` gets a new
// name, job `removed` goes, and a job 9 "Theirs" is added unless `addTheirs` is false.
void ChangeJobListFileElsewhere(uint32_t renamed, const std::string& name, uint32_t removed, bool addTheirs = true) {
  // Job ids start at 1, so 0 for `removed` takes no job out. The file is written straight through
  // SaveJobList, without the lock and without touching the test's own `jobs`, which from then on
  // differs from the file.
  JobList stored;
  ASSERT_TRUE(LoadJobList(stored));
  std::erase_if(stored, [&](const auto& entry) { return entry->nJobId == removed; });
  for (auto& entry : stored)
    if (entry->nJobId == renamed) SetFieldText(entry->szName, name);
  if (!addTheirs) {
    ASSERT_TRUE(SaveJobList(stored));
    return;
  }
  auto theirs = NewZeroRecord<JobListRecord>();
  theirs->nJobId = 9;
  theirs->nRecordMark = 1;
  SetFieldText(theirs->szName, "Theirs");
  stored.push_back(std::move(theirs));
  ASSERT_TRUE(SaveJobList(stored));
}

ino_t InodeOf(const std::string& path) {
  // A save that puts a new file in place of the old one changes the inode number even when the
  // contents are equal, which a comparison of the contents would miss.
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_ino;
}

}  // namespace

TEST_F(JobDatabaseTest, EachSaveChangesOnlyItsOwnEntryOfTheFileAsItIsNow) {
  AddJob("Photos");
  JobListRecord* music = AddJob("Music");
  AddJob("Video");
  // The file now holds 1 with a new name, 2, 3 and 9, while the list in memory knows nothing of
  // the rename or of job 9. Writing the whole list from memory would undo both.
  ChangeJobListFileElsewhere(1, "Photos (theirs)", 0);

  AddJob("Film");                                                  // 4
  ASSERT_NE(CopyJob(folder.Lock(), options, jobs, *music), nullptr);  // 5
  JobSettingsList settings;
  ASSERT_TRUE(LoadJobSettings(settings, *music));
  SetFieldText(settings[0]->szName, "Songs");
  ASSERT_EQ(SaveExistingJob(folder.Lock(), *music, settings, FileItemList{}, DateTimeStamp::NoDate()),
            SaveJobResult::Saved);
  EXPECT_EQ(DeleteJob(folder.Lock(), jobs, 3), DeleteJobResult::Deleted);
  using Names = std::vector<std::pair<uint32_t, std::string>>;
  // Traced from 1, 2, 3, 9: Film and the copy are appended as 4 and 5, job 2 is replaced where it
  // stands, and 3 is taken out. Job 9 and the new name of job 1 come through untouched.
  EXPECT_EQ(JobListFileNames(),
            (Names{{1, "Photos (theirs)"}, {2, "Songs"}, {9, "Theirs"}, {4, "Film"}, {5, "Copy of Music"}}));

  // A job deleted elsewhere and then saved here comes back: its settings and items are written again.
  ChangeJobListFileElsewhere(1, "Photos (theirs)", 2, false);
  // The file holds 1, 9, 4, 5 at this point. Job 2 has no entry there to replace, so it is
  // appended at the end.
  ASSERT_EQ(SaveExistingJob(folder.Lock(), *music, settings, FileItemList{}, DateTimeStamp::NoDate()),
            SaveJobResult::Saved);
  EXPECT_EQ(JobListFileNames(),
            (Names{{1, "Photos (theirs)"}, {9, "Theirs"}, {4, "Film"}, {5, "Copy of Music"}, {2, "Songs"}}));
  EXPECT_TRUE(reporter.Take().empty());
}

TEST_F(JobDatabaseTest, RunTimesGoIntoTheFileAsItIsNowAndNothingElse) {
  JobListRecord* photos = AddJob("Photos");
  AddJob("Music");
  JobListRecord* video = AddJob("Video");
  const DateTimeStamp finished{46001.5, DateTimeStamp::STATUS_VALID}, next{46002.5, DateTimeStamp::STATUS_VALID};
  for (JobListRecord* ran : {photos, video}) {
    SetLastRun(*ran, finished);
    SetNextRun(*ran, next);
    // A name that must not reach the file: StoreRunTimes takes over the two dates and leaves the
    // name as the file has it.
    SetFieldText(ran->szName, "changed in memory only");
  }
  ChangeJobListFileElsewhere(1, "Photos (theirs)", 3);

  // Job 3 is asked for but was removed from the file. It is passed over without an error and not
  // added again, unlike in SaveExistingJob, which puts a job back that the file has lost.
  ASSERT_TRUE(StoreRunTimes(folder.Lock(), jobs, {1, 3}));
  using Names = std::vector<std::pair<uint32_t, std::string>>;
  EXPECT_EQ(JobListFileNames(), (Names{{1, "Photos (theirs)"}, {2, "Music"}, {9, "Theirs"}}));
  JobList stored;
  ASSERT_TRUE(LoadJobList(stored));
  EXPECT_EQ(DateOf(stored[0]->dtLastRun), 46001.5);
  EXPECT_EQ(DateOf(stored[0]->dtNextRun), 46002.5);
  EXPECT_FALSE(stored[1]->dtLastRun.IsValid());
  EXPECT_EQ(DateOf(stored[1]->dtNextRun), DateOf(kNextRun));

  // Jobs that are no longer in the file, or no jobs at all: the file is not written.
  const ino_t before = InodeOf(folder.Data("00000000.dbp"));
  ASSERT_TRUE(StoreRunTimes(folder.Lock(), jobs, {3}));
  ASSERT_TRUE(StoreRunTimes(folder.Lock(), jobs, {}));
  EXPECT_EQ(InodeOf(folder.Data("00000000.dbp")), before);
  EXPECT_TRUE(reporter.Take().empty());
}

TEST_F(JobDatabaseTest, TheJobListFileIsChangedOnlyUnderTheLockAndOnlyWhenItCouldBeRead) {
  AddJob("Photos");
  const std::string file = folder.Data("00000000.dbp");
  const std::string before = ReadFile(file);
  int calls = 0;
  // Empties the list and returns true, so a call let through by mistake would show both in the
  // counter and in the file.
  auto change = [&](JobList& onDisk) {
    ++calls;
    onDisk.clear();
    return true;
  };

  CDatabaseLock notTaken;
  EXPECT_FALSE(UpdateJobListFile(notTaken, change));
  CDatabaseLock other;
  // The fixture's folder holds this lock already, and even a second lock object in the same
  // process is turned away.
  EXPECT_EQ(other.Acquire(folder.path() + "/Data/"), CDatabaseLock::Result::HeldByOther);
  EXPECT_FALSE(UpdateJobListFile(other, change));
  EXPECT_EQ(reporter.Take().size(), 2u);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ReadFile(file), before);

  // A file that cannot be read is left alone; a missing one reads as an empty list.
  ASSERT_EQ(std::remove(file.c_str()), 0);
  // A directory under the file's name cannot be read as a file, whatever rights the user has;
  // cleared permission bits would not stop root.
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  EXPECT_FALSE(UpdateJobListFile(folder.Lock(), change));
  // An unreadable file stops the update before the change runs. Taking it for an empty list would
  // let the next write replace the jobs in it.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{"Problem Opening Database - " + file});
  ASSERT_EQ(rmdir(file.c_str()), 0);
  EXPECT_TRUE(UpdateJobListFile(folder.Lock(), [&](JobList& onDisk) {
    EXPECT_TRUE(onDisk.empty());
    onDisk.push_back(NewZeroRecord<JobListRecord>());
    return true;
  }));
  // The file is a bare row of records without a header, so one entry gives exactly the size of one
  // record.
  EXPECT_EQ(ReadFile(file).size(), sizeof(JobListRecord));
  EXPECT_TRUE(reporter.Take().empty());
}
