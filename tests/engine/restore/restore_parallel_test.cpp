// A restore that extracts ahead on several threads must be indistinguishable from one that does
// each item in its turn: the same log, the same notices in the same order, the same files with the
// same content, mode and time, whatever the items hold (targets that exist, two items for one
// target, missing and damaged entries, a wrong password, an archive that cannot be opened).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "engine/backupset/backup_index.h"
#include "engine/backupset/backup_index_writer.h"
#include "engine/backupset/backup_layout.h"
#include "engine/run/job_run.h"
#include "engine/run/log_lines.h"
#include "engine/restore/restore_job.h"
#include "platform/fs/file_system.h"
#include "platform/zip/zip_archive.h"
#include "store/run_state.h"
#include "support/job_run_records.h"
#include "support/program_folder.h"
#include "support/recording_receiver.h"
#include "support/test_data.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramFolder;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr size_t kFiles = 300;
constexpr size_t kDamaged = 123;  // the file whose entry is damaged, when a case damages one
constexpr const char* kDamageMarker = "THIS STORED ENTRY GETS ONE BYTE CHANGED";
const std::string kExtractionError =
    "** Error : Either the TOC file is missing or your restore password is incorrect.\n";

// What a restore leaves in a folder: every file (hidden temporaries included) with its content,
// permission bits and modification time.
using Snapshot = std::map<std::string, std::tuple<std::string, unsigned, int64_t>>;

Snapshot TakeSnapshot(const std::string& root) {
  Snapshot files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    EXPECT_EQ(::stat(entry.path().c_str(), &st), 0);
    files[fs::relative(entry.path(), root).string()] = {ReadFile(entry.path()), st.st_mode & 07777,
                                                        static_cast<int64_t>(st.st_mtim.tv_sec)};
  }
  return files;
}

// Stops the run once the log pane got its `stopAfter`-th "   Restore " line.
class StoppingReceiver : public testsupport::RecordingReceiver {
 public:
  JobListRecord* entry = nullptr;
  int stopAfter = 0;
  std::function<void(const std::string& text)> onLog;  // sees every log text as it arrives
  void SendNotice(JobNotice notice) override {
    RecordingReceiver::SendNotice(notice);
    if (onLog && notice.nCode == NOTICE_LOGTEXT) onLog(notice.text);
    if (stopAfter > 0 && notice.nCode == NOTICE_LOGTEXT &&
        notice.text.rfind("   Restore ", 0) == 0 && --stopAfter == 0)
      SetStopRequested(*entry, true);
  }
  // Every notice as text: its code, posted or sent, and its status value or log text.
  std::vector<std::string> Notices() const {
    std::vector<std::string> out;
    for (const Entry& e : Entries()) {
      std::string text = std::to_string(e.notice.nCode) + (e.posted ? " posted " : " sent ");
      if (e.notice.nCode == NOTICE_STATUS) text += std::to_string(e.notice.nValue);
      if (e.notice.nCode == NOTICE_LOGTEXT) text += e.text;
      out.push_back(text);
    }
    return out;
  }
};

class RestoreWithThreads : public CJobRun {
 public:
  RestoreWithThreads(unsigned threads, const PlatformServices& services, JobNoticeReceiver& receiver,
                     JobListRecord& entry, const JobSettingsRecord& settings, const FileItemList& items,
                     const OptionsRecord& options)
      : CJobRun(services, receiver, entry, settings, items, options, false), m_threads(threads) {}

 protected:
  void RunJobLogic(int) override { CRestoreJob(*this, DefaultZipFileIo(), m_threads).Run(); }

 private:
  unsigned m_threads;
};

struct RunResult {
  RunEnd end = RunEnd::NotRun;
  std::string log;
  std::vector<std::string> notices;
  Snapshot files;
};

struct BackupSetup {
  int mode = BACKUP_MODE_SINGLE_ZIP;
  bool overwrite = false;
  bool damage = false;          // one entry's data is damaged (its CRC no longer matches)
  std::string password;         // the backup's password
  std::string givenPassword;    // the one the restore job has
  bool unopenable = false;      // mode 2: one item's archive is no archive at all
};

struct ParallelRestore : ::testing::Test, testsupport::JobRunRecords {
  ProgramFolder home;
  TempDir work;
  const std::string src = work / "src";
  const std::string target = work / "target";
  const std::string index = work / "backups/Tree_2026_05_16_2200.oix";
  std::vector<std::string> relatives;  // the backed-up files, in backup order
  std::map<std::string, std::string> existing;  // files already at their targets before each run
  std::function<void(const std::string& text)> onLog;  // for the receiver of each run

  ParallelRestore() : JobRunRecords(9, JOB_RESTORE, "Tree back") {}

  // Files across nested folders, of sizes from empty to several read buffers, with varied modes
  // and times.
  void MakeSources() {
    for (size_t i = 0; i < kFiles; ++i) {
      std::string folder = "f" + std::to_string(i % 11) + (i % 3 == 0 ? "/sub" : "") + (i % 9 == 0 ? "/deeper" : "");
      std::string rel = folder + "/file" + std::to_string(i) + (i % 2 ? ".txt" : ".bin");
      size_t size = i % 50 == 0 ? 0 : i % 17 == 0 ? 150000 + i * 300 : 200 + (i * 7919) % 20000;
      std::string content = i == kDamaged ? std::string(kDamageMarker) + testsupport::PseudoText(5000, 7)
                            : i % 4 == 0  ? testsupport::PseudoNoise(size, static_cast<uint32_t>(i))
                                          : testsupport::PseudoText(size, static_cast<uint32_t>(i));
      WriteFile(src + "/" + rel, content);
      const mode_t modes[] = {0644, 0600, 0755, 0444};
      ASSERT_EQ(::chmod((src + "/" + rel).c_str(), modes[i % 4]), 0);
      struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(1500000000 + i * 3600), 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (src + "/" + rel).c_str(), times, 0), 0);
      relatives.push_back(rel);
    }
  }

  void MakeBackup(const BackupSetup& s) {
    fs::remove_all(work / "backups");
    fs::create_directories(work / "backups");
    int err = 0;
    CBackupIndexWriter writer(SystemFileSystem());
    ASSERT_TRUE(writer.Begin(index, FormatIndexHeader(3, s.mode, DateTimeStamp::FromParts({2026, 5, 16, 22, 0, 0}),
                                                      s.password.empty() ? 0 : JOBOPT_PASSWORD),
                             err));
    ASSERT_TRUE(writer.Commit(err));
    std::vector<std::string> stored;
    if (s.mode == BACKUP_MODE_SINGLE_ZIP) {
      CZipArchive zip;
      zip.OpenArchive(RestoreArchivePath(index), CZipArchive::ZIP_CREATE_NEW);
      zip.UsePassword(s.password);
      for (size_t i = 0; i < relatives.size(); ++i)
        ASSERT_TRUE(zip.AddFileEntry(src + "/" + relatives[i], relatives[i], i == kDamaged ? 0 : 6));
      zip.CloseArchive();
      stored = relatives;
      if (s.damage) Damage(RestoreArchivePath(index));
    } else {
      for (size_t i = 0; i < relatives.size(); ++i) {
        const fs::path rel(relatives[i]);
        const std::string location = rel.parent_path().string() + "/" + PerFileArchiveName(rel.filename().string());
        const std::string archive = RestoreBackupFolder(index) + "/" + location;
        fs::create_directories(fs::path(archive).parent_path());
        CZipArchive zip;
        zip.OpenArchive(archive, CZipArchive::ZIP_CREATE_NEW);
        zip.UsePassword(s.password);
        ASSERT_TRUE(zip.AddFileEntry(src + "/" + relatives[i], rel.filename().string(), i == kDamaged ? 0 : 6));
        zip.CloseArchive();
        if (s.damage && i == kDamaged) Damage(archive);
        if (s.unopenable && i == 200) WriteFile(archive, "no archive at all");
        stored.push_back(location);
      }
    }
    SetFieldText(settings->szFirstFolder, index);
    settings->nMode = s.mode;
    settings->dwOptions = (s.password.empty() ? 0 : JOBOPT_PASSWORD) | (s.overwrite ? JOBOPT_OVERWRITE : 0);
    SetFieldText(settings->szPassword, s.givenPassword);

    items.clear();
    for (size_t i = 0; i < relatives.size(); ++i) {
      AddItem(FormatIndexLine(target + "/" + relatives[i], stored[i]));
      // Two items for one target: file 20's entry restored as file 10.
      if (i == 12) AddItem(FormatIndexLine(target + "/" + relatives[10], stored[20]));
      if (i == 60) AddItem(FormatIndexLine(target + "/missing/gone.txt", "nope/gone.txt"));
      if (i == 61) AddItem("not an index line");
      if (i == 70) AddItem(FormatIndexLine(target + "/unticked.txt", stored[3]), 0);
    }
  }

  // Changes one byte inside the stored entry, so that its CRC no longer matches.
  static void Damage(const std::string& archive) {
    std::string bytes = ReadFile(archive);
    size_t at = bytes.find(kDamageMarker);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 5] ^= 0x20;
    WriteFile(archive, bytes);
  }

  void AddItem(const std::string& text, uint32_t flags = ITEM_INCLUDE) {
    auto item = std::make_unique<FileItem>();
    item->dwFlags = flags;
    item->strPath = text;
    items.push_back(std::move(item));
  }

  // The target as the user left it: every seventh file there already, with other content, and
  // when existing files are replaced, the damaged one too.
  void ResetTarget() {
    fs::remove_all(target);
    existing.clear();
    for (size_t i = 0; i < relatives.size(); i += 7) existing[relatives[i]] = "the user's own " + std::to_string(i);
    if (settings->dwOptions & JOBOPT_OVERWRITE) existing[relatives[kDamaged]] = "the user's copy of the damaged one";
    for (const auto& [rel, content] : existing) {
      WriteFile(target + "/" + rel, content);
      struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, (target + "/" + rel).c_str(), times, 0), 0);
    }
  }

  RunResult Run(unsigned threads, int stopAfter = 0) {
    ResetTarget();
    std::remove((home.logs() + "00000009.log").c_str());
    StoppingReceiver receiver;
    receiver.entry = entry.get();
    receiver.stopAfter = stopAfter;
    receiver.onLog = onLog;
    RunResult result;
    result.end = RestoreWithThreads(threads, services, receiver, *entry, *settings, items, *options).Run();
    SetStopRequested(*entry, false);
    result.log = ReadFile(home.logs() + "00000009.log");
    result.notices = receiver.Notices();
    result.files = TakeSnapshot(target);
    return result;
  }

  static void ExpectSame(const RunResult& inTurn, const RunResult& ahead) {
    EXPECT_EQ(ahead.end, inTurn.end);
    EXPECT_EQ(ahead.log, inTurn.log);
    EXPECT_EQ(ahead.notices, inTurn.notices);
    EXPECT_TRUE(ahead.files == inTurn.files) << Differences(inTurn.files, ahead.files);
  }

  // The paths whose file differs, or that only one snapshot holds.
  static std::string Differences(const Snapshot& a, const Snapshot& b) {
    std::string text;
    for (const auto& [rel, file] : a) {
      auto other = b.find(rel);
      if (other == b.end()) text += "only in turn: " + rel + "\n";
      else if (other->second != file) text += "differs: " + rel + "\n";
    }
    for (const auto& [rel, file] : b)
      if (!a.count(rel)) text += "only ahead: " + rel + "\n";
    return text;
  }

  // The file as it was backed up.
  std::tuple<std::string, unsigned, int64_t> Original(size_t i) const {
    struct stat st {};
    EXPECT_EQ(::stat((src + "/" + relatives[i]).c_str(), &st), 0);
    return {ReadFile(src + "/" + relatives[i]), st.st_mode & 07777, static_cast<int64_t>(st.st_mtim.tv_sec)};
  }
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ParallelRestore, AheadOnManyThreadsGivesWhatOneThreadGives) {
  MakeSources();
  struct Case {
    const char* label;
    BackupSetup setup;
  };
  const Case cases[] = {
      {"one archive, existing files kept", {BACKUP_MODE_SINGLE_ZIP, false, true, "", "", false}},
      {"one archive, existing files replaced", {BACKUP_MODE_SINGLE_ZIP, true, true, "", "", false}},
      {"one archive per file, existing files kept", {BACKUP_MODE_ZIP_PER_FILE, false, true, "", "", false}},
      {"one archive per file, existing files replaced", {BACKUP_MODE_ZIP_PER_FILE, true, true, "", "", false}},
      {"one archive, right password", {BACKUP_MODE_SINGLE_ZIP, true, false, "right one", "right one", false}},
      {"one archive, wrong password", {BACKUP_MODE_SINGLE_ZIP, true, false, "right one", "wrong one", false}},
      {"one archive per file, wrong password", {BACKUP_MODE_ZIP_PER_FILE, false, false, "right one", "wrong", false}},
      {"an archive that cannot be opened", {BACKUP_MODE_ZIP_PER_FILE, true, false, "", "", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MakeBackup(c.setup);
    const RunResult inTurn = Run(1);
    for (unsigned threads : {8u, 0u}) {
      SCOPED_TRACE(threads);
      ExpectSame(inTurn, Run(threads));
    }

    // What the restore in turn did is what a restore must do.
    const BackupSetup& s = c.setup;
    const bool wrongPassword = s.password != s.givenPassword;
    EXPECT_EQ(inTurn.end, RunEnd::Failed);  // the missing entry and the item that is no index line
    EXPECT_NE(inTurn.log.find("** Cannot restore " + target + "/missing/gone.txt \t **Reason:"), std::string::npos);
    EXPECT_NE(inTurn.log.find("** Cannot restore not an index line \t **Reason:"), std::string::npos);
    EXPECT_EQ(inTurn.files.count("unticked.txt"), 0u);
    for (const auto& [rel, entryData] : inTurn.files) EXPECT_NE(fs::path(rel).filename().string()[0], '.') << rel;
    if (s.unopenable) {
      EXPECT_NE(inTurn.log.find("** Error : Cannot open the archive "), std::string::npos) << inTurn.log;
      // Files 0 to 199 and the second item for file 10's target, before the archive of file 200.
      EXPECT_EQ(Count(inTurn.log, "   Restore "), 201u);
      EXPECT_NE(inTurn.log.find("Files processed: 201\nFiles with errors: "), std::string::npos) << inTurn.log;
      continue;
    }
    EXPECT_EQ(Count(inTurn.log, kExtractionError), wrongPassword ? 1u : 0u);
    const std::string& damaged = relatives[kDamaged];
    // A damaged entry is named, with what is wrong with it.
    const std::string damagedLine = "** Cannot restore " + target + "/" + damaged + " \t **Reason:The entry " +
                                    (s.mode == BACKUP_MODE_SINGLE_ZIP ? damaged : fs::path(damaged).filename().string()) +
                                    " is damaged: its CRC does not match\n";
    EXPECT_EQ(Count(inTurn.log, damagedLine), s.damage ? 1u : 0u) << inTurn.log;
    if (!s.damage && !wrongPassword) {
      EXPECT_EQ(inTurn.files.at(damaged), Original(kDamaged));
    } else if (s.overwrite) {
      EXPECT_EQ(std::get<0>(inTurn.files.at(damaged)), existing.at(damaged));
    } else {
      EXPECT_EQ(inTurn.files.count(damaged), 0u);
    }
    // Files that were not there: empty, text, noise, larger than a read buffer.
    for (size_t i : {1u, 2u, 33u, 50u, 51u, 298u}) {
      SCOPED_TRACE(relatives[i]);
      if (!wrongPassword) {
        EXPECT_EQ(inTurn.files.at(relatives[i]), Original(i));
      } else if (!std::get<0>(Original(i)).empty()) {
        EXPECT_EQ(inTurn.files.count(relatives[i]), 0u);
      }
    }
    if (wrongPassword) {
      // The password check of the format passes a wrong password once in 256 entries; only an
      // empty entry then reads back whole (its CRC is that of nothing), and it is right.
      for (size_t at = inTurn.log.find("   Restore "); at != std::string::npos; at = inTurn.log.find("   Restore ", at + 1)) {
        const std::string path = inTurn.log.substr(at + 11, inTurn.log.find('\n', at) - at - 11);
        EXPECT_EQ(ReadFile(src + path.substr(target.size())), "") << path << " restored with a wrong password";
      }
      continue;
    }
    // Existing files: replaced or kept; the second item for file 10's target replaces the first
    // only when replacing is on.
    EXPECT_EQ(std::get<0>(inTurn.files.at(relatives[7])), s.overwrite ? std::get<0>(Original(7)) : existing.at(relatives[7]));
    EXPECT_EQ(std::get<0>(inTurn.files.at(relatives[10])), std::get<0>(Original(s.overwrite ? 20 : 10)));
  }
}

TEST_F(ParallelRestore, StopInTheMiddleLeavesExactlyTheFilesBeforeIt) {
  MakeSources();
  MakeBackup({BACKUP_MODE_SINGLE_ZIP, false, false, "", "", false});
  items.resize(120);  // no other items than the files themselves
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    const RunResult run = Run(threads, 40);
    EXPECT_EQ(run.end, RunEnd::Stopped);
    // The 40 files restored first, in item order, and the files that were there: nothing else,
    // no temporary file.
    Snapshot expected;
    size_t restored = 0;
    for (size_t i = 0; i < relatives.size(); ++i) {
      auto found = existing.find(relatives[i]);
      if (found != existing.end()) {
        ASSERT_EQ(run.files.count(relatives[i]), 1u);
        EXPECT_EQ(std::get<0>(run.files.at(relatives[i])), found->second);
        expected[relatives[i]] = run.files.at(relatives[i]);
      } else if (restored < 40) {
        expected[relatives[i]] = Original(i);
        ++restored;
      }
    }
    EXPECT_TRUE(run.files == expected) << run.files.size() << " files, expected " << expected.size();
    EXPECT_EQ(Count(run.log, "   Restore "), 40u);
    EXPECT_NE(run.log.find("Job cancelled"), std::string::npos);
  }
}

// Refuses to put one file in place, or to flush at the end, as a failing disk would.
class FailingCommits : public ForwardingFileSystem {
 public:
  std::string refuse;  // the destination whose rename fails
  bool failFlush = false;
  bool CommitPreparedFileUndoably(PreparedFile& file, const std::string& destination, bool failIfExists,
                                  int& err) override {
    if (destination == refuse) {
      file.Discard();
      err = EIO;
      return false;
    }
    return ForwardingFileSystem::CommitPreparedFileUndoably(file, destination, failIfExists, err);
  }
  bool SyncFileSystemAt(const std::string& path, int& err) override {
    if (failFlush) return err = EIO, false;
    return ForwardingFileSystem::SyncFileSystemAt(path, err);
  }
};

TEST_F(ParallelRestore, FilesThatCannotBePutInPlaceOrFlushedAreErrors) {
  MakeSources();
  MakeBackup({BACKUP_MODE_SINGLE_ZIP, true, false, "", "", false});
  items.resize(30);
  FailingCommits failing;
  testsupport::FilesInUse useIt(services, failing);

  // A file that cannot be put in place fails as an extraction that cannot write: the file there
  // stays, the other files are restored.
  failing.refuse = target + "/" + relatives[14];
  const RunResult inTurn = Run(1);
  ExpectSame(inTurn, Run(8));
  EXPECT_EQ(inTurn.end, RunEnd::Failed);
  EXPECT_EQ(std::get<0>(inTurn.files.at(relatives[14])), existing.at(relatives[14]));
  EXPECT_EQ(inTurn.log.find("   Restore " + target + "/" + relatives[14] + "\n"), std::string::npos);
  const std::string refused = target + "/" + relatives[14];
  EXPECT_NE(inTurn.log.find("** Cannot restore " + refused + " \t **Reason:Cannot write the file " + refused +
                            ": " + SystemErrorText(EIO) + "\n"),
            std::string::npos)
      << inTurn.log;
  EXPECT_EQ(inTurn.log.find(kExtractionError), std::string::npos);
  EXPECT_EQ(inTurn.files.at(relatives[15]), Original(15));

  // The last flush fails: the files are in place, but the run says they may not be on the disk.
  failing.refuse.clear();
  failing.failFlush = true;
  const RunResult unflushed = Run(1);
  ExpectSame(unflushed, Run(8));
  EXPECT_EQ(unflushed.end, RunEnd::Failed);
  EXPECT_EQ(unflushed.files.at(relatives[15]), Original(15));
  const std::string line = FlushFailedLine(fs::path(target + "/" + relatives[0]).parent_path().string(), SystemErrorText(EIO));
  // After the last item's line, before the closing block.
  EXPECT_EQ(Count(unflushed.log, "   Restore "), 30u);
  const size_t at = unflushed.log.find(line + "Files processed: 30\nFiles with errors: 1\n");
  ASSERT_NE(at, std::string::npos) << unflushed.log;
  EXPECT_EQ(unflushed.log.rfind("   Restore "), unflushed.log.rfind('\n', at - 2) + 1);
  EXPECT_NE(std::find(unflushed.notices.begin(), unflushed.notices.end(),
                      std::to_string(NOTICE_LOGTEXT) + " sent " + line),
            unflushed.notices.end());
}

// Counts the flushes of names (of the file system, or of a folder) and tells which had happened
// when each file was put in place; can put a file of the user's at one target just before the
// restore puts its own there.
class WatchedCommits : public ForwardingFileSystem {
 public:
  std::mutex mutex;
  int flushes = 0;
  std::map<std::string, int> flushesAtCommit;
  std::string appearAt;  // a target where a file appears just before it is put in place

  bool SyncFileSystemAt(const std::string& path, int& err) override {
    const bool ok = ForwardingFileSystem::SyncFileSystemAt(path, err);
    std::lock_guard<std::mutex> lock(mutex);
    flushes += ok;
    return ok;
  }
  bool SyncPath(const std::string& path, int& err) override {
    const bool ok = ForwardingFileSystem::SyncPath(path, err);
    std::lock_guard<std::mutex> lock(mutex);
    flushes += ok;
    return ok;
  }
  bool CommitPreparedFileUndoably(PreparedFile& file, const std::string& destination, bool failIfExists,
                                  int& err) override {
    if (destination == appearAt) {
      WriteFile(destination, "appeared meanwhile");
      struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, destination.c_str(), times, 0), 0);
    }
    const bool ok = ForwardingFileSystem::CommitPreparedFileUndoably(file, destination, failIfExists, err);
    std::lock_guard<std::mutex> lock(mutex);
    if (ok) flushesAtCommit[destination] = flushes;
    return ok;
  }
  int Flushes() {
    std::lock_guard<std::mutex> lock(mutex);
    return flushes;
  }
};

TEST_F(ParallelRestore, EveryFileLoggedIsDurableUnderItsNameBeforeItsLine) {
  MakeSources();
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    MakeBackup({BACKUP_MODE_SINGLE_ZIP, overwrite, false, "", "", false});
    WatchedCommits watched;
    testsupport::FilesInUse useIt(services, watched);
    size_t checked = 0;
    onLog = [&](const std::string& text) {
      const std::string mark = "   Restore ";
      if (text.rfind(mark, 0) != 0) return;
      std::string path = text.substr(mark.size());
      while (!path.empty() && path.back() == '\n') path.pop_back();
      std::lock_guard<std::mutex> lock(watched.mutex);
      auto committed = watched.flushesAtCommit.find(path);
      ASSERT_NE(committed, watched.flushesAtCommit.end()) << path;
      EXPECT_GT(watched.flushes, committed->second) << path << ": no flush between its commit and its line";
      ++checked;
    };
    for (unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(threads);
      checked = 0;
      watched.flushesAtCommit.clear();
      const RunResult run = Run(threads);
      EXPECT_EQ(checked, Count(run.log, "   Restore "));
      EXPECT_GT(checked, 250u);
    }
    onLog = nullptr;
  }
}

TEST_F(ParallelRestore, AStopTakesBackTheFilesReplacedAfterIt) {
  MakeSources();
  MakeBackup({BACKUP_MODE_SINGLE_ZIP, true, false, "", "", false});
  items.resize(120);
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    const RunResult run = Run(threads, 40);
    EXPECT_EQ(run.end, RunEnd::Stopped);
    EXPECT_EQ(Count(run.log, "   Restore "), 40u);
    // The 40 lines are the first 39 files and file 20's entry restored as file 10 (the user's files
    // among them replaced); the user's files after them are as they were; nothing else is there,
    // no temporary file.
    Snapshot expected;
    for (size_t i = 0; i < 39; ++i) expected[relatives[i]] = Original(i);
    expected[relatives[10]] = Original(20);
    for (const auto& [rel, content] : existing) {
      if (expected.count(rel)) continue;
      ASSERT_EQ(run.files.count(rel), 1u) << rel;
      EXPECT_EQ(std::get<0>(run.files.at(rel)), content) << rel;
      expected[rel] = run.files.at(rel);
    }
    EXPECT_TRUE(run.files == expected) << Differences(expected, run.files);
  }
}

TEST_F(ParallelRestore, ATargetThatAppearsMeanwhileIsKeptWhenFilesAreNotReplaced) {
  MakeSources();
  MakeBackup({BACKUP_MODE_SINGLE_ZIP, false, false, "", "", false});
  WatchedCommits watched;
  testsupport::FilesInUse useIt(services, watched);
  const std::string appears = target + "/" + relatives[45];
  watched.appearAt = appears;
  const RunResult inTurn = Run(1);
  ExpectSame(inTurn, Run(8));
  EXPECT_EQ(std::get<0>(inTurn.files.at(relatives[45])), "appeared meanwhile");
  // Left alone as a file there is: no line, as in turn.
  EXPECT_EQ(inTurn.log.find(appears + "\n"), std::string::npos);
  EXPECT_EQ(inTurn.files.at(relatives[46]), Original(46));
}

}  // namespace
