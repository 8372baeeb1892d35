/*
 * Runs whole backup jobs on a small source tree and checks what they leave behind: log, pane,
 * statuses, index, archives or copies, and the sources themselves. A test sets mode and options
 * with UseMode, calls RunBackup and compares the outcome with text built by the helpers here.
 * Failures enter at two points: a HookedZipIo handed to RunBackup intercepts opens and renames,
 * and a file system installed through FilesInUse refuses copies, deletions or the index. Settings,
 * items and archive attributes carry over between the runs of a test, so their order matters.
 */
#include "engine/backup/backup_job.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "engine/backup_test_fixture.h"
#include "platform/zip/zip_test_tools.h"
#include "store/run_state.h"

using namespace backuptest;
using testsupport::Exists;
using testsupport::ReadTree;
using testsupport::ShellQuote;

namespace {

// The names sort as a.txt, b.txt, sub/c.txt, which is the order the expected logs and indexes rely
// on. With three files the progress steps are 33, 66 and 100.
const Tree kTree = {{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}, {"sub/c.txt", std::string(200000, 'c')}};
// The log ends each run with an empty line; the pane text has one line end less, so tests of the
// pane spell their ending out.
const std::string kClosingClean = "Files processed: 3\nJob finished at 05/17/2026 02:30 PM without errors\n\n";

struct ModeCase {
  int32_t mode;
  const char* name;
};
const ModeCase kModes[] = {{BACKUP_MODE_COPY, "copy"}, {BACKUP_MODE_SINGLE_ZIP, "single zip"},
                           {BACKUP_MODE_ZIP_PER_FILE, "zip per file"}};

struct BackupJobTest : BackupFixture {
  BackupJobTest() {
    testsupport::MakeTree(src, kTree);
    // Whole seconds, so that times restored from a ZIP entry compare exactly.
    SetMtime(src + "/a.txt", 1700000000);
    // The three times differ, so a time stored with the wrong file would show.
    SetMtime(src + "/b.txt", 1700000100);
    SetMtime(src + "/sub/c.txt", 1700000200);
    IncludeTree(src);
  }

  // The detail lines of the three files.
  std::string Details(const std::string& label) const {
    // Lists the files in the order in which the job takes them, so the result can be compared with
    // the log as one block.
    return label + src + "/a.txt\n" + label + src + "/b.txt\n" + label + src + "/sub/c.txt\n";
  }
  // The start of a saved file's detail line in `mode`.
  static std::string Label(int32_t mode) { return mode == BACKUP_MODE_COPY ? "   Copy " : "   Compress "; }
  // The line that names the backup in `mode`.
  std::string Where(int32_t mode) const {
    // A single archive is named as a file, while the other two modes name the folder that their
    // copies or archives go into.
    return mode == BACKUP_MODE_SINGLE_ZIP ? "Backup File : " + Archive() + "\n" : "Backup Folder : " + Base() + "\n";
  }
  // kTree alone in the sources, no backup, an empty log.
  void StartOver() {
    // Rebuilds the tree for tests that delete their sources in each mode. The files get new times,
    // not the whole seconds set in the constructor, so tests that compare times do not use this.
    std::filesystem::remove_all(src);
    std::filesystem::remove_all(dest);
    testsupport::MakeTree(src, kTree);
    ClearLog();
  }

  // Every tool's verdict on the backup of `files` (relative to src) in the job's mode.
  void ExpectArchivesHold(const std::vector<std::string>& files, const std::string& password = "") {
    // The mode is read from the settings, so this must run before the next UseMode. The manifest
    // points at the files in src, which therefore must still exist and be unchanged: a test that
    // deletes its sources needs its own copies.
    if (settings->nMode == BACKUP_MODE_SINGLE_ZIP) {
      ziptest::Manifest manifest;
      for (const std::string& f : files) manifest.emplace_back("src/" + f, src + "/" + f);
      EXPECT_EQ(ziptest::UnzipTest(Archive(), password), "");
      EXPECT_EQ(ziptest::SevenZipTest(Archive(), password), "");
      EXPECT_EQ(ziptest::PythonCheck(Archive(), manifest, password), "");
      return;
    }
    for (const std::string& f : files) {
      SCOPED_TRACE(f);
      // Without a slash rfind gives npos, and npos + 1 is 0, so "a.txt" is taken whole;
      // "sub/c.txt" gives "c.txt". The entry in such an archive has the bare name, without its
      // folder.
      const std::string name = f.substr(f.rfind('/') + 1);
      // The last dot becomes an underscore: "sub/c.txt" is expected in Base()/src/sub/c_txt.zip.
      // The name must contain a dot for this to work.
      const std::string archive = Base() + "/src/" + f.substr(0, f.rfind('.')) + "_" + f.substr(f.rfind('.') + 1) + ".zip";
      EXPECT_EQ(ziptest::UnzipTest(archive, password), "");
      EXPECT_EQ(ziptest::SevenZipTest(archive, password), "");
      EXPECT_EQ(ziptest::PythonCheck(archive, {{name, src + "/" + f}}, password), "");
    }
  }
};

// The index of the three files for a compressed mode.
std::string IndexOf(const std::string& src, int32_t mode, uint32_t options) {
  // The first line carries the mode, the time and the job's option bits as decimal numbers; one
  // line per file follows, with the source path and its place in the backup.
  std::string text = "1|7|" + std::to_string(mode) + "|05/17/2026 02:30 PM|" + std::to_string(options) + "\n";
  for (const char* f : {"a.txt", "b.txt", "sub/c.txt"}) {
    std::string location = std::string("src/") + f;
    // In this mode the place is the file's own archive, so "src/a.txt" becomes "src/a_txt.zip".
    // The fixed "_txt" is enough because the three files share that extension.
    if (mode == BACKUP_MODE_ZIP_PER_FILE) location = location.substr(0, location.rfind('.')) + "_txt.zip";
    text += src + "/" + f + "|" + location + "\n";
  }
  return text;
}

}  // namespace

// The log level governs the log file alone: the pane is expected to show the detail lines at both
// levels. Log, pane and index are compared whole, so a line too many fails as surely as a missing
// one.
TEST_F(BackupJobTest, WholeLogIndexAndStatusesOfEachModeAtEachLevel) {
  for (const ModeCase& m : kModes) {
    for (uint32_t level : {LOG_DETAILED, LOG_SUMMARY}) {
      SCOPED_TRACE(std::string(m.name) + (level == LOG_DETAILED ? " detailed" : " summary"));
      // Starting without a destination makes the later checks conclusive: an index or temporary
      // file found there can only come from this run.
      std::filesystem::remove_all(dest);
      ClearLog();
      options->dwLogFlags = level;
      UseMode(m.mode);
      EXPECT_EQ(RunBackup(), RunEnd::Success);

      const std::string where = m.mode == BACKUP_MODE_SINGLE_ZIP ? "Backup File : " + Archive() + "\n"
                                                                  : "Backup Folder : " + Base() + "\n";
      const std::string details = Details(m.mode == BACKUP_MODE_COPY ? "   Copy " : "   Compress ");
      EXPECT_EQ(Log(), kHeader + where + (level == LOG_DETAILED ? details : "") + kClosingClean);
      EXPECT_EQ(receiver->PaneText(), kHeader + where + details +
                                          "Files processed: 3\nJob finished at 05/17/2026 02:30 PM without errors\n");
      // One percentage follows each file, rounded down: 1 of 3 is 33 and 2 of 3 is 66. The final
      // status is followed by one more 100.
      EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 33, 66, 100, STATUS_SUCCESS, 100}));
      if (m.mode == BACKUP_MODE_COPY) {
        EXPECT_FALSE(Exists(Index()));
      } else {
        EXPECT_EQ(ReadFile(Index()), IndexOf(src, m.mode, 0));
      }
      EXPECT_EQ(TemporaryFilesIn(dest), std::vector<std::string>{});
    }
  }
}

TEST_F(BackupJobTest, SavedFilesReadBackWholeWithTheirTimesInEveryModeWithAndWithoutPassword) {
  const std::vector<std::string> files = {"a.txt", "b.txt", "sub/c.txt"};
  for (const ModeCase& m : kModes) {
    for (const std::string password : {"", "s3cret pass"}) {
      // A copy produces no archive to encrypt, so it has no password pass.
      if (m.mode == BACKUP_MODE_COPY && !password.empty()) continue;
      SCOPED_TRACE(std::string(m.name) + " password '" + password + "'");
      // Done once per password and not per level, so the second to fourth level each replace the
      // backup of the level before.
      std::filesystem::remove_all(dest);
      for (int level = 0; level < 4; ++level) {  // High, Normal, Fast, None
        SCOPED_TRACE(level);
        settings->nCompressionLevel = level;
        UseMode(m.mode, password.empty() ? 0 : JOBOPT_PASSWORD, password);
        ASSERT_EQ(RunBackup(), RunEnd::Success) << Log();
        if (m.mode == BACKUP_MODE_COPY) {
          EXPECT_EQ(ReadTree(Base() + "/src"), kTree);
          for (const std::string& f : files) EXPECT_EQ(MtimeNs(Base() + "/src/" + f), MtimeNs(src + "/" + f)) << f;
        } else {
          ExpectArchivesHold(files, password);
        }
      }
      // This runs after the loop over the levels, so the archive extracted is the one from the
      // last level.
      if (m.mode == BACKUP_MODE_SINGLE_ZIP) {
        // What unzip extracts is the tree as it was, with its times.
        TempDir out;
        std::string output;
        // Quoting keeps the space in the password inside one argument. Standard input is
        // /dev/null, so a question from the tool cannot leave the test waiting there.
        ASSERT_EQ(testsupport::RunCommand("unzip -q " + (password.empty() ? "" : "-P " + ShellQuote(password) + " ") +
                                              ShellQuote(Archive()) + " -d " + ShellQuote(out.path()) + " </dev/null",
                                          &output),
                  0)
            << output;
        EXPECT_EQ(ReadTree(out / "src"), kTree);
        for (const std::string& f : files) EXPECT_EQ(MtimeNs(out / ("src/" + f)), MtimeNs(src + "/" + f)) << f;
      }
      // The option bits end the first line of the index, which is how the index shows that a
      // password is needed. The password itself must appear neither there nor in the log.
      if (!password.empty()) {
        EXPECT_NE(ReadFile(Index()).find("|" + std::to_string(JOBOPT_PASSWORD) + "\n"), std::string::npos);
        EXPECT_EQ(ReadFile(Index()).find(password), std::string::npos);
        EXPECT_EQ(Log().find(password), std::string::npos);
      }
    }
  }
}

// The steps form one chain: each starts with the archive attributes that the step before left, so
// reordering or inserting one changes what the later ones must save. A full or incremental run
// clears the attribute of what it saves unless told to keep it, and writing to a file sets it
// again.
TEST_F(BackupJobTest, FullDifferentialAndIncrementalTakeWhatTheArchiveAttributeSays) {
  struct Step {
    int32_t type;
    uint32_t options;
    std::function<void()> change;  // made before the run
    // An empty tree stands for a run that finds nothing to do, which is expected to end as
    // NoFiles.
    Tree saved;                    // what the run puts in its backup folder (below src/)
  };
  const std::string b2 = "bravo, changed\n";
  const std::string a2 = "alpha, changed\n";
  // Followed for b.txt: the full run clears its attribute, the change sets it, both differential
  // runs save it and leave it set, the first incremental saves and clears it, and the second finds
  // nothing. The last full run takes all three files although no attribute is set by then.
  const Step steps[] = {
      {BACKUP_FULL, 0, [] {}, kTree},
      {BACKUP_DIFFERENTIAL, 0, [&] { WriteFile(src + "/b.txt", b2); }, {{"b.txt", b2}}},
      {BACKUP_DIFFERENTIAL, 0, [] {}, {{"b.txt", b2}}},  // a differential leaves the attribute set
      {BACKUP_INCREMENTAL, 0, [] {}, {{"b.txt", b2}}},
      {BACKUP_INCREMENTAL, 0, [] {}, {}},                // nothing changed since
      {BACKUP_INCREMENTAL, JOBOPT_KEEP_ARCHIVE_BIT, [&] { WriteFile(src + "/a.txt", a2); }, {{"a.txt", a2}}},
      {BACKUP_INCREMENTAL, 0, [] {}, {{"a.txt", a2}}},   // the kept attribute brings it again
      {BACKUP_INCREMENTAL, 0, [] {}, {}},
      {BACKUP_FULL, JOBOPT_KEEP_ARCHIVE_BIT, [] {}, {{"a.txt", a2}, {"b.txt", b2}, {"sub/c.txt", kTree.at("sub/c.txt")}}},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(n));
    step.change();
    const std::string name = "run" + std::to_string(n++);
    // A folder of its own for each run, since copies from earlier steps in a shared folder would
    // hide what this one saved.
    SetFieldText(settings->szFileName, name);
    settings->nBackupType = step.type;
    UseMode(BACKUP_MODE_COPY, step.options);
    const RunEnd end = RunBackup();
    if (step.saved.empty()) {
      EXPECT_EQ(end, RunEnd::NoFiles);
      EXPECT_NE(Log().rfind("No files matched the Folder/File list\n"), std::string::npos);
      // A run without files must not even create its backup folder.
      EXPECT_FALSE(Exists(dest + "/" + name));
    } else {
      EXPECT_EQ(end, RunEnd::Success);
      EXPECT_EQ(ReadTree(dest + "/" + name + "/src"), step.saved);
    }
  }
}

// The attributes must be cleared after a single archive is complete, just as after copies. If they
// were not, the second run would also take a.txt and b.txt, and the exact index text would show
// it.
TEST_F(BackupJobTest, IncrementalAfterASingleArchiveTakesOnlyTheChangedFile) {
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  WriteFile(src + "/sub/c.txt", "charlie, changed\n");
  settings->nBackupType = BACKUP_INCREMENTAL;
  // A new name keeps the incremental archive beside the full one instead of replacing it.
  SetFieldText(settings->szFileName, "Inc");
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  EXPECT_EQ(ziptest::PythonCheck(dest + "/Inc.zip", {{"src/sub/c.txt", src + "/sub/c.txt"}}), "");
  EXPECT_EQ(ReadFile(dest + "/Inc.oix"), "1|7|1|05/17/2026 02:30 PM|0\n" + src + "/sub/c.txt|src/sub/c.txt\n");
}

TEST_F(BackupJobTest, AFileThatCannotBeReadIsReportedSkippedAndKeptWhileTheOthersAreSavedAndMoved) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    StartOver();
    UseMode(m.mode, JOBOPT_DELETE_SOURCE);
    const std::string failing = src + "/b.txt";
    // The same failure is set up twice because the modes read their sources by different routes: a
    // copy goes through this file system, an archive opens its source through the HookedZipIo
    // below.
    FailingCopyFileSystem fs(failing, EACCES);
    // Declared after fs and so destroyed before it: the replacement ends while the file system it
    // was given still exists.
    testsupport::FilesInUse fsOverride(services, fs);
    HookedZipIo io;
    // Returning true lets the open go ahead; returning false makes it fail with the error number
    // put in err, whose text becomes the reason in the log.
    io.beforeOpen = [&](const std::string& path, int& err) {
      if (path != failing) return true;
      err = EACCES;
      return false;
    };
    EXPECT_EQ(RunBackup(io), RunEnd::Failed);

    // The target in the error line is a full path for a copy, but src/b.txt in both archive modes:
    // even with an archive per file, the log does not name b_txt.zip here.
    const std::string destination = m.mode == BACKUP_MODE_COPY ? Base() + "/src/b.txt" : "src/b.txt";
    const std::string label = Label(m.mode);
    const std::string where = Where(m.mode);
    EXPECT_EQ(Log(), kHeader + where + label + src + "/a.txt\n" + "** Cannot copy " + failing + " ==> " + destination +
                         " \t **Reason:Permission denied\n" + label + src + "/sub/c.txt\n" +
                         "Files processed: 2\nFiles with errors: 1\n"
                         "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
    // The failed file still moves the progress on to 66, as the percentage counts files dealt with
    // and not files saved.
    EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 33, 66, 100, STATUS_FAILED, 100}));
    // The failed file stays; the saved ones were moved into the backup.
    EXPECT_EQ(ReadTree(src), (Tree{{"b.txt", kTree.at("b.txt")}}));
    if (m.mode == BACKUP_MODE_COPY) {
      EXPECT_EQ(ReadTree(Base() + "/src"), (Tree{{"a.txt", kTree.at("a.txt")}, {"sub/c.txt", kTree.at("sub/c.txt")}}));
    } else {
      const std::string tail = m.mode == BACKUP_MODE_SINGLE_ZIP ? "src/a.txt\n" : "src/a_txt.zip\n";
      const std::string tail2 = m.mode == BACKUP_MODE_SINGLE_ZIP ? "src/sub/c.txt\n" : "src/sub/c_txt.zip\n";
      // The option field is 1 here because the job deletes its sources. b.txt has no line, so the
      // index does not promise a file that cannot be restored.
      EXPECT_EQ(ReadFile(Index()), "1|7|" + std::to_string(m.mode) + "|05/17/2026 02:30 PM|1\n" + src + "/a.txt|" +
                                       tail + src + "/sub/c.txt|" + tail2);
      EXPECT_FALSE(Exists(Base() + "/src/b_txt.zip"));
    }
  }
}

// A saved source whose deletion fails is kept, named with the reason and counted: the run has an
// error, while every file is in the backup.
TEST_F(BackupJobTest, ASourceThatCannotBeDeletedIsKeptAndReported) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    StartOver();
    UseMode(m.mode, JOBOPT_DELETE_SOURCE);
    const std::string kept = src + "/b.txt";
    // Only the deletion of b.txt is refused; reading it works, so it is saved normally and the
    // trouble starts afterwards.
    FailingUnlinkFileSystem fs(kept, EBUSY);
    testsupport::FilesInUse fsOverride(services, fs);
    EXPECT_EQ(RunBackup(), RunEnd::Failed);

    const std::string label = Label(m.mode);
    const std::string keptLine =
        "** Source kept, it could not be deleted : " + kept + " \t **Reason:" + SystemErrorText(EBUSY) + "\n";
    // One archive is on the disk for good only once it is closed, after the last file.
    const std::string saved = m.mode == BACKUP_MODE_SINGLE_ZIP
                                  ? Details(label) + keptLine
                                  : label + src + "/a.txt\n" + label + kept + "\n" + keptLine + label + src +
                                        "/sub/c.txt\n";
    // b.txt counts on both sides: among the 3 files processed because it was saved, and as the 1
    // error because it was not removed.
    EXPECT_EQ(Log(), kHeader + Where(m.mode) + saved +
                         "Files processed: 3\nFiles with errors: 1\n"
                         "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
    EXPECT_EQ(ReadTree(src), (Tree{{"b.txt", kTree.at("b.txt")}}));
  }
}

// The source is changed before the second run, so an archive made anew would differ from the bytes
// kept in before.
TEST_F(BackupJobTest, AFailedFileLeavesItsPreviousArchiveInMultipleFileCompression) {
  UseMode(BACKUP_MODE_ZIP_PER_FILE);
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  const std::string before = ReadFile(Base() + "/src/b_txt.zip");
  WriteFile(src + "/b.txt", "bravo, changed\n");
  HookedZipIo io;
  io.beforeOpen = [&](const std::string& path, int& err) {
    if (path != src + "/b.txt") return true;
    err = EIO;
    return false;
  };
  EXPECT_EQ(RunBackup(io), RunEnd::Failed);
  EXPECT_NE(Log().find(" \t **Reason:Input/output error\n"), std::string::npos);
  EXPECT_EQ(ReadFile(Base() + "/src/b_txt.zip"), before);
  EXPECT_EQ(ziptest::UnzipTest(Base() + "/src/b_txt.zip"), "");
}

// The name is legal for the source but not for its archive, which makes this an error of one file:
// the run goes on with sub/c.txt.
TEST_F(BackupJobTest, AFileWhoseArchiveCannotBeNamedFailsAloneInMultipleFileCompression) {
  // 255 bytes, the longest name the file system takes; its archive name is 4 bytes longer.
  const std::string longName = std::string(251, 'b') + ".txt";
  const std::string longFile = src + "/" + longName;
  WriteFile(longFile, "a long name\n");
  UseMode(BACKUP_MODE_ZIP_PER_FILE);
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  // The long name comes after b.txt because a dot sorts before the letter b.
  EXPECT_EQ(Log(), kHeader + "Backup Folder : " + Base() + "\n   Compress " + src + "/a.txt\n   Compress " + src +
                       "/b.txt\n** Cannot copy " + longFile + " ==> src/" + longName +
                       " \t **Reason:File name too long\n   Compress " + src + "/sub/c.txt\n" +
                       "Files processed: 3\nFiles with errors: 1\n" +
                       "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
  EXPECT_EQ(ReadFile(Index()), IndexOf(src, BACKUP_MODE_ZIP_PER_FILE, 0));
  ExpectArchivesHold({"a.txt", "b.txt", "sub/c.txt"});
  EXPECT_EQ(TemporaryFilesIn(Base() + "/src"), std::vector<std::string>{});
  // Only the file that was not saved keeps its archive attribute.
  settings->nBackupType = BACKUP_INCREMENTAL;
  // A copy keeps the name at 255 bytes, so the file that could not be compressed can be saved this
  // way.
  UseMode(BACKUP_MODE_COPY);
  SetFieldText(settings->szFileName, "Inc");
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  EXPECT_EQ(ReadTree(dest + "/Inc"), (Tree{{"src/" + longName, "a long name\n"}}));
}

// Unlike a file that cannot be read, a full disk ends the run: a.txt is already saved, b.txt fails
// and sub/c.txt is never reached. The index must still describe the archive that exists.
TEST_F(BackupJobTest, ARunEndedByAFullDiskStillIndexesTheArchivesItSavedInMultipleFileCompression) {
  UseMode(BACKUP_MODE_ZIP_PER_FILE);
  HookedZipIo io;
  // An archive gets its final name by a rename, so failing that step strikes after the data was
  // written but before the archive counts as saved.
  io.beforeRename = [&](const std::string& to, int& err) {
    if (to != Base() + "/src/b_txt.zip") return true;
    err = ENOSPC;
    return false;
  };
  EXPECT_EQ(RunBackup(io), RunEnd::Failed);
  EXPECT_NE(Log().find("** Error : Cannot create the archive " + Base() + "/src/b_txt.zip: No space left on device"),
            std::string::npos)
      << Log();
  EXPECT_EQ(ReadFile(Index()), "1|7|2|05/17/2026 02:30 PM|0\n" + src + "/a.txt|src/a_txt.zip\n");
  ExpectArchivesHold({"a.txt"});
  EXPECT_FALSE(Exists(Base() + "/src/b_txt.zip"));
  EXPECT_EQ(TemporaryFilesIn(dest), std::vector<std::string>{});
}

// The first run leaves a complete backup and clears the attributes, so the incremental run has
// b.txt alone to save and delete. Failing the final rename then shows that the old archive, the
// old index and the source all outlive the attempt.
TEST_F(BackupJobTest, AnArchiveThatCannotBeClosedEndsTheRunAndKeepsThePreviousBackupAndEverySource) {
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  const std::string archive = ReadFile(Archive());
  const std::string index = ReadFile(Index());
  WriteFile(src + "/b.txt", "bravo, changed\n");

  settings->nBackupType = BACKUP_INCREMENTAL;
  UseMode(BACKUP_MODE_SINGLE_ZIP, JOBOPT_DELETE_SOURCE);
  HookedZipIo io;
  io.beforeRename = [&](const std::string& to, int& err) {
    if (to != Archive()) return true;
    err = ENOSPC;
    return false;
  };
  ClearLog();
  EXPECT_EQ(RunBackup(io), RunEnd::Failed);
  // The file logged as compressed is in no archive after all: the log says so, and the counts
  // agree with it.
  EXPECT_EQ(Log(), kHeader + "Backup File : " + Archive() + "\n   Compress " + src + "/b.txt\n" +
                       "** Error : Cannot create the archive " + Archive() + ": No space left on device\n" +
                       "** Cannot copy " + src + "/b.txt ==> src/b.txt \t **Reason:The archive could not be completed\n"
                       "Files processed: 0\nFiles with errors: 2\n"
                       "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
  // The time of the last run is stored even when the run failed.
  EXPECT_TRUE(entry->dtLastRun.IsValid());
  EXPECT_EQ(ReadFile(Archive()), archive);
  EXPECT_EQ(ReadFile(Index()), index);
  EXPECT_EQ(TemporaryFilesIn(dest), std::vector<std::string>{});
  // Nothing was deleted, and the changed file keeps its archive attribute for the next run.
  EXPECT_EQ(ReadTree(src).size(), 3u);
  // The job is still incremental, so finding b.txt here proves that the failed run left its
  // attribute set. The new name leaves the earlier archive in place.
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  SetFieldText(settings->szFileName, "Again");
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  EXPECT_EQ(ziptest::PythonCheck(dest + "/Again.zip", {{"src/b.txt", src + "/b.txt"}}), "");
}

// Deletion is checked at two moments: while sources are still being opened, and just before the
// archive gets its final name. Until that rename succeeds the sources may be the only good copy.
TEST_F(BackupJobTest, SingleArchiveDeletesItsSourcesOnlyAfterItIsClosed) {
  UseMode(BACKUP_MODE_SINGLE_ZIP, JOBOPT_DELETE_SOURCE);
  HookedZipIo io;
  // Filled once per open. The later comparison with three times true checks both that there were
  // three opens and that a.txt, added first, was still there at the last.
  std::vector<bool> sourcesThereAtOpen;
  io.beforeOpen = [&](const std::string&, int&) {
    sourcesThereAtOpen.push_back(Exists(src + "/a.txt"));
    return true;
  };
  io.beforeRename = [&](const std::string& to, int&) {
    if (to == Archive()) {
      EXPECT_EQ(ReadTree(src).size(), 3u) << "a source went before its archive was whole";
    }
    return true;
  };
  // What the archive must hold, taken before the sources go.
  TempDir copies;
  testsupport::MakeTree(copies.path(), kTree);
  for (const char* f : {"a.txt", "b.txt", "sub/c.txt"}) {
    int err = 0;
    // The times have to be taken over now, because the sources that carry them are gone once the
    // run ends.
    SystemFileSystem().SetModificationTime(copies / f, MtimeNs(src + "/" + f), err);
  }
  ASSERT_EQ(RunBackup(io), RunEnd::Success);
  EXPECT_EQ(sourcesThereAtOpen, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(ReadTree(src), Tree{});
  EXPECT_EQ(ziptest::PythonCheck(Archive(), {{"src/a.txt", copies / "a.txt"},
                                             {"src/b.txt", copies / "b.txt"},
                                             {"src/sub/c.txt", copies / "sub/c.txt"}}),
            "");
}

TEST_F(BackupJobTest, ASourceChangedDuringASingleArchiveBackupIsNeitherDeletedNorMarkedSaved) {
  UseMode(BACKUP_MODE_SINGLE_ZIP, JOBOPT_DELETE_SOURCE);
  HookedZipIo io;
  io.beforeOpen = [&](const std::string& path, int&) {
    // By the time sub/c.txt is opened, a.txt is already in the archive, so the new text is only on
    // the disk. Deleting the source at the end would lose it.
    if (path == src + "/sub/c.txt") WriteFile(src + "/a.txt", "alpha, written during the backup\n");
    return true;
  };
  ASSERT_EQ(RunBackup(io), RunEnd::Success);
  // Keeping a changed source is not an error: the run ends in success, and b.txt and sub/c.txt are
  // deleted as asked.
  EXPECT_NE(Log().find("** Source kept, it changed during the backup : " + src + "/a.txt\n"), std::string::npos);
  EXPECT_EQ(ReadTree(src), (Tree{{"a.txt", "alpha, written during the backup\n"}}));
  // An incremental run takes a.txt alone, which shows that its attribute was left set; with it
  // cleared, the new text would be missed by later incremental runs.
  settings->nBackupType = BACKUP_INCREMENTAL;
  UseMode(BACKUP_MODE_COPY);
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  EXPECT_EQ(ReadTree(Base() + "/src"), (Tree{{"a.txt", "alpha, written during the backup\n"}}));
}

TEST_F(BackupJobTest, AStopDuringASingleArchiveLeavesAValidArchiveAndIndexOfTheFilesAddedSoFar) {
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  HookedZipIo io;
  io.beforeOpen = [&](const std::string& path, int&) {
    // The stop arrives while b.txt is being opened. That file is still finished and sub/c.txt is
    // not begun, hence 2 files processed in a run that closes without errors.
    if (path == src + "/b.txt") SetStopRequested(*entry, true);
    return true;
  };
  EXPECT_EQ(RunBackup(io), RunEnd::Stopped);
  const ziptest::Manifest manifest = {{"src/a.txt", src + "/a.txt"}, {"src/b.txt", src + "/b.txt"}};
  EXPECT_EQ(ziptest::UnzipTest(Archive()), "");
  EXPECT_EQ(ziptest::SevenZipTest(Archive()), "");
  EXPECT_EQ(ziptest::PythonCheck(Archive(), manifest), "");
  EXPECT_EQ(ReadFile(Index()), "1|7|1|05/17/2026 02:30 PM|0\n" + src + "/a.txt|src/a.txt\n" + src + "/b.txt|src/b.txt\n");
  EXPECT_NE(Log().find("Files processed: 2\n\nJob cancelled\nJob finished at 05/17/2026 02:30 PM without errors\n"),
            std::string::npos)
      << Log();
}

// The first run leaves a protected backup, so the failing runs can be shown to leave it untouched.
// Falling back to an archive without encryption would be worse than saving nothing.
TEST_F(BackupJobTest, APasswordJobWithoutItsPasswordSavesNothingAndFails) {
  UseMode(BACKUP_MODE_SINGLE_ZIP, JOBOPT_PASSWORD, "s3cret");
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  const std::string archive = ReadFile(Archive());
  const std::string index = ReadFile(Index());
  for (int32_t mode : {BACKUP_MODE_SINGLE_ZIP, BACKUP_MODE_ZIP_PER_FILE}) {
    SCOPED_TRACE(mode);
    ClearLog();
    UseMode(mode, JOBOPT_PASSWORD, "");  // the credential store gave nothing
    EXPECT_EQ(RunBackup(), RunEnd::Failed);
    // There is no line naming a backup file or folder: the run stops before it gets that far. For
    // the same reason no percentage appears among the statuses.
    EXPECT_EQ(Log(), kHeader +
                         "** Error : The backup is password protected but no password is available (the credential "
                         "store may be locked).\n"
                         "Files processed: 0\nFiles with errors: 1\n"
                         "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
    EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, STATUS_FAILED, 100}));
    EXPECT_EQ(ReadFile(Archive()), archive);
    EXPECT_EQ(ReadFile(Index()), index);
    // The archive per file mode would put its files in this folder, so its absence shows that
    // nothing was started.
    EXPECT_FALSE(Exists(Base()));
  }
}

TEST_F(BackupJobTest, NoTocRemovesTheIndexAfterTheRun) {
  for (int32_t mode : {BACKUP_MODE_SINGLE_ZIP, BACKUP_MODE_ZIP_PER_FILE}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove_all(dest);
    UseMode(mode, JOBOPT_NO_TOC);
    EXPECT_EQ(RunBackup(), RunEnd::Success);
    // Only the index goes; the archives of both modes must remain, as checked below.
    EXPECT_FALSE(Exists(Index()));
    EXPECT_EQ(TemporaryFilesIn(dest), std::vector<std::string>{});
    EXPECT_TRUE(Exists(mode == BACKUP_MODE_SINGLE_ZIP ? Archive() : Base() + "/src/a_txt.zip"));
  }
}

TEST_F(BackupJobTest, EraseDestinationEmptiesThePreviousBackupFolderFirst) {
  for (bool erase : {false, true}) {
    SCOPED_TRACE(erase);
    // Written anew in each pass. Without the option the old file stays beside the new backup; with
    // it, the folder holds this run's files and nothing else.
    WriteFile(Base() + "/old/file.txt", "from an earlier run");
    UseMode(BACKUP_MODE_COPY, erase ? JOBOPT_ERASE_DESTINATION : 0);
    EXPECT_EQ(RunBackup(), RunEnd::Success);
    Tree expected;
    for (const auto& [path, content] : kTree) expected["src/" + path] = content;
    if (!erase) expected["old/file.txt"] = "from an earlier run";
    EXPECT_EQ(ReadTree(Base()), expected);
  }
}

// What cannot be deleted from the backup folder is reported: files of an earlier backup remain
// beside this one's. The backup itself is saved.
TEST_F(BackupJobTest, ABackupFolderThatCannotBeErasedCompletelyIsReported) {
  WriteFile(Base() + "/old/stuck.txt", "from an earlier run");
  WriteFile(Base() + "/old/gone.txt", "from an earlier run");
  UseMode(BACKUP_MODE_COPY, JOBOPT_ERASE_DESTINATION);
  // stuck.txt cannot be deleted but gone.txt can, so the test also shows that one failure does not
  // stop the rest from being erased.
  FailingUnlinkFileSystem fs(Base() + "/old/stuck.txt", EBUSY);
  testsupport::FilesInUse fsOverride(services, fs);
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  // The error stands before the line naming the backup folder, because erasing comes before any
  // file is copied.
  EXPECT_EQ(Log(), kHeader + "** Error : The backup folder could not be erased completely : " + Base() + "\n" +
                       "Backup Folder : " + Base() + "\n" + Details("   Copy ") +
                       "Files processed: 3\nFiles with errors: 1\n"
                       "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
  Tree expected;
  for (const auto& [path, content] : kTree) expected["src/" + path] = content;
  expected["old/stuck.txt"] = "from an earlier run";
  EXPECT_EQ(ReadTree(Base()), expected);
}

TEST_F(BackupJobTest, EraseNeverEmptiesAFolderThatHoldsTheSources) {
  // No file name and no time stamp: the backup folder is the destination itself, here above src.
  SetFieldText(settings->szFirstFolder, work.path());
  SetFieldText(settings->szFileName, "");
  WriteFile(work / "other.txt", "not part of any backup");
  UseMode(BACKUP_MODE_COPY, JOBOPT_ERASE_DESTINATION);
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  // The empty file name is still joined to the destination, which is why the folder in the message
  // ends in a slash.
  EXPECT_NE(Log().find("** Error : The backup folder holds files that are backed up, it was not erased : " +
                       work.path() + "/\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(ReadFile(work / "other.txt"), "not part of any backup");
  EXPECT_EQ(ReadTree(src), kTree);
}

TEST_F(BackupJobTest, ADestinationThatCannotBeCreatedSavesNothingAndKeepsThePreviousIndex) {
  UseMode(BACKUP_MODE_ZIP_PER_FILE);
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  const std::string index = ReadFile(Index());
  WriteFile(work / "plain-file", "x");
  // A path below a regular file: no folder can be created there, whatever rights the user running
  // the tests has.
  const std::string blocked = work / "plain-file/dest";
  SetFieldText(settings->szFirstFolder, blocked);
  ClearLog();
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  // The folder errors are written "** Error:" without a space before the colon, unlike the other
  // errors in these logs, and the comparison is exact.
  EXPECT_EQ(Log(), kHeader + "** Error: Cannot access folder : " + blocked + "\n" + "Backup Folder : " + blocked +
                       "/Docs\n" + "Files processed: 0\nFiles with errors: 1\n" +
                       "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
  EXPECT_EQ(ReadFile(Index()), index);
}

TEST_F(BackupJobTest, ArchiveNamesThatCollideInOneFolderGetDistinctNames) {
  std::filesystem::remove_all(src);
  // Both names turn into x_y_z.zip once the dot is replaced. A dot sorts before an underscore, so
  // x.y_z comes first and gets the plain name, while x_y.z gets " (1)". Without distinct names the
  // second archive would replace the first.
  testsupport::MakeTree(src, {{"x_y.z", "underscore first\n"}, {"x.y_z", "dot first\n"}});
  UseMode(BACKUP_MODE_ZIP_PER_FILE);
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  EXPECT_EQ(ziptest::PythonCheck(Base() + "/src/x_y_z.zip", {{"x.y_z", src + "/x.y_z"}}), "");
  EXPECT_EQ(ziptest::PythonCheck(Base() + "/src/x_y_z (1).zip", {{"x_y.z", src + "/x_y.z"}}), "");
  EXPECT_EQ(ReadFile(Index()), "1|7|2|05/17/2026 02:30 PM|0\n" + src + "/x.y_z|src/x_y_z.zip\n" + src +
                                   "/x_y.z|src/x_y_z (1).zip\n");
}

TEST_F(BackupJobTest, AMissingIncludeItemSavesNothingAndErasesNothing) {
  UseMode(BACKUP_MODE_ZIP_PER_FILE);
  ASSERT_EQ(RunBackup(), RunEnd::Success);
  const std::string index = ReadFile(Index());
  const Tree backup = ReadTree(Base());
  // Added beside the source folder, which still exists. One missing item is enough to save nothing
  // at all, so an incomplete backup cannot take the place of the previous one.
  IncludeTree(work / "missing");
  // Erasing is asked for on purpose: the missing item must be noticed before the old backup is
  // emptied, as the unchanged tree at the end confirms.
  UseMode(BACKUP_MODE_ZIP_PER_FILE, JOBOPT_ERASE_DESTINATION);
  ClearLog();
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  EXPECT_EQ(Log(), kHeader + "** Error: Cannot access folder : " + work.path() + "/missing/\n" +
                       "Backup Folder : " + Base() + "\n" + "Files processed: 0\nFiles with errors: 1\n" +
                       "Job finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
  EXPECT_EQ(ReadFile(Index()), index);
  EXPECT_EQ(ReadTree(Base()), backup);
}

TEST_F(BackupJobTest, AnIndexThatCannotBeWrittenIsReportedAndTheRunEndsWithErrors) {
  struct RefusingIndex : ForwardingFileSystem {
    bool OpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file,
                      int& err) override {
      // The index is first written under a temporary name beside its final one. Matching that name
      // refuses the index alone, and other files opened through this file system are passed on.
      if (path.find("/.Docs.oix.ostrana-tmp-") != std::string::npos) {
        err = EACCES;
        return false;
      }
      return ForwardingFileSystem::OpenForWrite(path, mode, file, err);
    }
  } fs;
  testsupport::FilesInUse fsOverride(services, fs);
  UseMode(BACKUP_MODE_SINGLE_ZIP);
  EXPECT_EQ(RunBackup(), RunEnd::Failed);
  // The error precedes the detail lines because the index is opened before the first file is
  // compressed. The run goes on without it, saving all 3 files and counting 1 error.
  EXPECT_EQ(Log(), kHeader + "Backup File : " + Archive() + "\n" + "** Error : Cannot write the index file " + Index() +
                       " : Permission denied\n" + Details("   Compress ") +
                       "Files processed: 3\nFiles with errors: 1\nJob finished at 05/17/2026 02:30 PM with * ERRORS *\n\n");
  EXPECT_FALSE(Exists(Index()));
  // The archive must be complete although its index is missing.
  EXPECT_EQ(ziptest::UnzipTest(Archive()), "");
}
