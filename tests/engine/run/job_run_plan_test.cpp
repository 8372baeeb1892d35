// A run that only plans (CJobRun::SetPlanOnly), for each job type: after a real run has made its
// destination, log and run times, the plan goes over a file system that records every change it
// is asked for, and must ask for none; it stores no run time, writes no log and starts no program,
// and tells what it would do in NOTICE_PLAN lines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/run/job_run.h"
#include "engine/synchronize/synchronize_job.h"
#include "platform/fs/file_system.h"
#include "store/run_state.h"
#include "support/job_run_records.h"
#include "support/program_folder.h"
#include "support/recording_receiver.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::MakeTree;
using testsupport::ReadFile;

namespace {

// Reads through; every change is recorded (what and where) and refused.
class ChangeRecorder : public ForwardingFileSystem {
 public:
  // Kept in call order and compared as a whole with an empty list, so a failing case prints each
  // change the plan asked for.
  std::vector<std::string> changes;

  // Calls that are not overridden go through to the real files. A method that changes something
  // therefore needs an override here, or a plan could use it without being noticed.
  bool OpenForWrite(const std::string& p, WriteMode, std::unique_ptr<WritableFile>&, int& err) override {
    return No("write " + p, err);
  }
  bool TruncateFile(const std::string& p, uint64_t, int& err) override { return No("truncate " + p, err); }
  bool Rename(const std::string& from, const std::string&, int& err) override { return No("rename " + from, err); }
  bool Unlink(const std::string& p, int& err) override { return No("unlink " + p, err); }
  bool MakeFolder(const std::string& p, int& err) override { return No("mkdir " + p, err); }
  bool RemoveFolder(const std::string& p, int& err) override { return No("rmdir " + p, err); }
  bool SetMode(const std::string& p, uint32_t, int& err) override { return No("chmod " + p, err); }
  bool SetModificationTime(const std::string& p, int64_t, int& err) override { return No("touch " + p, err); }
  // Copies, and the prepare and commit steps below, are recorded under their target, since that is
  // the path they would change; a rename is recorded under its old name.
  bool CopyFile(const std::string&, const std::string& to, bool, int& err) override { return No("copy " + to, err); }
  bool PrepareCopy(const std::string&, const std::string& to, bool, PreparedFile&, int& err) override {
    return No("prepare " + to, err);
  }
  bool CommitPreparedFile(PreparedFile&, const std::string& to, bool, int& err) override {
    return No("commit " + to, err);
  }
  bool WritePreparedFile(PreparedFile&, int& err) override { return No("prepared write", err); }
  bool ClearReadOnly(const std::string& p, int& err) override { return No("clear read-only " + p, err); }
  bool ClearArchive(const std::string& p, int& err) override { return No("clear archive " + p, err); }
  bool ClearArchiveFor(const std::string& p, const FileStamp&, int& err) override {
    return No("clear archive " + p, err);
  }

 private:
  // Fails the way a read-only file system does, with EROFS, after noting the attempt. The tree
  // stays as the real run left it, even if the plan goes on after a refusal.
  bool No(std::string what, int& err) {
    changes.push_back(std::move(what));
    err = EROFS;
    return false;
  }
};

struct PlanCase {
  const char* label;
  int32_t nJobType;
  // Fills the settings and items before the source tree is made, so it may name paths in the work
  // folder but cannot count on them being there.
  std::function<void(JobSettingsRecord&, FileItemList&, const testsupport::TempDir&)> setUp;
  std::vector<std::string> planLines;  // "{W}" stands for the work folder
};

std::string Filled(std::string text, const std::string& work) {
  // Searches from the start again after each replacement, so it ends only because the work
  // folder's path does not itself hold "{W}". With /tmp/x, "{W}/dest/Docs" becomes
  // "/tmp/x/dest/Docs".
  for (size_t at; (at = text.find("{W}")) != std::string::npos;) text.replace(at, 3, work);
  return text;
}

}  // namespace

TEST(JobRunPlan, EachJobTypePlansWithoutAskingForAnyChange) {
  const std::vector<PlanCase> cases = {
      {"backup, copies, erasing the backup folder, with a program before", JOB_BACKUP,
       [](JobSettingsRecord& s, FileItemList& items, const testsupport::TempDir& w) {
         s.nMode = 0;
         s.dwOptions = JOBOPT_ERASE_DESTINATION;
         s.dwActions = ACT_RUN_BEFORE | ACT_WAIT_BEFORE;
         // Each start appends a line to the file "programs", so a start during the plan shows as a
         // longer file. Waiting for the program makes sure the real run's line is there before the
         // file is read for comparison.
         SetFieldText(s.szProgramBefore, "/bin/sh -c 'echo started >> " + w / "programs" + "'");
         SetFieldText(s.szFirstFolder, w / "dest");
         SetFieldText(s.szFileName, "Docs");
         items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, w / "src/"}));
       },
       {"Empty folder first : {W}/dest/Docs\n", "Take {W}/src/sub/b.txt => {W}/dest/Docs/src/sub/b.txt\n"}},
      {"backup, one archive, deleting its sources", JOB_BACKUP,
       [](JobSettingsRecord& s, FileItemList& items, const testsupport::TempDir& w) {
         s.nMode = 1;
         // The real run removes the sources it has archived, so this case depends on the tree
         // being made again before the plan.
         s.dwOptions = JOBOPT_DELETE_SOURCE;
         SetFieldText(s.szFirstFolder, w / "dest");
         SetFieldText(s.szFileName, "Docs");
         items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, w / "src/"}));
       },
       {"Backup File : {W}/dest/Docs.zip\n", "Take {W}/src/a.txt => src/a.txt\n", "Then delete the source files taken\n"}},
      {"backup, one archive per file", JOB_BACKUP,
       [](JobSettingsRecord& s, FileItemList& items, const testsupport::TempDir& w) {
         s.nMode = 2;
         SetFieldText(s.szFirstFolder, w / "dest");
         SetFieldText(s.szFileName, "Docs");
         items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, w / "src/"}));
       },
       {"Index file : {W}/dest/Docs.oix\n", "Take {W}/src/a.txt => {W}/dest/Docs/src/a_txt.zip : a.txt\n"}},
      {"synchronize one way, deleting extra files", JOB_SYNCHRONIZE,
       [](JobSettingsRecord& s, FileItemList&, const testsupport::TempDir& w) {
         s.nMode = SYNC_FIRST_TO_SECOND;
         // The same extra.txt in the second folder gives a delete here and a copy back to the
         // first folder in the case for both ways.
         s.dwOptions = JOBOPT_DELETE_ORPHANS;
         SetFieldText(s.szFirstFolder, w / "src/");
         SetFieldText(s.szSecondFolder, w / "dest/");
       },
       {"Copy {W}/src/sub/b.txt => {W}/dest/sub/b.txt\n", "Delete {W}/dest/extra.txt\n"}},
      {"synchronize both ways", JOB_SYNCHRONIZE,
       [](JobSettingsRecord& s, FileItemList&, const testsupport::TempDir& w) {
         s.nMode = SYNC_BOTH;
         SetFieldText(s.szFirstFolder, w / "src/");
         SetFieldText(s.szSecondFolder, w / "dest/");
       },
       {"Copy {W}/src/sub/b.txt => {W}/dest/sub/b.txt\n", "Copy {W}/dest/extra.txt => {W}/src/extra.txt\n"}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::ProgramFolder home;
    testsupport::TempDir work;
    testsupport::JobRunRecords records(3, c.nJobType, "Planned");
    c.setUp(*records.settings, records.items, work);
    MakeTree(work / "src", {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
    {
      // The real run gets a receiver of its own in this block, so its notices cannot be taken for
      // the plan's. It has to succeed, since the plan is to meet a destination and a log that
      // already exist.
      testsupport::RecordingReceiver receiver;
      CJobRun real(records.services, receiver, *records.entry, *records.settings, records.items, *records.options, false);
      ASSERT_EQ(real.Run(), RunEnd::Success);
    }
    // Only a job that deleted its sources gets here; the other cases keep the very files the real
    // run copied, so a.txt still counts as unchanged.
    if (!Exists(work / "src/a.txt")) MakeTree(work / "src", {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
    // The new text has 22 bytes where the copy has 4, so the files differ in size and the change
    // does not hang on the times being apart.
    testsupport::WriteFile(work / "src/sub/b.txt", "beta, and longer since");
    if (c.nJobType == JOB_SYNCHRONIZE) testsupport::WriteFile(work / "dest/extra.txt", "only here");
    const std::string log = ReadFile(home.logs() + "00000003.log");
    // Taken after the real run has stored its times and compared byte by byte below, so a change
    // to another field of the entry is caught as well.
    const JobListRecord before = *records.entry;
    const std::string programs = Exists(work / "programs") ? ReadFile(work / "programs") : "";

    ChangeRecorder recorder;
    testsupport::RecordingReceiver receiver;
    // Shares the entry, settings and items with the real run; only the file system in the services
    // is exchanged for the recorder.
    CJobRun plan(records.services.WithFiles(recorder), receiver, *records.entry, *records.settings, records.items,
                 *records.options, false);
    // Has to be set before Run, which would otherwise do the job's work against the recorder.
    plan.SetPlanOnly(true);
    EXPECT_EQ(plan.Run(), RunEnd::Success) << receiver.PaneText();

    EXPECT_EQ(recorder.changes, std::vector<std::string>{});
    EXPECT_EQ(ReadFile(home.logs() + "00000003.log"), log);
    EXPECT_EQ(std::memcmp(&before, records.entry.get(), sizeof before), 0) << "the entry's run times changed";
    EXPECT_EQ(Exists(work / "programs") ? ReadFile(work / "programs") : "", programs) << "a program was started";
    std::string planned;
    for (const auto& e : receiver.Entries()) {
      // A run that closes sends this notice for its entry; a plan stores nothing there and must
      // not send it.
      EXPECT_NE(e.notice.nCode, NOTICE_ENTRY);
      if (e.notice.nCode == NOTICE_PLAN) planned += e.notice.text;
    }
    // The expected lines may stand anywhere in the plan's text; their order is not checked.
    for (const std::string& line : c.planLines)
      EXPECT_NE(planned.find(Filled(line, work.path())), std::string::npos) << Filled(line, work.path()) << planned;
    if (c.nJobType == JOB_SYNCHRONIZE) {
      // Looking for the arrow too limits this to copy lines. Backups are left out, since they take
      // files whether or not these changed, as their expected lines for a.txt show.
      EXPECT_EQ(planned.find(work / "src/a.txt =>"), std::string::npos) << "an unchanged file is copied: " << planned;
    }
  }
}
