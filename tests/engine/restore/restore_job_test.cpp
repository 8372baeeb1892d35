/*
 * Runs whole restore jobs on real files in a temporary folder and compares the log file, the log
 * pane, the status notices and the resulting tree. MakeBackup builds the archives and the index
 * from the files in src and fills the job's settings and items; a test then changes settings,
 * items or the disk, runs the job and looks at what it left. The source files must exist while
 * MakeBackup runs, so they are removed only afterwards. Tests that loop over several cases share
 * one fixture, so each round has to reset whatever its checks depend on.
 */
#include "engine/restore/restore_job.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/backupset/backup_index.h"
#include "engine/backupset/backup_index_writer.h"
#include "engine/backupset/backup_layout.h"
#include "engine/run/job_run.h"
#include "engine/run/log_lines.h"
#include "platform/clock/clock.h"
#include "platform/zip/zip_archive.h"
#include "store/run_state.h"
#include "support/job_run_records.h"
#include "support/program_folder.h"
#include "support/recording_receiver.h"

using testsupport::Exists;
using testsupport::HiddenFilesBelow;
using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::ReadTree;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::Tree;
using testsupport::WriteFile;

namespace {

const std::string kSeparator = LogSeparator();
const std::string kHeader = kSeparator + "Job Name : Docs back\nRestore Job Start : 05/17/2026 02:30 PM\n";
const std::string kFinished = "Job finished at 05/17/2026 02:30 PM";
// This hint closes a failed run that restored nothing. Once one file has been processed, as in the
// test with a damaged entry, the finish line follows the error count directly.
const std::string kTocHint =
    "** The TOC file may be password protected, please verify your password. Also check that your backup file "
    "exists.\n";
// Reported once for the whole restore when the password does not fit, in place of a line per item.
// Tests where each file has a cause of its own check that this text is absent.
const std::string kExtractionError =
    "** Error : Either the TOC file is missing or your restore password is incorrect.\n";

// The line of an item that is not restored.
std::string CannotRestore(const std::string& restoreAs, const std::string& reason) {
  // The blank, the tab and the missing space after the colon are matched literally, and
  // FailedItems splits lines at the same mark, so the two must change together.
  return "** Cannot restore " + restoreAs + " \t **Reason:" + reason + "\n";
}
std::string NoArchive(const std::string& archive) {
  return "Cannot open the archive " + archive + ": No such file or directory";
}

// Who wrote the archives: the ZIP component, Info-ZIP zip, or 7-Zip with AES-256 entries.
enum class Writer { Component, InfoZip, SevenZipAes };

// Records every notice and, when armed, asks the run to stop once the log pane got its first
// "   Restore " line, as the Stop button would while the run goes on.
class StoppingReceiver : public testsupport::RecordingReceiver {
 public:
  // Null leaves the receiver passive. The entry is borrowed from the fixture, and FreshRun disarms
  // the stop because it builds a new receiver.
  JobListRecord* stopEntry = nullptr;
  void SendNotice(JobNotice notice) override {
    // Recording comes first, so the line that triggers the stop is itself among the recorded
    // notices.
    RecordingReceiver::SendNotice(notice);
    if (stopEntry && notice.nCode == NOTICE_LOGTEXT && notice.text.rfind("   Restore ", 0) == 0)
      SetStopRequested(*stopEntry, true);
  }
};

int64_t MTimeOf(const std::string& path) {
  struct stat st {};
  // The tests expect times after 1970, so -1 cannot be taken for a match.
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

void SetMTime(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // A fatal assertion leaves only this helper; the calling test goes on with the file's old time.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Holds one restore job and the folders it works on. Member order matters: src is built from work,
// so work has to be declared before it. The receiver is held by pointer because FreshRun replaces
// it between rounds, while settings, items and options keep their values from round to round
// unless a test or MakeBackup sets them again.
struct RestoreFixture : ::testing::Test, testsupport::JobRunRecords {
  ProgramFolder home;
  TempDir work;
  std::unique_ptr<StoppingReceiver> receiver = std::make_unique<StoppingReceiver>();

  // The user's files: two in a tree with subfolders, with known times.
  const std::string src = work / "src";
  // The explicit length 12 keeps the leading zero byte, at which a plain literal would end. With
  // the 200000 letters the file has 200012 bytes, large enough that its data fills nearly the
  // whole archive when stored uncompressed.
  const Tree originals = {{"Docs/Letters/a.txt", "Dear Ann,\nthe backup works.\n"},
                          {"Docs/b.bin", std::string("\0\x01\xff binary\r\n", 12) + std::string(200000, 'z')}};

  // The 7 is the job's number and reappears as 00000007.log, the name under which LogText and
  // FreshRun look for the log.
  RestoreFixture() : JobRunRecords(7, JOB_RESTORE, "Docs back") {
    testsupport::MakeTree(src, originals);
    time_t t = 1600000000;
    // Times follow the tree's sorted order, with "Letters" before "b.bin": a.txt gets 1600003600
    // and b.bin 1600007200. ExpectRestored computes the same numbers from the position in the
    // tree.
    for (const auto& [relative, content] : originals) SetMTime(src + "/" + relative, t += 3600);
  }

  std::string Source(const std::string& relative) const { return src + "/" + relative; }

  // Makes a backup of `relatives` (below src) as the backup job does, writes its index and turns
  // the index's file lines into the job's items, as the restore page does. Returns the index path.
  std::string MakeBackup(int mode, const std::vector<std::string>& relatives, const std::string& password = "",
                         Writer writer = Writer::Component) {
    // The archive has no path of its own in the job: the restore derives it from this one, as
    // Docs_2026_05_16_2200.zip or as the folder Docs_2026_05_16_2200 beside the index.
    const std::string index = work / "backups/Docs_2026_05_16_2200.oix";
    std::filesystem::create_directories(work / "backups");
    const uint32_t options = password.empty() ? 0 : JOBOPT_PASSWORD;
    int err = 0;
    CBackupIndexWriter indexWriter(SystemFileSystem());
    // The function returns a value, so gtest's fatal assertions cannot be used here: a failed step
    // is reported and the test carries on.
    EXPECT_TRUE(indexWriter.Begin(
        index, FormatIndexHeader(3, mode, DateTimeStamp::FromParts({2026, 5, 16, 22, 0, 0}), options), err));
    if (mode == BACKUP_MODE_SINGLE_ZIP) {
      const std::string archive = RestoreArchivePath(index);
      if (writer == Writer::Component) {
        CZipArchive zip;
        zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
        zip.UsePassword(password);
        for (const std::string& r : relatives) EXPECT_TRUE(zip.AddFileEntry(Source(r), r, 9));
        zip.CloseArchive();
      } else {
        // The command runs inside src, so the tool stores each entry under its relative name,
        // which is the location the index line gives.
        std::string names;
        for (const std::string& r : relatives) names += " " + ShellQuote(r);
        EXPECT_EQ(RunCommand("cd " + ShellQuote(src) + " && " + OtherWriter(writer, password, false) +
                             ShellQuote(archive) + names + " >/dev/null"),
                  0);
      }
      for (const std::string& r : relatives) indexWriter.AppendLine(FormatIndexLine(Source(r), r));
    } else {
      const std::string folder = RestoreBackupFolder(index);
      for (const std::string& r : relatives) {
        CPathSplitterLite parts(r);
        // In this mode the location names an archive, not an entry: "Docs/Letters/a.txt" is kept
        // in "Docs/Letters/a_txt.zip" below the backup folder, and the entry inside is just
        // "a.txt".
        const std::string location = parts.folder + PerFileArchiveName(parts.name);
        const std::string archive = folder + "/" + location;
        std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
        if (writer == Writer::Component) {
          CZipArchive zip;
          zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
          zip.UsePassword(password);
          EXPECT_TRUE(zip.AddFileEntry(Source(r), parts.name, -1));
          zip.CloseArchive();
        } else {
          EXPECT_EQ(RunCommand(OtherWriter(writer, password, true) + ShellQuote(archive) + " " + ShellQuote(Source(r)) +
                               " >/dev/null"),
                    0);
        }
        indexWriter.AppendLine(FormatIndexLine(Source(r), location));
      }
    }
    // The index must be complete at its path before ItemsFromIndex reads it back below.
    EXPECT_TRUE(indexWriter.Commit(err)) << err;
    SetFieldText(settings->szFirstFolder, index);
    settings->nMode = mode;
    // This assignment also clears JOBOPT_OVERWRITE left from an earlier round, so a test that
    // wants overwriting sets the flag after MakeBackup.
    settings->dwOptions = options;
    SetFieldText(settings->szPassword, password);
    ItemsFromIndex(index);
    return index;
  }

  void ItemsFromIndex(const std::string& index) {
    items.clear();
    std::vector<std::string> lines = SplitIndexLines(ReadFile(index));
    for (size_t i = 1; i < lines.size(); ++i) AddItem(lines[i]);
  }
  // An item added with flags 0 stands for one the user did not tick.
  void AddItem(const std::string& text, uint32_t flags = ITEM_INCLUDE) {
    auto item = std::make_unique<FileItem>();
    item->dwFlags = flags;
    item->strPath = text;
    items.push_back(std::move(item));
  }
  // Gives item `i` a new restore-as path, as the restore page does.
  void RestoreItemAs(size_t i, const std::string& restoreAs) {
    IndexLine line;
    std::string error;
    ASSERT_TRUE(ParseIndexLine(items[i]->strPath, line, error));
    // Only the path to restore to changes. The location is kept, so the same archive data is
    // found, and formatting the line again encodes any "|" in the new path.
    items[i]->strPath = FormatIndexLine(restoreAs, line.location);
  }

  RunEnd RunRestore() {
    // Each call builds a new run from the present settings and items but keeps the receiver, so
    // notices of several runs add up unless FreshRun is called between them.
    CJobRun run(services, *receiver, *entry, *settings, items, *options, false);
    return run.Run();
  }
  std::string LogText() { return ReadFile(home.logs() + "00000007.log"); }
  // A new log and a new receiver for the next case of a table.
  void FreshRun() {
    std::remove((home.logs() + "00000007.log").c_str());
    receiver = std::make_unique<StoppingReceiver>();
  }

  // The originals moved away, as after a loss, so the restore has to bring them back.
  void LoseOriginals() { std::filesystem::remove_all(src); }
  void ExpectRestored(const std::string& relative, const std::string& at) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(Exists(at));
    EXPECT_EQ(ReadFile(at), originals.at(relative));
    // Position 0 gives 1600003600 and position 1 gives 1600007200. This holds only if the times
    // were set in tree order before the backup, so tests that make the tree again set them again.
    // Both values are even, as the two-second steps of ZIP times require.
    time_t expected = 1600000000 + 3600 * (1 + std::distance(originals.begin(), originals.find(relative)));
    EXPECT_EQ(MTimeOf(at), expected);
  }

  // The command of Info-ZIP zip or 7-Zip up to the archive's path; `junkPaths` stores names only.
  static std::string OtherWriter(Writer writer, const std::string& password, bool junkPaths) {
    // This branch returns before junkPaths is looked at and adds -p without a test for an empty
    // password; the table pairs this writer with a password in both modes.
    if (writer == Writer::SevenZipAes) return "7z a -tzip -mem=AES256 " + ShellQuote("-p" + password) + " ";
    return std::string(junkPaths ? "zip -q -j " : "zip -q ") + PasswordOption(password);
  }
  static std::string PasswordOption(const std::string& password) {
    return password.empty() ? std::string() : "-P " + ShellQuote(password) + " ";
  }

  // Folder and name of a relative path, for the per-file layout.
  struct CPathSplitterLite {
    std::string folder, name;
    explicit CPathSplitterLite(const std::string& r) {
      // "Docs/b.bin" gives "Docs/" and "b.bin". The folder keeps its slash so that an archive name
      // can be appended directly, and a path without a slash gives an empty folder.
      size_t slash = r.rfind('/');
      folder = slash == std::string::npos ? "" : r.substr(0, slash + 1);
      name = r.substr(slash == std::string::npos ? 0 : slash + 1);
    }
  };
};

// The order decides the items' order: item 0 is a.txt and item 1 is b.bin. Expected logs and
// RestoreItemAs calls rely on it.
const std::vector<std::string> kBoth = {"Docs/Letters/a.txt", "Docs/b.bin"};

}  // namespace

TEST(RestorePaths, ArchivesFromTheIndexPathAndTheSplitOfAnItem) {
  EXPECT_EQ(RestoreArchivePath("/b/Docs_2004_05_17_1405.oix"), "/b/Docs_2004_05_17_1405.zip");
  EXPECT_EQ(RestoreBackupFolder("/b/Docs_2004_05_17_1405.oix"), "/b/Docs_2004_05_17_1405");
  // Paths of two or three characters are shorter than the ending that has to be replaced, so the
  // answer is empty.
  EXPECT_EQ(RestoreArchivePath("ab"), "");
  EXPECT_EQ(RestoreBackupFolder("abc"), "");

  // The separator is looked for before decoding, so "%7C" can stand for a bar inside a name. A
  // line can also split well and still be refused: the path must be absolute and end in a real
  // file name, which rules out "/x/folder/", "/x/.." and "relative.txt".
  struct Case { const char* text; bool ok; const char* restoreAs; const char* storedAs; const char* folder; const char* name; };
  const Case cases[] = {
      {"/home/ann/a.txt|Docs/a.txt", true, "/home/ann/a.txt", "Docs/a.txt", "/home/ann/", "a.txt"},
      {"/a.txt|a.txt", true, "/a.txt", "a.txt", "/", "a.txt"},
      {"|/x|y.txt|z", false, "|/x", "y.txt|z", "|/", "x"},  // the first "|" is never the separator
      {"/home/ann/a%7Cb%0Ac.txt|Docs/a%7Cb%0Ac.txt", true, "/home/ann/a|b\nc.txt", "Docs/a|b\nc.txt", "/home/ann/",
       "a|b\nc.txt"},
      {"/My Folder /a.txt |x", true, "/My Folder /a.txt ", "x", "/My Folder /", "a.txt "},
      {"no separator at all", false, "no separator at all", "", "", ""},
      {"/x/a.txt|", false, "/x/a.txt|", "", "", ""},
      {"/x/folder/|Docs/a.txt", false, "/x/folder/", "Docs/a.txt", "/x/folder/", ""},
      {"/x/..|Docs/a.txt", false, "/x/..", "Docs/a.txt", "/x/", ".."},
      {"relative.txt|Docs/a.txt", false, "relative.txt", "Docs/a.txt", "", "relative.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RestoreTarget t;
    EXPECT_EQ(SplitRestoreItem(c.text, t), c.ok);
    EXPECT_EQ(t.restoreAs, c.restoreAs);
    // An empty storedAs marks a text that did not split; for those only the result and restoreAs
    // are pinned, not the other fields.
    if (!*c.storedAs) continue;
    EXPECT_EQ(t.storedAs, c.storedAs);
    EXPECT_EQ(t.folder, c.folder);
    EXPECT_EQ(t.name, c.name);
  }
}

TEST_F(RestoreFixture, WholeLogOfARestoreInEachModeAtEachLevel) {
  struct Case { int mode; uint32_t level; };
  const Case cases[] = {{BACKUP_MODE_SINGLE_ZIP, LOG_DETAILED}, {BACKUP_MODE_SINGLE_ZIP, LOG_SUMMARY},
                        {BACKUP_MODE_ZIP_PER_FILE, LOG_DETAILED}, {BACKUP_MODE_ZIP_PER_FILE, LOG_SUMMARY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.level));
    testsupport::MakeTree(src, originals);
    // Making the tree again gives the files new times, so the known ones are set before the backup
    // records them.
    time_t t = 1600000000;
    for (const auto& [relative, content] : originals) SetMTime(Source(relative), t += 3600);
    std::filesystem::remove_all(work / "backups");
    FreshRun();
    options->dwLogFlags = c.level;
    const std::string index = MakeBackup(c.mode, kBoth);
    LoseOriginals();

    EXPECT_EQ(RunRestore(), RunEnd::Success);
    const std::string toc = "Restore TOC File Location : " + index + "\n";
    const std::string details = "   Restore " + Source("Docs/Letters/a.txt") + "\n   Restore " + Source("Docs/b.bin") + "\n";
    const std::string closing = "Files processed: 2\n" + kFinished + " without errors\n";
    // The level filters the log file only: the pane below gets the "   Restore " lines in summary
    // mode too. The log also ends with one empty line that the pane does not get.
    EXPECT_EQ(LogText(), kHeader + toc + (c.level == LOG_DETAILED ? details : "") + closing + "\n");
    EXPECT_EQ(receiver->PaneText(), kHeader + toc + details + closing);
    // The numbers between the states are percentages, one per item: 1 of 2 is 50, 2 of 2 is 100. A
    // last 100 follows the final state.
    EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 50, 100, STATUS_SUCCESS, 100}));
    EXPECT_EQ(ReadTree(src), originals);
    for (const std::string& r : kBoth) ExpectRestored(r, Source(r));
  }
}

TEST_F(RestoreFixture, PasswordsInBothModesFromBothWriters) {
  struct Case { int mode; const char* password; Writer writer; };
  const Case cases[] = {
      {BACKUP_MODE_SINGLE_ZIP, "", Writer::InfoZip},    {BACKUP_MODE_SINGLE_ZIP, "s3cret pw", Writer::Component},
      {BACKUP_MODE_SINGLE_ZIP, "s3cret pw", Writer::InfoZip},  {BACKUP_MODE_ZIP_PER_FILE, "", Writer::InfoZip},
      {BACKUP_MODE_ZIP_PER_FILE, "s3cret pw", Writer::Component}, {BACKUP_MODE_ZIP_PER_FILE, "s3cret pw", Writer::InfoZip},
      {BACKUP_MODE_SINGLE_ZIP, "s3cret pw", Writer::SevenZipAes}, {BACKUP_MODE_ZIP_PER_FILE, "s3cret pw", Writer::SevenZipAes},
  };
  // Skipping ends the whole test, so without these tools the cases written by the component are
  // not run here either.
  if (!testsupport::HaveProgram("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  if (!testsupport::HaveProgram("7z")) GTEST_SKIP() << "7z is not installed";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " '" + c.password + "' " +
                 (c.writer == Writer::InfoZip ? "zip" : c.writer == Writer::SevenZipAes ? "7z AES" : "ours"));
    testsupport::MakeTree(src, originals);
    time_t t = 1600000000;
    for (const auto& [relative, content] : originals) SetMTime(Source(relative), t += 3600);
    std::filesystem::remove_all(work / "backups");
    MakeBackup(c.mode, kBoth, c.password, c.writer);
    EXPECT_EQ(settings->dwOptions & JOBOPT_PASSWORD, *c.password ? JOBOPT_PASSWORD : 0u);
    LoseOriginals();
    EXPECT_EQ(RunRestore(), RunEnd::Success) << LogText();
    EXPECT_EQ(ReadTree(src), originals);
    for (const std::string& r : kBoth) ExpectRestored(r, Source(r));
  }
}

// One of the two targets exists and overwriting is on, so the restore has a reason to touch a.txt.
// The password is changed only in the settings, after the archives were made. Although both items
// fail, the run counts one error, because the cause is reported once and not per item.
TEST_F(RestoreFixture, WrongPasswordLeavesTheExistingFileAndLogsOneError) {
  for (int mode : {BACKUP_MODE_SINGLE_ZIP, BACKUP_MODE_ZIP_PER_FILE}) {
    SCOPED_TRACE(mode);
    testsupport::MakeTree(src, originals);
    std::filesystem::remove_all(work / "backups");
    FreshRun();
    const std::string index = MakeBackup(mode, kBoth, "right one");
    SetFieldText(settings->szPassword, "wrong one");
    settings->dwOptions |= JOBOPT_OVERWRITE;
    std::filesystem::remove_all(src);
    WriteFile(Source("Docs/Letters/a.txt"), "the user's newer text");

    EXPECT_EQ(RunRestore(), RunEnd::Failed);
    const std::string closing = "Files processed: 0\nFiles with errors: 1\n" + kTocHint + kFinished + " with * ERRORS *\n";
    const std::string toc = "Restore TOC File Location : " + index + "\n";
    EXPECT_EQ(LogText(), kHeader + toc + kExtractionError + closing + "\n");
    // The pane shows the closing block without the error line, which goes to the log file alone.
    EXPECT_EQ(receiver->PaneText(), kHeader + toc + closing);
    EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 50, 100, STATUS_FAILED, 100}));
    // Untouched, and no temporary file left beside it.
    EXPECT_EQ(ReadTree(src), (Tree{{"Docs/Letters/a.txt", "the user's newer text"}}));
  }
}

TEST_F(RestoreFixture, ProtectedBackupWithoutAPasswordExtractsNothing) {
  const std::string index = MakeBackup(BACKUP_MODE_SINGLE_ZIP, kBoth, "right one");
  // JOBOPT_PASSWORD stays set, and that is how the run can tell a protected backup without a
  // password from an unprotected one. It ends before the first item, so the statuses below hold no
  // 50, and the error appears in the pane as well as in the log.
  SetFieldText(settings->szPassword, "");  // the credential store gave nothing back
  LoseOriginals();
  EXPECT_EQ(RunRestore(), RunEnd::Failed);
  const std::string body = "Restore TOC File Location : " + index +
                           "\n** Error : The backup is password protected but no password is available (the "
                           "credential store may be locked).\n";
  const std::string closing = "Files processed: 0\nFiles with errors: 1\n" + kTocHint + kFinished + " with * ERRORS *\n";
  EXPECT_EQ(LogText(), kHeader + body + closing + "\n");
  EXPECT_EQ(receiver->PaneText(), kHeader + body + closing);
  EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, STATUS_FAILED, 100}));
  EXPECT_FALSE(Exists(src));
}

TEST_F(RestoreFixture, ArchiveMovedAwayFailsEveryEntry) {
  for (int mode : {BACKUP_MODE_SINGLE_ZIP, BACKUP_MODE_ZIP_PER_FILE}) {
    SCOPED_TRACE(mode);
    testsupport::MakeTree(src, originals);
    std::filesystem::remove_all(work / "backups");
    FreshRun();
    const std::string index = MakeBackup(mode, kBoth);
    if (mode == BACKUP_MODE_SINGLE_ZIP) std::filesystem::rename(RestoreArchivePath(index), work / "moved.zip");
    else std::filesystem::rename(RestoreBackupFolder(index), work / "moved");
    LoseOriginals();

    EXPECT_EQ(RunRestore(), RunEnd::Failed);
    // In a single archive both items fail on the same path; with one archive per file each line
    // names its own archive.
    const std::string a = mode == BACKUP_MODE_SINGLE_ZIP ? RestoreArchivePath(index)
                                                         : RestoreBackupFolder(index) + "/Docs/Letters/a_txt.zip";
    const std::string b = mode == BACKUP_MODE_SINGLE_ZIP ? RestoreArchivePath(index)
                                                         : RestoreBackupFolder(index) + "/Docs/b_bin.zip";
    const std::string lines = CannotRestore(Source("Docs/Letters/a.txt"), NoArchive(a)) +
                              CannotRestore(Source("Docs/b.bin"), NoArchive(b));
    EXPECT_EQ(LogText(), kHeader + "Restore TOC File Location : " + index + "\n" + lines +
                             "Files processed: 0\nFiles with errors: 2\n" + kTocHint + kFinished +
                             " with * ERRORS *\n\n");
    EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 50, 100, STATUS_FAILED, 100}));
    std::filesystem::remove_all(work / "moved");
    std::filesystem::remove(work / "moved.zip");
  }
}

TEST_F(RestoreFixture, OverwriteRuleForTargetsThatExist) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    testsupport::MakeTree(src, originals);
    time_t t = 1600000000;
    for (const auto& [relative, content] : originals) SetMTime(Source(relative), t += 3600);
    std::filesystem::remove_all(work / "backups");
    FreshRun();
    const std::string index = MakeBackup(BACKUP_MODE_SINGLE_ZIP, kBoth);
    if (overwrite) settings->dwOptions |= JOBOPT_OVERWRITE;
    const Tree changed = {{"Docs/Letters/a.txt", "changed since"}, {"Docs/b.bin", "also changed"}};
    testsupport::MakeTree(src, changed);

    EXPECT_EQ(RunRestore(), RunEnd::Success);
    const std::string toc = "Restore TOC File Location : " + index + "\n";
    // Items whose target exists are passed over without an error: the run succeeds with 0 files,
    // writes no line for them and sends no percentage.
    if (!overwrite) {
      EXPECT_EQ(LogText(), kHeader + toc + "Files processed: 0\n" + kFinished + " without errors\n\n");
      EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, STATUS_SUCCESS, 100}));
      EXPECT_EQ(ReadTree(src), changed);
    } else {
      EXPECT_NE(LogText().find("Files processed: 2\n"), std::string::npos);
      EXPECT_EQ(ReadTree(src), originals);
      for (const std::string& r : kBoth) ExpectRestored(r, Source(r));
    }
  }
}

TEST_F(RestoreFixture, NewFoldersAndNamesInBothModes) {
  for (int mode : {BACKUP_MODE_SINGLE_ZIP, BACKUP_MODE_ZIP_PER_FILE}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove_all(work / "backups");
    std::filesystem::remove_all(work / "elsewhere");
    MakeBackup(mode, kBoth);
    const std::string renamed = work / "elsewhere/new/deep tree/renamed letter.txt";
    const std::string moved = work / "elsewhere/other/b.bin";
    RestoreItemAs(0, renamed);  // new folder tree and new name
    RestoreItemAs(1, moved);    // new folder only

    // The originals are still in src and overwriting is off, so success shows that the test for an
    // existing file is made on the new path, not on the one in the backup.
    EXPECT_EQ(RunRestore(), RunEnd::Success) << LogText();
    EXPECT_NE(LogText().find("   Restore " + renamed + "\n   Restore " + moved + "\n"), std::string::npos);
    EXPECT_EQ(ReadTree(work / "elsewhere"), (Tree{{"new/deep tree/renamed letter.txt", originals.at("Docs/Letters/a.txt")},
                                                  {"other/b.bin", originals.at("Docs/b.bin")}}));
    ExpectRestored("Docs/Letters/a.txt", renamed);
    ExpectRestored("Docs/b.bin", moved);
  }
}

TEST_F(RestoreFixture, ItemsThatAreNoIndexLineFailAndTheOthersAreRestored) {
  MakeBackup(BACKUP_MODE_SINGLE_ZIP, {"Docs/Letters/a.txt"});
  LoseOriginals();
  const std::string good = items[0]->strPath;
  items.clear();
  AddItem("an item without a separator");
  AddItem(work / "folder/|Docs/Letters/a.txt");
  AddItem(good);
  AddItem("relative/a.txt|Docs/Letters/a.txt");
  AddItem(work / "not ticked.txt|Docs/Letters/a.txt", 0);

  EXPECT_EQ(RunRestore(), RunEnd::Failed);
  const std::string log = LogText();
  EXPECT_NE(log.find(CannotRestore("an item without a separator", "The item is not a line of a backup index") +
                     CannotRestore(work / "folder/", "The path to restore to names no file") +
                     "   Restore " + Source("Docs/Letters/a.txt") + "\n" +
                     CannotRestore("relative/a.txt", "The path to restore to names no file") +
                     "Files processed: 1\nFiles with errors: 3\n" + kFinished + " with * ERRORS *\n\n"),
            std::string::npos)
      << log;
  // The item that is not ticked does not count: four items remain, so each one moves the progress
  // by 25.
  EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 25, 50, 75, 100, STATUS_FAILED, 100}));
  // Compares everything below the work folder. The backup files are compared with themselves, so
  // the check is about names: nothing but the one good item may have been created.
  EXPECT_EQ(ReadTree(work / ""), (Tree{{"backups/Docs_2026_05_16_2200.oix", ReadFile(work / "backups/Docs_2026_05_16_2200.oix")},
                                      {"backups/Docs_2026_05_16_2200.zip", ReadFile(work / "backups/Docs_2026_05_16_2200.zip")},
                                      {"src/Docs/Letters/a.txt", originals.at("Docs/Letters/a.txt")}}));
}

TEST_F(RestoreFixture, StopEndsTheRunAfterTheCurrentEntry) {
  MakeBackup(BACKUP_MODE_ZIP_PER_FILE, kBoth);
  LoseOriginals();
  const std::string marker = work / "after ran";
  settings->dwActions = ACT_RUN_AFTER | ACT_WAIT_AFTER;
  SetFieldText(settings->szProgramAfter, "touch " + ShellQuote(marker));
  // Arms the receiver: the stop is requested while a.txt is reported. That file is still finished
  // and counted, b.bin is not begun, and the program set to run afterwards is not started.
  receiver->stopEntry = entry.get();

  EXPECT_EQ(RunRestore(), RunEnd::Stopped);
  EXPECT_EQ(LogText(), kHeader + "Restore TOC File Location : " + std::string(settings->szFirstFolder) + "\n   Restore " +
                           Source("Docs/Letters/a.txt") + "\nFiles processed: 1\n\nJob cancelled\n" + kFinished +
                           " without errors\n\n");
  EXPECT_EQ(ReadTree(src), (Tree{{"Docs/Letters/a.txt", originals.at("Docs/Letters/a.txt")}}));
  EXPECT_FALSE(Exists(marker));
  // Progress stays at 50, and a stopped run sends no closing 100. The request itself is cleared
  // below, so that it cannot stop the next run.
  EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, 50, STATUS_SUCCESS, STATUS_STOPPED}));
  EXPECT_FALSE(StopRequested(*entry));
}

TEST_F(RestoreFixture, NothingTickedMatchesNoFiles) {
  MakeBackup(BACKUP_MODE_SINGLE_ZIP, kBoth);
  // With nothing selected the run ends as NoFiles, which is neither success nor failure: the log
  // names no index, and the finish line says nothing about errors.
  for (auto& item : items) item->dwFlags &= ~ITEM_INCLUDE;
  EXPECT_EQ(RunRestore(), RunEnd::NoFiles);
  EXPECT_EQ(LogText(), kHeader + "No files matched the Folder/File list\nFiles processed: 0\n" + kFinished + "\n\n");
  EXPECT_EQ(receiver->Statuses(), (std::vector<intptr_t>{STATUS_RUNNING, STATUS_NOFILES, 100}));
}

TEST_F(RestoreFixture, NamesWithBarsAndLineFeedsRoundTripThroughTheIndex) {
  // The name holds a real bar and line feed as well as the literal characters "%7C" and a lone
  // "%". The index has to encode the percent signs too, or decoding would turn the literal "%7C"
  // into a bar.
  const std::string odd = "Docs/a|b\nc %7C 100%.txt";
  testsupport::MakeTree(src, {{odd, "odd name"}});
  for (int mode : {BACKUP_MODE_SINGLE_ZIP, BACKUP_MODE_ZIP_PER_FILE}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove_all(work / "backups");
    FreshRun();
    const std::string index = MakeBackup(mode, {odd});
    const std::string indexText = ReadFile(index);
    // Two line feeds are the header's and the item's; a third would mean that the name had split
    // its own line.
    EXPECT_EQ(std::count(indexText.begin(), indexText.end(), '\n'), 2);
    std::filesystem::remove(Source(odd));
    EXPECT_EQ(RunRestore(), RunEnd::Success) << LogText();
    EXPECT_EQ(ReadFile(Source(odd)), "odd name");
    // The line feed of the name is shown as "\n": the name cannot start a line of its own.
    EXPECT_NE(LogText().find("   Restore " + Source("Docs/a|b\\nc %7C 100%.txt") + "\n"), std::string::npos)
        << LogText();
  }
}

TEST_F(RestoreFixture, NamesStoredInTheArchiveNeverChooseWhereFilesGo) {
  // Archives from elsewhere may hold names that climb out of any folder.
  const std::string index = work / "backups/Foreign.oix";
  // A header without file lines is enough, because the test sets the mode and adds the items by
  // hand.
  WriteFile(index, "1|3|1|05/16/2026 10:00 PM|0\n");
  const std::string script =
      "import zipfile,sys\n"
      "for path in sys.argv[1:]:\n"
      "    with zipfile.ZipFile(path, 'w') as z: z.writestr('../../evil.txt', 'payload')\n";
  const std::string single = RestoreArchivePath(index);
  const std::string perFile = RestoreBackupFolder(index) + "/x_txt.zip";
  std::filesystem::create_directories(RestoreBackupFolder(index));
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " + ShellQuote(single) + " " + ShellQuote(perFile)), 0);
  for (int mode : {BACKUP_MODE_SINGLE_ZIP, BACKUP_MODE_ZIP_PER_FILE}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove_all(work / "target");
    SetFieldText(settings->szFirstFolder, index);
    settings->nMode = mode;
    items.clear();
    // The location names an entry in one mode and an archive in the other, while the target is the
    // same. From target/in the stored name "../../evil.txt" would lead to evil.txt directly in the
    // work folder, which must stay absent.
    AddItem(FormatIndexLine(work / "target/in/x.txt", mode == BACKUP_MODE_SINGLE_ZIP ? "../../evil.txt" : "x_txt.zip"));
    EXPECT_EQ(RunRestore(), RunEnd::Success) << LogText();
    EXPECT_EQ(ReadTree(work / "target"), (Tree{{"in/x.txt", "payload"}}));
    EXPECT_FALSE(Exists(work / "evil.txt"));
    EXPECT_FALSE(Exists(work / "target/evil.txt"));
  }
}

TEST_F(RestoreFixture, DamagedArchiveEndsTheRunWithTheComponentsMessage) {
  const std::string index = MakeBackup(BACKUP_MODE_SINGLE_ZIP, kBoth);
  WriteFile(RestoreArchivePath(index), "this is no ZIP archive");
  LoseOriginals();
  EXPECT_EQ(RunRestore(), RunEnd::Failed);
  const std::string log = LogText();
  const std::string start = kHeader + "Restore TOC File Location : " + index + "\n** Error : ";
  EXPECT_EQ(log.substr(0, start.size()), start) << log;
  // The error line, then the closing block as after any failed restore.
  const std::string closing = "\nFiles processed: 0\nFiles with errors: 1\n" + kTocHint + kFinished + " with * ERRORS *\n\n";
  // Besides proving that some message is there, this guards the subtraction below: the sizes are
  // unsigned, and a log shorter than the closing block would wrap around.
  ASSERT_GT(log.size(), start.size() + closing.size());
  EXPECT_EQ(log.substr(log.size() - closing.size()), closing) << log;
  // The wording of the message is left open, but it must be one line: the first line feed after
  // the start has to be the one that opens the closing block.
  EXPECT_EQ(log.find('\n', start.size()), log.size() - closing.size()) << log;
  const std::vector<intptr_t> statuses = receiver->Statuses();
  EXPECT_EQ(std::vector<intptr_t>(statuses.end() - 2, statuses.end()), (std::vector<intptr_t>{STATUS_FAILED, 100}));
  // A run that fails this early is still recorded as the job's last run.
  EXPECT_TRUE(entry->dtLastRun.IsValid());
  EXPECT_FALSE(Exists(src));
}

TEST_F(RestoreFixture, ExistenceIsTestedForTheExactPathNotAPattern) {
  // A lost file whose name holds a wildcard beside a file that the pattern would match.
  testsupport::MakeTree(src, {{"Docs/file?.txt", "the lost one"}});
  MakeBackup(BACKUP_MODE_SINGLE_ZIP, {"Docs/file?.txt"});
  std::filesystem::remove(Source("Docs/file?.txt"));
  // Overwriting is off, so if "file?.txt" were tested as a pattern, fileA.txt would make it look
  // present and the lost file would be passed over.
  WriteFile(Source("Docs/fileA.txt"), "a neighbour");
  EXPECT_EQ(RunRestore(), RunEnd::Success) << LogText();
  EXPECT_NE(LogText().find("   Restore " + Source("Docs/file?.txt") + "\n"), std::string::npos);
  EXPECT_EQ(ReadFile(Source("Docs/file?.txt")), "the lost one");
  EXPECT_EQ(ReadFile(Source("Docs/fileA.txt")), "a neighbour");

  // An archive that is gone, beside one that its name as a pattern would match.
  FreshRun();
  const std::string index = work / "backups/Docs?.oix";
  WriteFile(index, "1|3|1|05/16/2026 10:00 PM|0\n");
  // This is a real file that the pattern "Docs?.zip" would match. Opening it would give a
  // different error from the expected "No such file or directory".
  WriteFile(work / "backups/DocsA.zip", "not the archive of this backup");
  SetFieldText(settings->szFirstFolder, index);
  items.clear();
  AddItem(FormatIndexLine(Source("Docs/x.txt"), "Docs/x.txt"));
  EXPECT_EQ(RunRestore(), RunEnd::Failed);
  EXPECT_NE(LogText().find(CannotRestore(Source("Docs/x.txt"), NoArchive(work / "backups/Docs?.zip")) +
                           "Files processed: 0\nFiles with errors: 1\n"),
            std::string::npos)
      << LogText();
}

namespace {

// Every write of an extracted file fails as on a full disk.
class FullDiskIo : public CZipFileIo {
 public:
  // The call needs a file that is already open, so the failure comes after the temporary file was
  // created and its removal is tested too.
  bool Write(WritableFile&, const void*, size_t, int& err) override {
    err = ENOSPC;
    return false;
  }
};

// A normal job run, with its usual log and notices, whose restore does its file access through the
// given io. The io is held by reference and must outlive the run.
class RestoreRunWithIo : public CJobRun {
 public:
  RestoreRunWithIo(CZipFileIo& io, const PlatformServices& services, JobNoticeReceiver& receiver, JobListRecord& entry,
                   const JobSettingsRecord& settings, const FileItemList& items, const OptionsRecord& options)
      : CJobRun(services, receiver, entry, settings, items, options, false), m_io(io) {}

 protected:
  void RunJobLogic(int) override { CRestoreJob(*this, m_io).Run(); }

 private:
  CZipFileIo& m_io;
};

}  // namespace

TEST_F(RestoreFixture, FullDiskDuringAnOverwriteKeepsTheExistingFile) {
  const std::string index = MakeBackup(BACKUP_MODE_SINGLE_ZIP, kBoth);
  settings->dwOptions |= JOBOPT_OVERWRITE;
  std::filesystem::remove_all(src);
  WriteFile(Source("Docs/Letters/a.txt"), "the only copy of today's text");
  FullDiskIo io;
  RestoreRunWithIo run(io, services, *receiver, *entry, *settings, items, *options);
  EXPECT_EQ(run.Run(), RunEnd::Failed);
  const std::string a = Source("Docs/Letters/a.txt");
  const std::string b = Source("Docs/b.bin");
  // The archive can be read and each write fails for itself, so both items are named with the
  // system's reason instead of the general extraction error.
  EXPECT_EQ(LogText(), kHeader + "Restore TOC File Location : " + index + "\n" +
                           CannotRestore(a, "Cannot write the file " + a + ": No space left on device") +
                           CannotRestore(b, "Cannot write the file " + b + ": No space left on device") +
                           "Files processed: 0\nFiles with errors: 2\n" + kTocHint + kFinished + " with * ERRORS *\n\n");
  // The existing text survives because the new content goes to a temporary file first; the exact
  // tree also shows that none is left.
  EXPECT_EQ(ReadTree(src), (Tree{{"Docs/Letters/a.txt", "the only copy of today's text"}}));
}

namespace {

// A tmpfs of `size` mounted on `folder` for the life of the object ("ro" in `extra` for a
// read-only one). Mounted() is false where mounting is not permitted.
class ScopedTmpfs {
 public:
  // The mount point has to exist before the mount. A read-only disk is asked for with MS_RDONLY in
  // flags, and the size is in the form tmpfs takes, such as "1m".
  ScopedTmpfs(const std::string& folder, const std::string& size, unsigned long flags = 0) : m_folder(folder) {
    std::filesystem::create_directories(folder);
    m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", flags, ("size=" + size + ",mode=0755").c_str()) == 0;
    // Read at once, before another call can change errno; the value means something only when the
    // mount failed.
    m_error = errno;
  }
  ~ScopedTmpfs() {
    // MNT_DETACH takes the mount out of the tree even if something below is still open. The object
    // lives inside the test, so this happens before the fixture's folder is removed.
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time.
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool Mounted() const { return m_mounted; }
  std::string Error() const { return std::strerror(m_error); }

 private:
  std::string m_folder;
  bool m_mounted = false;
  int m_error = 0;
};

// The "** Cannot restore " lines of a log, as restore-as and reason.
std::map<std::string, std::string> FailedItems(const std::string& log) {
  std::map<std::string, std::string> failed;
  const std::string start = "** Cannot restore ";
  const std::string mark = " \t **Reason:";
  // Each match is cut at its line end and split at the mark into path and reason; a line without
  // the mark is kept whole with an empty reason. Results are keyed by path, so a path reported
  // twice counts once.
  for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at + start.size(), end - at - start.size());
    const size_t reason = line.find(mark);
    failed[line.substr(0, reason)] = reason == std::string::npos ? "" : line.substr(reason + mark.size());
  }
  return failed;
}

}  // namespace

TEST_F(RestoreFixture, AFullTargetNamesEveryFileItCouldNotRestore) {
  // Sixty files of 40 KB to restore into 1 MiB: most cannot be written.
  Tree many;
  std::vector<std::string> relatives;
  for (int i = 0; i < 60; ++i) {
    const std::string r = "Docs/part" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".dat";
    // The letters repeat after 26 files; the number at the end makes each content unique, so a
    // file filled from the wrong entry is noticed.
    many[r] = std::string(40000, static_cast<char>('a' + i % 26)) + std::to_string(i);
    relatives.push_back(r);
  }
  testsupport::MakeTree(src, many);
  const std::string index = MakeBackup(BACKUP_MODE_SINGLE_ZIP, relatives);
  const std::string target = work / "small disk";
  ScopedTmpfs disk(target, "1m");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.Error() << ")";
  for (auto& item : items) {
    IndexLine line;
    std::string error;
    ASSERT_TRUE(ParseIndexLine(item->strPath, line, error));
    // Cutting off src leaves the leading slash, so "<src>/Docs/part0/file0.dat" becomes
    // "<target>/Docs/part0/file0.dat", the path looked up in the loop below.
    item->strPath = FormatIndexLine(target + line.path.substr(src.size()), line.location);
  }

  EXPECT_EQ(RunRestore(), RunEnd::Failed);
  const std::string log = LogText();
  const std::map<std::string, std::string> failed = FailedItems(log);
  // 1048576 bytes hold at most 26 files of 40000, so at least 34 of the 60 must fail. The bounds
  // are looser than that because the exact number depends on how the file system uses its space.
  EXPECT_GT(failed.size(), 20u);
  EXPECT_LT(failed.size(), 60u);
  int restored = 0;
  for (const std::string& r : relatives) {
    const std::string at = target + "/" + r;
    SCOPED_TRACE(at);
    // Each file must be either named as failed and absent, or not named, complete and logged. The
    // counts in the closing block are then compared with these two groups.
    auto it = failed.find(at);
    if (it == failed.end()) {
      // Not named: restored, whole.
      ASSERT_TRUE(Exists(at));
      EXPECT_EQ(ReadFile(at), many.at(r));
      EXPECT_NE(log.find("   Restore " + at + "\n"), std::string::npos);
      ++restored;
    } else {
      EXPECT_FALSE(Exists(at));
      // Only the ending is checked, since the full disk may be met at different steps, each with
      // its own opening words.
      EXPECT_TRUE(it->second.ends_with(": No space left on device")) << it->second;
    }
  }
  EXPECT_NE(log.find("Files processed: " + std::to_string(restored) + "\nFiles with errors: " +
                     std::to_string(failed.size()) + "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kExtractionError), std::string::npos);
  // Temporary files have names that start with a dot, so a partly written one left on the full
  // disk would be found here.
  EXPECT_EQ(HiddenFilesBelow(target), std::vector<std::string>{});
}

namespace {

// A folder whose files cannot be created, as a folder without write access refuses them (root
// is refused nothing by permission bits, so the refusal comes through the seam).
class ReadOnlyFolderIo : public CZipFileIo {
 public:
  // The slash added to the folder keeps the prefix tests from also matching a neighbour such as
  // "LettersOld".
  explicit ReadOnlyFolderIo(std::string folder) : m_folder(std::move(folder) + "/") {}
  bool CreateTempBeside(const std::string& target, std::string& path, std::unique_ptr<WritableFile>& file,
                        int& err) override {
    if (target.rfind(m_folder, 0) == 0) return err = EACCES, false;
    return CZipFileIo::CreateTempBeside(target, path, file, err);
  }
  bool MakeFolder(const std::string& path, int& err) override {
    // A folder that already exists is let through, because asking for it writes nothing; only
    // creating a new one below the folder is refused.
    if (path.rfind(m_folder, 0) == 0 && !std::filesystem::is_directory(path)) return err = EACCES, false;
    return CZipFileIo::MakeFolder(path, err);
  }

 private:
  std::string m_folder;
};

}  // namespace

TEST_F(RestoreFixture, AReadOnlyTargetNamesEveryFileWithTheSystemsReason) {
  MakeBackup(BACKUP_MODE_SINGLE_ZIP, kBoth);
  LoseOriginals();
  const std::string a = Source("Docs/Letters/a.txt");
  const std::string b = Source("Docs/b.bin");

  // No write access to the folder of a.txt: b.bin is restored.
  std::filesystem::create_directories(src + "/Docs/Letters");
  // Only a.txt lies below the refused folder; b.bin goes into its parent and must still be
  // restored, so the run fails with one file processed.
  ReadOnlyFolderIo io(src + "/Docs/Letters");
  RestoreRunWithIo run(io, services, *receiver, *entry, *settings, items, *options);
  EXPECT_EQ(run.Run(), RunEnd::Failed);
  std::string log = LogText();
  EXPECT_NE(log.find(CannotRestore(a, "Cannot create the file " + a + ": Permission denied") + "   Restore " + b +
                     "\nFiles processed: 1\nFiles with errors: 1\n" + kFinished + " with * ERRORS *\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kExtractionError), std::string::npos);
  EXPECT_EQ(ReadTree(src), (Tree{{"Docs/b.bin", originals.at("Docs/b.bin")}}));

  // A file system mounted read-only refuses even root.
  FreshRun();
  const std::string target = work / "read-only";
  ScopedTmpfs disk(target, "1m", MS_RDONLY);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.Error() << ")";
  RestoreItemAs(0, target + "/a.txt");
  // a.txt fails when its file is created in the existing mount, but b.bin needs the new folder
  // "sub" first, so its reason names the folder.
  RestoreItemAs(1, target + "/sub/b.bin");
  EXPECT_EQ(RunRestore(), RunEnd::Failed);
  log = LogText();
  EXPECT_NE(log.find(CannotRestore(target + "/a.txt", "Cannot create the file " + target + "/a.txt: Read-only file system") +
                     CannotRestore(target + "/sub/b.bin", "Cannot create the folder " + target + "/sub: Read-only file system") +
                     "Files processed: 0\nFiles with errors: 2\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kExtractionError), std::string::npos);
}

TEST_F(RestoreFixture, ADamagedEntryIsNamedAndTheOthersAreRestored) {
  struct Case { const char* label; const char* password; const char* reason; };
  const Case cases[] = {
      {"plain", "", "The entry Docs/b.bin is damaged: its CRC does not match"},
      {"encrypted", "s3cret", "The entry Docs/b.bin is damaged: its CRC does not match (or the password is wrong)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::MakeTree(src, originals);
    std::filesystem::remove_all(work / "backups");
    FreshRun();
    // Called for the index, the settings and the items; the archive it makes is replaced below by
    // one that stores b.bin without compression.
    const std::string index = MakeBackup(BACKUP_MODE_SINGLE_ZIP, kBoth, c.password);
    // b.bin is stored uncompressed after the small a.txt, so the middle of the archive is its data.
    const std::string archive = RestoreArchivePath(index);
    {
      CZipArchive zip;
      zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
      zip.UsePassword(c.password);
      ASSERT_TRUE(zip.AddFileEntry(Source("Docs/Letters/a.txt"), "Docs/Letters/a.txt", 9));
      ASSERT_TRUE(zip.AddFileEntry(Source("Docs/b.bin"), "Docs/b.bin", 0));
      zip.CloseArchive();
    }
    std::string bytes = ReadFile(archive);
    // Flips one bit near byte 100000 of about 200000, well inside b.bin's data, so all headers and
    // a.txt stay intact. As the data is stored, the damage shows up as a wrong CRC; in compressed
    // data it could already break the unpacking.
    bytes[bytes.size() / 2] ^= 0x01;
    WriteFile(archive, bytes);
    LoseOriginals();

    EXPECT_EQ(RunRestore(), RunEnd::Failed);
    const std::string log = LogText();
    const std::string a = Source("Docs/Letters/a.txt");
    // One file was restored, so the log goes from the error count to the finish line without the
    // hint about the password.
    EXPECT_NE(log.find("   Restore " + a + "\n" + CannotRestore(Source("Docs/b.bin"), c.reason) +
                       "Files processed: 1\nFiles with errors: 1\n" + kFinished + " with * ERRORS *\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(kExtractionError), std::string::npos);
    EXPECT_EQ(ReadTree(src), (Tree{{"Docs/Letters/a.txt", originals.at("Docs/Letters/a.txt")}}));
  }
}

TEST_F(RestoreFixture, TemporaryFilesOfKilledRestoresAreRemovedFromTheTargetFolders) {
  MakeBackup(BACKUP_MODE_SINGLE_ZIP, kBoth);
  // The originals are still in place, so without overwriting both items would be passed over and
  // nothing would be written into these folders.
  settings->dwOptions |= JOBOPT_OVERWRITE;
  // A process that has ended, whose temporary files are leftovers.
  const std::string dead = testsupport::EndedProcessId();
  // The names consist of a dot, the target's name, the mark, a process number and a counter.
  // ".gone.txt" belongs to no item of this job, so the cleaning goes by folder and name form, not
  // by the files being restored.
  const std::vector<std::string> leftovers = {
      "Docs/Letters/.a.txt.ostrana-tmp-" + dead + "-0", "Docs/Letters/.gone.txt.ostrana-tmp-" + dead + "-41",
      "Docs/.b.bin.ostrana-tmp-" + dead + "-7", "Docs/.ostrana-k3x9q0z1ab.tmp"};  // and one from earlier versions
  // Each name misses one condition: the process is alive, the part after ".ostrana-" is not ten
  // lower-case letters and digits, the leading dot is absent, or the folder is not a target. A
  // looser match would delete files of a running restore or of the user.
  const std::vector<std::string> kept = {
      "Docs/.a.txt.ostrana-tmp-" + std::to_string(getpid()) + "-3",  // a run of this process
      "Docs/.a.txt.ostrana-tmp-1-3",                                   // a process still running
      "Docs/.ostrana-notes.tmp", "Docs/a.txt.ostrana-tmp-" + dead + "-0", "Docs/.ostrana-K3X9Q0Z1AB.tmp",
      "Other/.a.txt.ostrana-tmp-" + dead + "-0"};  // a folder the restore does not write in
  for (const std::string& name : leftovers) WriteFile(Source(name), "partial");
  for (const std::string& name : kept) WriteFile(Source(name), "not a leftover of a restore");

  EXPECT_EQ(RunRestore(), RunEnd::Success) << LogText();
  for (const std::string& name : leftovers) EXPECT_FALSE(Exists(Source(name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(Exists(Source(name))) << name;
  for (const std::string& r : kBoth) ExpectRestored(r, Source(r));
}
