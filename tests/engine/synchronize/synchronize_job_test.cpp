/*
 * Builds two folder trees on disk, runs a synchronize job between them, and checks the end value,
 * the exact log, the text and status notices that reached the receiver, and the trees left behind.
 * The usual order is to make the trees, call Configure with direction, job options and folders,
 * and then RunJob. Faults and stops come from a HookedFileSystem, handed over with the shared
 * services through FilesInUse before the run. Log text accumulates from run to run, so the loops
 * that check it remove the file first, while Statuses shows the latest run alone.
 */
#include "engine/synchronize/synchronize_job.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sstream>

#include "engine/synchronize_test_fixture.h"

using namespace synctest;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::ReadTree;
using testsupport::Tree;

// A second folder that does not exist yet receives the whole tree, empty folders and hidden files
// included; a second run finds nothing to do and posts no progress.
TEST_F(SyncFixture, FirstToSecondCopiesTheWholeTreeThenNothing) {
  for (uint32_t level : {LOG_DETAILED, LOG_SUMMARY}) {
    SCOPED_TRACE(level);
    options->dwLogFlags = level;
    // Each round must start without a second folder and without a log, or the second level would
    // find the trees already alike and the log check would see both rounds.
    fs::remove_all(first);
    fs::remove_all(place / "two");
    fs::remove(LogPath());
    MakeTimedTree(first, {{".hidden", "h"}, {"a.txt", "A"}, {"sub/b.txt", "BB"}, {"sub/deep/c.txt", "CCC"}});
    fs::create_directories(first + "/empty");
    // Neither "two" nor "two/new" exists, so the run has to create the parents of the target as
    // well as the target itself.
    const std::string target = place / "two/new/mirror";
    Configure(SYNC_FIRST_TO_SECOND, 0, first + "/", target + "/");  // stored with trailing slashes

    EXPECT_EQ(RunJob(), RunEnd::Success);
    // The stored folder ends in a slash, yet the expected names hold a single one: the job must
    // join folder and file without doubling it.
    const std::string lines = Join({"   Copy/Update " + first + "/.hidden\n", "   Copy/Update " + first + "/a.txt\n",
                                    "   Copy/Update " + first + "/sub/b.txt\n",
                                    "   Copy/Update " + first + "/sub/deep/c.txt\n"});
    const std::string closing = "Files processed: 4\nFolders synchronized.\n" + kFinishedClean;
    // The level filters the log file alone: under LOG_SUMMARY the four names are missing here,
    // while the pane below still gets them. The log also ends with one more newline than the pane
    // text.
    EXPECT_EQ(Log(), Header() + (level == LOG_DETAILED ? lines : "") + closing + "\n");
    EXPECT_EQ(receiver->PaneText(), Header() + lines + closing);
    // Seven entries sorted: .hidden a.txt empty/ sub/ sub/b.txt sub/deep/ sub/deep/c.txt
    EXPECT_EQ(Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 14, 28, 71, 100, STATUS_SUCCESS, 100}));
    EXPECT_EQ(ReadTree(target), ReadTree(first));
    EXPECT_TRUE(IsFolderOnDisk(target + "/empty"));
    // The copy must carry the source's modification time. The second run compares times, so a copy
    // stamped with the current time would be copied again.
    EXPECT_EQ(MtimeSeconds(target + "/sub/deep/c.txt"), kTime);

    // The second run appends to the same log, so its part is cut out from the length the file had
    // before.
    const size_t before = Log().size();
    EXPECT_EQ(RunJob(), RunEnd::Success);
    EXPECT_EQ(Log().substr(before), Header() + "Files processed: 0\nFolders synchronized.\n" + kFinishedClean + "\n");
    // Percentages are posted for files that are handled, not for entries found alike, so an idle
    // run goes straight from running to success and the closing 100.
    EXPECT_EQ(Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, STATUS_SUCCESS, 100}));
  }
}

// The second folder is the source here. Extra files go even from a folder that the source lacks
// altogether, but the folders themselves stay, both the one emptied by the deletion and the one
// that was empty before.
TEST_F(SyncFixture, SecondToFirstDeletesExtraFilesButKeepsExtraFolders) {
  MakeTimedTree(second, {{"new.txt", "n"}, {"same.txt", "s"}});
  MakeTimedTree(first, {{"keep/x.txt", "orphan"}, {"old.txt", "o"}, {"same.txt", "s"}});
  fs::create_directories(first + "/emptyextra");
  Configure(SYNC_SECOND_TO_FIRST, JOBOPT_DELETE_ORPHANS);

  EXPECT_EQ(RunJob(), RunEnd::Success);
  // The deletions come after the copies and are set off by one blank line before the first of
  // them. They are not counted as processed: one copy and two deletions give "Files processed: 1".
  EXPECT_EQ(Log(), Header() + "   Copy/Update " + second + "/new.txt\n" +
                       "\n   Deleted " + first + "/keep/x.txt\n   Deleted " + first + "/old.txt\n" +
                       "Files processed: 1\nFolders synchronized.\n" + kFinishedClean + "\n");
  EXPECT_EQ(ReadTree(first), (Tree{{"new.txt", "n"}, {"same.txt", "s"}}));
  // The folders need checks of their own, because the comparison of trees above lists files and
  // would pass with or without them.
  EXPECT_TRUE(IsFolderOnDisk(first + "/keep"));
  EXPECT_TRUE(IsFolderOnDisk(first + "/emptyextra"));
  // The source has two entries and new.txt is the first, so its copy posts 1 * 100 / 2 = 50.
  // same.txt is skipped and the two deletions post nothing.
  EXPECT_EQ(Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 50, STATUS_SUCCESS, 100}));
}

// An extra file that cannot be deleted stays and is named with the reason: the folders are not in
// line, so the run has an error.
TEST_F(SyncFixture, AnExtraFileThatCannotBeDeletedIsReportedAndTheRunHasAnError) {
  MakeTimedTree(first, {{"same.txt", "s"}});
  MakeTimedTree(second, {{"extra.txt", "x"}, {"gone.txt", "g"}, {"same.txt", "s"}});
  Configure(SYNC_FIRST_TO_SECOND, JOBOPT_DELETE_ORPHANS);
  // This variable shares its name with the fs namespace. A name before "::" is looked up among
  // namespaces and types, so fs:: would still reach the namespace in this scope.
  HookedFileSystem fs;
  fs.failUnlink = FailFor(second + "/extra.txt", EBUSY);
  // Declared after the hooked file system it refers to, so it is destroyed first; the order of the
  // two declarations matters.
  testsupport::FilesInUse use(services, fs);

  EXPECT_EQ(RunJob(), RunEnd::Failed);
  // One failed deletion does not end the deletions: gone.txt comes after extra.txt and is still
  // removed. The blank line precedes the first line of the group, even when that line is an error.
  const std::string deletions = "\n** Cannot delete " + second + "/extra.txt \t **Reason:" + SystemErrorText(EBUSY) +
                                "\n   Deleted " + second + "/gone.txt\n";
  // The failed deletion alone makes the one error. The line "Files copied during synchronation" is
  // absent because nothing was copied; a failed run with copies has it.
  const std::string closing =
      "Files processed: 0\nFiles with errors: 1\n** Error: Folders NOT synchronized.\n" + kFinishedErrors;
  EXPECT_EQ(Log(), Header() + deletions + closing + "\n");
  EXPECT_EQ(receiver->PaneText(), Header() + deletions + closing);
  EXPECT_EQ(ReadTree(second), (Tree{{"extra.txt", "x"}, {"same.txt", "s"}}));
}

// Both ways: the newer file wins whichever side it is on; a file on one side only is copied once.
TEST_F(SyncFixture, BothWaysBringsEachNewerFileAcross) {
  options->dwLogFlags = LOG_SUMMARY;
  MakeTimedTree(first, {{"changed.txt", "old"}, {"onlyfirst.txt", "1"}, {"same.txt", "s"}});
  MakeTimedTree(second, {{"changed.txt", "newer!"}, {"onlysecond.txt", "2"}, {"same.txt", "s"}});
  // MakeTimedTree gives both sides the same time, so the second side's file is made newer by a
  // whole minute.
  SetMtime(second + "/changed.txt", kTime + 60);
  Configure(SYNC_BOTH, JOBOPT_DELETE_ORPHANS);  // has no effect both ways

  EXPECT_EQ(RunJob(), RunEnd::Success);
  // The count covers both passes: one file from the first pass and two from the second.
  EXPECT_EQ(Log(), Header() + "Files processed: 3\nFolders synchronized.\n" + kFinishedClean + "\n");
  EXPECT_EQ(receiver->PaneText(), Header() + "   Copy/Update " + first + "/onlyfirst.txt\n" + "   Copy/Update " +
                                      second + "/changed.txt\n" + "   Copy/Update " + second + "/onlysecond.txt\n" +
                                      "Files processed: 3\nFolders synchronized.\n" + kFinishedClean);
  // onlyfirst.txt reaches the second side in the first pass with its time kept, so the second pass
  // finds the two alike and does not send it back.
  const Tree expected{{"changed.txt", "newer!"}, {"onlyfirst.txt", "1"}, {"onlysecond.txt", "2"}, {"same.txt", "s"}};
  EXPECT_EQ(ReadTree(first), expected);
  EXPECT_EQ(ReadTree(second), expected);
  EXPECT_EQ(MtimeSeconds(first + "/changed.txt"), kTime + 60);
  // The first pass sees three entries and copies the second of them, 2 * 100 / 3 = 66. By then the
  // second side holds four, of which the first and third are copied back, giving 25 and 75. Each
  // pass posts its own success, and the closing 100 comes once.
  EXPECT_EQ(Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 66, STATUS_SUCCESS, 25, 75, STATUS_SUCCESS, 100}));
}

// Size and whole-second modification time decide; in one direction the source wins even when
// it is older, both ways only a source as new or newer is copied.
TEST_F(SyncFixture, CopyRuleComparesSizeAndWholeSeconds) {
  // "Source" is the first folder's file and "destination" the second's, also in both-ways cases,
  // where the second pass copies the other way.
  struct Case {
    const char* name;
    int mode;
    std::string source;
    int64_t sourceSec;
    long sourceNs;
    std::string destination;
    int64_t destinationSec;
    long destinationNs;
    std::string expected;  // the destination's content afterwards
  };
  // In the first case the times differ by almost 0.9 s within one second and the sizes match, so
  // "bbb" stays although the content differs. Both ways with sizes 4 and 3 in the same second, the
  // first pass copies "aaaa" over and the second finds the files alike. With a newer destination,
  // the first pass skips the file and the second brings "bbb" back.
  const Case cases[] = {
      {"same size, same second", SYNC_FIRST_TO_SECOND, "aaa", kTime, 100, "bbb", kTime, 900000000, "bbb"},
      {"older source over newer destination", SYNC_FIRST_TO_SECOND, "aaa", kTime, 0, "bbb", kTime + 1, 0, "aaa"},
      {"newer source", SYNC_FIRST_TO_SECOND, "aaa", kTime + 5, 0, "bbb", kTime, 0, "aaa"},
      {"other size, same time", SYNC_FIRST_TO_SECOND, "aaaa", kTime, 0, "bbb", kTime, 0, "aaaa"},
      {"both ways, same second, other size: first side wins", SYNC_BOTH, "aaaa", kTime, 0, "bbb", kTime, 0, "aaaa"},
      {"both ways, newer destination wins", SYNC_BOTH, "aaaa", kTime, 0, "bbb", kTime + 1, 0, "bbb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(first);
    fs::remove_all(second);
    MakeTimedTree(first, {{"f.txt", c.source}});
    MakeTimedTree(second, {{"f.txt", c.destination}});
    // The times are set last, since writing a file changes its modification time.
    SetMtime(first + "/f.txt", c.sourceSec, c.sourceNs);
    SetMtime(second + "/f.txt", c.destinationSec, c.destinationNs);
    Configure(c.mode);
    EXPECT_EQ(RunJob(), RunEnd::Success);
    EXPECT_EQ(ReadFile(second + "/f.txt"), c.expected);
    // Both ways must leave the two sides equal, so the first side is held to the same content.
    if (c.mode == SYNC_BOTH) {
      EXPECT_EQ(ReadFile(first + "/f.txt"), c.expected);
    }
  }
}

// A stop ends the pass after the current file: no deletion, and both ways the second pass finds
// nothing to do.
TEST_F(SyncFixture, StoppedRunEndsAfterTheCurrentFile) {
  HookedFileSystem hooked;
  // The request is raised right after a copy, so the run notices it only once a.txt is in place.
  hooked.afterCopy = [&] { SetStopRequested(*entry, true); };
  testsupport::FilesInUse override(services, hooked);
  for (int mode : {SYNC_FIRST_TO_SECOND, SYNC_BOTH}) {
    SCOPED_TRACE(mode);
    fs::remove_all(first);
    fs::remove_all(second);
    fs::remove(LogPath());
    MakeTimedTree(first, {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}});
    MakeTimedTree(second, {{"zz.txt", "orphan"}});
    Configure(mode, JOBOPT_DELETE_ORPHANS);

    EXPECT_EQ(RunJob(), RunEnd::Stopped);
    // The stopped run still counts its one copy and closes with the clean finish line. Both ways,
    // the second pass also starts, and reports that nothing matched, before the cancellation is
    // written.
    EXPECT_EQ(Log(), Header() + "   Copy/Update " + first + "/a.txt\n" +
                         (mode == SYNC_BOTH ? "No files matched the Folder/File list\n" : "") +
                         "Files processed: 1\n\nJob cancelled\n" + kFinishedClean + "\n");
    EXPECT_EQ(ReadTree(second), (Tree{{"a.txt", "A"}, {"zz.txt", "orphan"}}));
    // One of three files gives 33. The interrupted pass still posts success; STATUS_STOPPED then
    // ends the list, without the closing 100 of a full run.
    std::vector<intptr_t> expected{STATUS_RUNNING, 33, STATUS_SUCCESS};
    if (mode == SYNC_BOTH) expected.push_back(STATUS_NOFILES);
    expected.push_back(STATUS_STOPPED);
    EXPECT_EQ(Statuses(), expected);
    // The run must clear the request itself. Otherwise the next round would begin with a stop
    // already pending.
    EXPECT_FALSE(StopRequested(*entry));
  }
}

// Without a usable first folder nothing is done and the program after the job does not run.
TEST_F(SyncFixture, MissingFirstFolderEndsTheRunAtOnce) {
  const std::string marker = place / "after-ran";
  // Waiting for the program makes the marker check dependable: had touch been started, it would be
  // finished by the time RunJob returns.
  settings->dwActions = ACT_RUN_AFTER | ACT_WAIT_AFTER;
  SetFieldText(settings->szProgramAfter, "/bin/touch " + marker);
  MakeTimedTree(second, {{"keep.txt", "k"}});
  // The first folder is the destination here, yet it is not created when missing, unlike a missing
  // second folder. An empty or relative name ends the run in the same way.
  for (const std::string& stored : {place / "missing", std::string(), std::string("relative/one")}) {
    SCOPED_TRACE(stored);
    fs::remove(LogPath());
    Configure(SYNC_SECOND_TO_FIRST, JOBOPT_DELETE_ORPHANS, stored, second);
    EXPECT_EQ(RunJob(), RunEnd::Failed);
    EXPECT_EQ(Log(), Header() + "** Error: Cannot access folder : " + stored + "\n" +
                         "Files processed: 0\nFiles with errors: 1\n** Error: Folders NOT synchronized.\n" +
                         kFinishedErrors + "\n");
    // The 100 comes before STATUS_FAILED in this early end. Runs that fail during or after the
    // passes post the two the other way round.
    EXPECT_EQ(Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 100, STATUS_FAILED}));
    EXPECT_FALSE(Exists(marker));
  }
}

TEST_F(SyncFixture, ProgramsRunBeforeAndAfterThePasses) {
  fs::create_directories(first);
  // Quoting the script keeps it one argument of sh -c, so the redirection is done by that shell.
  const std::string before = "/bin/sh -c " + testsupport::ShellQuote("echo made > " + first + "/made.txt");
  // The wait before the passes is essential: made.txt must exist when the source is listed, or
  // there would be nothing to copy.
  settings->dwActions = ACT_RUN_BEFORE | ACT_WAIT_BEFORE | ACT_RUN_AFTER;
  SetFieldText(settings->szProgramBefore, before);
  SetFieldText(settings->szProgramAfter, "/bin/true");

  EXPECT_EQ(RunJob(), RunEnd::Success);
  // The program lines go to the log and not to the pane. The [POST] line stands before the file
  // count, so the program after the job is handled before the closing text is written.
  EXPECT_EQ(Log(), Header() + "[PRE] Application " + before + " terminated at 05/17/2026 02:30 PM\n" +
                       "   Copy/Update " + first + "/made.txt\n" +
                       "[POST] Application /bin/true terminated at 05/17/2026 02:30 PM\n" +
                       "Files processed: 1\nFolders synchronized.\n" + kFinishedClean + "\n");
  EXPECT_EQ(receiver->PaneText(), Header() + "   Copy/Update " + first + "/made.txt\n" +
                                      "Files processed: 1\nFolders synchronized.\n" + kFinishedClean);
  EXPECT_EQ(ReadTree(second), (Tree{{"made.txt", "made\n"}}));
}

// An empty source looks like an unmounted disk: the pass says so and deletes nothing.
TEST_F(SyncFixture, EmptySourceDeletesNothing) {
  const std::string none = "No files matched the Folder/File list\n";
  // nothingLines is the number of passes with an empty source: one in a single direction, two both
  // ways when both folders are empty.
  struct Case {
    int mode;
    bool secondExists;
    int nothingLines;
    Tree firstTree, secondTree;
  };
  // The third case has no second folder at all. As a source it counts as empty rather than
  // inaccessible, so the run succeeds and mirror.txt stays despite the delete option.
  const Case cases[] = {
      {SYNC_FIRST_TO_SECOND, true, 1, {}, {{"mirror.txt", "m"}, {"sub/x.txt", "x"}}},
      {SYNC_SECOND_TO_FIRST, true, 1, {{"mirror.txt", "m"}}, {}},
      {SYNC_SECOND_TO_FIRST, false, 1, {{"mirror.txt", "m"}}, {}},
      {SYNC_BOTH, true, 2, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove_all(first);
    fs::remove_all(second);
    fs::remove(LogPath());
    MakeTimedTree(first, c.firstTree);
    if (c.secondExists) MakeTimedTree(second, c.secondTree);
    Configure(c.mode, JOBOPT_DELETE_ORPHANS);

    EXPECT_EQ(RunJob(), RunEnd::Success);
    std::string nothing;
    for (int i = 0; i < c.nothingLines; ++i) nothing += none;
    EXPECT_EQ(Log(), Header() + nothing + "Files processed: 0\nFolders synchronized.\n" + kFinishedClean + "\n");
    EXPECT_EQ(ReadTree(first), c.firstTree);
    if (c.secondExists) {
      EXPECT_EQ(ReadTree(second), c.secondTree);
    }
    std::vector<intptr_t> statuses = Statuses();
    // Each pass that finds nothing posts its own notice, matching the log lines one for one.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), STATUS_NOFILES), c.nothingLines);
  }
}

// Failed copies (a new file and an overwrite) are named only under Detailed, leave the
// destination as it was, and make the run one with errors.
TEST_F(SyncFixture, FailedCopiesAreErrorsAtEitherLevel) {
  HookedFileSystem hooked;
  // Returning true with err set makes that copy fail; returning false lets it go ahead, which is
  // how c.txt still gets across.
  hooked.failCopy = [&](const std::string& source, int& err) {
    if (source != first + "/a.txt" && source != first + "/b.txt") return false;
    err = EACCES;
    return true;
  };
  testsupport::FilesInUse override(services, hooked);
  for (uint32_t level : {LOG_DETAILED, LOG_SUMMARY}) {
    SCOPED_TRACE(level);
    options->dwLogFlags = level;
    fs::remove_all(second);
    fs::remove(LogPath());
    // Configure is not called in this test, so the run depends on the fixture's own setup; the
    // results below are those of a single pass from first to second.
    MakeTimedTree(first, {{"a.txt", "A"}, {"b.txt", "B2"}, {"c.txt", "C"}});
    MakeTimedTree(second, {{"b.txt", "old"}});

    EXPECT_EQ(RunJob(), RunEnd::Failed);
    const std::string lines = "** Cannot copy " + first + "/a.txt\n" + "** Cannot copy " + first + "/b.txt\n" +
                              "   Copy/Update " + first + "/c.txt\n";
    // A failed run that did copy something adds the line with the number of copies. The odd
    // spelling is part of the text compared and has to match the job's output exactly.
    const std::string closing =
        "Files processed: 1\nFiles with errors: 2\n** Error: Folders NOT synchronized.\n"
        "Files copied during synchronation : 1\n" +
        kFinishedErrors;
    EXPECT_EQ(Log(), Header() + (level == LOG_DETAILED ? lines : "") + closing + "\n");
    EXPECT_EQ(receiver->PaneText(), Header() + lines + closing);
    // Failed files move the progress on as well: three files give 33, 66 and 100 although only the
    // third was copied.
    EXPECT_EQ(Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 33, 66, 100, STATUS_FAILED, 100}));
    EXPECT_EQ(ReadTree(second), (Tree{{"b.txt", "old"}, {"c.txt", "C"}}));  // no half-written file either
  }
}

// Folders that cannot be created or read are errors of the run; a folder that names no place
// (empty or relative) is never used as the root or the current folder.
TEST_F(SyncFixture, FolderErrors) {
  HookedFileSystem hooked;
  testsupport::FilesInUse override(services, hooked);
  // The probe lies in the first folder so that an empty second folder mistaken for the root would
  // leave a file of this name directly under "/".
  const std::string probe = "ostrana-sync-probe.txt";
  struct Case {
    const char* name;
    int mode;
    std::string storedSecond;
    // Installs the fault of the one case. It runs after the trees are made, so that it hits the
    // job and not the preparation.
    std::function<void()> breakIt;
    std::string lines;  // after the header
    std::string closing;
  };
  const std::string errorsClosing0 = "Files processed: 0\nFiles with errors: 1\n** Error: Folders NOT synchronized.\n";
  // In the first case the folder error and two failed copies make three errors. An unreadable
  // sub-folder counts once, its file is neither named nor counted, and the rest is still copied.
  // An empty or relative second folder gives one error and no attempt at a copy.
  const Case cases[] = {
      {"second folder cannot be created", SYNC_FIRST_TO_SECOND, second,
       [&] { hooked.failMakeFolder = FailFor(second, EACCES); },
       "** Error: Cannot access folder : " + second + "\n" + "** Cannot copy " + first + "/" + probe + "\n" +
           "** Cannot copy " + first + "/sub/x.txt\n",
       "Files processed: 0\nFiles with errors: 3\n** Error: Folders NOT synchronized.\n"},
      {"sub-folder of the source cannot be read", SYNC_FIRST_TO_SECOND, second,
       [&] { hooked.failList = FailFor(first + "/sub", EACCES); },
       "** Error: Cannot access folder : " + first + "/sub\n" + "   Copy/Update " + first + "/" + probe + "\n",
       "Files processed: 1\nFiles with errors: 1\n** Error: Folders NOT synchronized.\n"
       "Files copied during synchronation : 1\n"},
      {"empty second folder as destination", SYNC_FIRST_TO_SECOND, "", [] {},
       "** Error: Cannot access folder : \n", errorsClosing0},
      {"empty second folder as source", SYNC_SECOND_TO_FIRST, "", [] {}, "** Error: Cannot access folder : \n",
       errorsClosing0},
      {"relative second folder", SYNC_FIRST_TO_SECOND, "relative/two", [] {},
       "** Error: Cannot access folder : relative/two\n", errorsClosing0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hooked object is shared by all cases, so the previous fault is taken out before the next
    // tree is built.
    hooked.failList = nullptr;
    hooked.failMakeFolder = nullptr;
    fs::remove_all(first);
    fs::remove_all(second);
    fs::remove(LogPath());
    MakeTimedTree(first, {{probe, "p"}, {"sub/x.txt", "x"}});
    Configure(c.mode, JOBOPT_DELETE_ORPHANS, first, c.storedSecond);
    c.breakIt();

    EXPECT_EQ(RunJob(), RunEnd::Failed);
    EXPECT_EQ(Log(), Header() + c.lines + c.closing + kFinishedErrors + "\n");
    // Deletion is on in every case, including the one where the unusable folder is the source: an
    // unusable source must not make the first side's files look like extras.
    EXPECT_EQ(ReadTree(first), (Tree{{probe, "p"}, {"sub/x.txt", "x"}}));
    EXPECT_FALSE(Exists("/" + probe));
    EXPECT_FALSE(Exists("relative/two"));
  }
}

// The counterpart of a destination file is looked up by its exact name (names may hold * ? [),
// and a counterpart that cannot be read is not taken for a missing one.
TEST_F(SyncFixture, OrphansAreFoundByExactNameOnly) {
  // Taken as patterns, f*.txt and f?.txt would match fa.txt and wrongly be kept, while b[1].txt
  // would match b1.txt instead of itself and wrongly be deleted.
  MakeTimedTree(first, {{"fa.txt", "a"}, {"b[1].txt", "b"}, {"keep.txt", "k"}});
  MakeTimedTree(second, {{"fa.txt", "a"}, {"b[1].txt", "b"}, {"keep.txt", "k"}, {"f*.txt", "o1"},
                         {"f?.txt", "o2"}, {"b[12].txt", "o3"}, {"unread.txt", "u"}});
  HookedFileSystem hooked;
  // The first folder has no unread.txt, but the lookup answers EACCES rather than "not found". The
  // job then keeps the second side's file, and this alone does not count as an error.
  hooked.failAttributes = FailFor(first + "/unread.txt", EACCES);
  testsupport::FilesInUse override(services, hooked);
  Configure(SYNC_FIRST_TO_SECOND, JOBOPT_DELETE_ORPHANS);

  EXPECT_EQ(RunJob(), RunEnd::Success);
  // Deletions follow byte order: "b" before "f", and "*" before "?".
  EXPECT_EQ(Log(), Header() + "\n   Deleted " + second + "/b[12].txt\n   Deleted " + second + "/f*.txt\n" +
                       "   Deleted " + second + "/f?.txt\n" + "Files processed: 0\nFolders synchronized.\n" +
                       kFinishedClean + "\n");
  EXPECT_EQ(ReadTree(second), (Tree{{"fa.txt", "a"}, {"b[1].txt", "b"}, {"keep.txt", "k"}, {"unread.txt", "u"}}));
}

// Links to files are copied as files; links to folders are neither followed in the source nor
// in the destination (nothing outside the two trees is read or deleted); FIFOs are left out.
TEST_F(SyncFixture, LinksAndSpecialFiles) {
  MakeTimedTree(first, {{"real/f.txt", "F"}});
  MakeTimedTree(place / "outside", {{"secret.txt", "s"}});
  MakeTimedTree(place / "elsewhere", {{"o.txt", "o"}});
  fs::create_symlink(place / "outside", first + "/linkdir");
  fs::create_symlink(first + "/real/f.txt", first + "/linkfile");
  // Opening a FIFO for reading waits for a writer, so a job that tried to copy this one could hang
  // the test.
  ASSERT_EQ(mkfifo((first + "/pipe").c_str(), 0600), 0);
  fs::create_directories(second);
  // dlink has no counterpart in the first folder. A deletion pass that went through it would treat
  // o.txt as an extra file and remove it outside the tree.
  fs::create_symlink(place / "elsewhere", second + "/dlink");
  Configure(SYNC_FIRST_TO_SECOND, JOBOPT_DELETE_ORPHANS);

  EXPECT_EQ(RunJob(), RunEnd::Success);
  EXPECT_EQ(Log(), Header() + "   Copy/Update " + first + "/linkfile\n" + "   Copy/Update " + first +
                       "/real/f.txt\n" + "Files processed: 2\nFolders synchronized.\n" + kFinishedClean + "\n");
  EXPECT_EQ(ReadTree(second), (Tree{{"linkfile", "F"}, {"real/f.txt", "F"}}));
  // The copy has to be a regular file with the content of the link's target, not another link.
  EXPECT_FALSE(fs::is_symlink(second + "/linkfile"));
  // symlink_status looks at the entry itself, so even a dangling link left here would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(second + "/linkdir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(second + "/pipe")));
  EXPECT_EQ(ReadTree(place / "elsewhere"), (Tree{{"o.txt", "o"}}));
}

// An independent check: after a one-way run with deletion, diff and rsync find the two trees equal.
TEST_F(SyncFixture, OneWayResultAgreesWithDiffAndRsync) {
  if (!testsupport::HaveProgram("rsync") || !testsupport::HaveProgram("diff")) GTEST_SKIP() << "rsync or diff missing";
  std::string big(300000, '\0');
  // The bytes repeat every 251 positions (0, 131, 11, ...), a length that does not divide the
  // usual power-of-two buffer sizes, so a block written at the wrong place changes the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  MakeTimedTree(first, {{"plain.txt", "plain"},
                        {"with space.txt", "space"},
                        {"star*name?.txt", "wild"},
                        {"br[a]ck.txt", "bracket"},
                        {"ünïcødé/ß.txt", "utf8"},
                        {".hidden/.dot", "dot"},
                        {"empty.bin", ""},
                        {"big.bin", big},
                        {"a/b/c/d/e.txt", "deep"},
                        {"stale.txt", "new1"},
                        {"resized.txt", "longer now"}});
  fs::create_directories(first + "/void/inner");
  // rsync -a compares permissions too, so an unusual mode checks that the copy carries it over.
  fs::permissions(first + "/plain.txt", fs::perms(0750));
  MakeTimedTree(second, {{"stale.txt", "old1"},
                         {"resized.txt", "short"},
                         {"star*.txt", "orphan"},
                         {"br[ab]ck.txt", "orphan"},
                         {"a/b/orphan.txt", "orphan"},
                         {"big.bin", "x"}});
  // "new1" and "old1" have the same size, so the time an hour earlier is all that tells the job to
  // replace this file.
  SetMtime(second + "/stale.txt", kTime - 3600);
  Configure(SYNC_FIRST_TO_SECOND, JOBOPT_DELETE_ORPHANS);

  EXPECT_EQ(RunJob(), RunEnd::Success);
  std::string output;
  // diff exits with 0 only when it finds no difference, and -r also names entries present on one
  // side alone, including empty folders.
  EXPECT_EQ(testsupport::RunCommand("diff -r " + testsupport::ShellQuote(first) + " " +
                                        testsupport::ShellQuote(second),
                                    &output),
            0)
      << output;
  EXPECT_EQ(output, "");
  // The slash after the first folder makes rsync compare its contents with the second; without it,
  // rsync would look for a folder of that name inside the second.
  ASSERT_EQ(testsupport::RunCommand("rsync -a --dry-run --itemize-changes --delete " +
                                        testsupport::ShellQuote(first + "/") + " " +
                                        testsupport::ShellQuote(second + "/"),
                                    &output),
            0)
      << output;
  // Folder times may differ (creating files changes them); no file may be left to send or delete.
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const bool folderLine = line.size() > 1 && line[1] == 'd';
    const bool folderDeletion = line.rfind("*deleting", 0) == 0 && line.back() == '/';
    EXPECT_TRUE(folderLine || folderDeletion) << line;
  }
}

// A direction the job does not know fails the run openly instead of reporting a synchronization.
TEST_F(SyncFixture, UnknownDirectionFailsTheRun) {
  MakeTimedTree(first, {{"a.txt", "A"}});
  Configure(5, JOBOPT_DELETE_ORPHANS);
  EXPECT_EQ(RunJob(), RunEnd::Failed);
  // The unknown value counts as one error and is named in the log. The finish line is written out
  // here instead of taken from kFinishedErrors, which pins its exact wording.
  EXPECT_EQ(Log(), Header() +
                       "** Error : Unknown synchronize direction 5\n"
                       "Files processed: 0\n"
                       "Files with errors: 1\n"
                       "** Error: Folders NOT synchronized.\n"
                       "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
  // No pass starts, so even the second folder, which a copy to it would create, must not appear.
  EXPECT_FALSE(Exists(second));
  EXPECT_EQ(Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, STATUS_FAILED, 100}));
}
