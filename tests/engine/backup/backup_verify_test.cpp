// Verified backups: what was written is read back from the disk and checked before the sources are
// deleted or marked as saved. A disk that gives back a changed byte is simulated through the file
// seam; the real archives and copies are never touched.
#include <filesystem>
#include <functional>
#include <mutex>

#include "../backup_test_fixture.h"
#include "engine/backup/backup_verify.h"
#include "store/job_extras_defaults.h"
#include "store/run_state.h"

using namespace backuptest;
using testsupport::Exists;

namespace {

const Tree kTree = {{"a.txt", "alpha\n"}, {"b.txt", "bravo-bravo-bravo\n"}, {"sub/c.txt", std::string(5000, 'c')}};
const std::string kNeedle = "bravo-bravo";

bool HasArchiveAttribute(const std::string& path) {
  FileAttributes attributes;
  int err = 0;
  return SystemFileSystem().ReadAttributes(path, attributes, err) && attributes.archive;
}

// A disk that gives back one changed byte: reads of `corrupt` see the first byte of `needle`
// inverted. Notes every file opened for reading and every file whose cached data was dropped.
class CorruptingFileSystem : public ForwardingFileSystem {
 public:
  std::string corrupt;
  std::string needle = kNeedle;
  std::function<void(const std::string&)> onPrepareCopy;
  std::function<void(const std::string&)> onDrop;

  bool OpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err) override {
    Note('o', path);
    if (!ForwardingFileSystem::OpenForRead(path, file, err)) return false;
    if (path == corrupt) {
      const size_t at = ReadFile(path).find(needle);
      EXPECT_NE(at, std::string::npos) << path;
      file = std::make_unique<Flipped>(std::move(file), at);
    }
    return true;
  }
  bool PrepareCopy(const std::string& source, const std::string& destination, bool failIfExists, PreparedFile& out,
                   int& err) override {
    if (onPrepareCopy) onPrepareCopy(source);
    return ForwardingFileSystem::PrepareCopy(source, destination, failIfExists, out, err);
  }
  bool DropCachedData(const std::string& path, int& err) override {
    if (onDrop) onDrop(path);
    Note('d', path);
    return ForwardingFileSystem::DropCachedData(path, err);
  }
  // Forgets what was noted so far.
  void Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
  }
  // The paths opened for reading, and those whose cached data was dropped, since the last Reset.
  std::vector<std::string> Opened() { return Events('o'); }
  std::vector<std::string> Dropped() { return Events('d'); }
  // True when `path` had its cached data dropped and was then opened for reading.
  bool ReadBackFromDisk(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool dropped = false;
    for (const auto& [kind, p] : m_events) {
      if (p != path) continue;
      if (kind == 'd') dropped = true;
      else if (dropped) return true;
    }
    return false;
  }

 private:
  struct Flipped : ReadableFile {
    Flipped(std::unique_ptr<ReadableFile> real, uint64_t at) : m_real(std::move(real)), m_at(at) {}
    bool Read(char* buffer, size_t size, size_t& got, int& err) override {
      if (!m_real->Read(buffer, size, got, err)) return false;
      if (m_at >= m_pos && m_at < m_pos + got) buffer[m_at - m_pos] = static_cast<char>(~buffer[m_at - m_pos]);
      m_pos += got;
      return true;
    }
    bool Seek(uint64_t offset, int& err) override {
      if (!m_real->Seek(offset, err)) return false;
      m_pos = offset;
      return true;
    }
    bool OpenedAttributes(FileAttributes& out, int& err) override { return m_real->OpenedAttributes(out, err); }
    std::unique_ptr<ReadableFile> m_real;
    uint64_t m_at;
    uint64_t m_pos = 0;
  };
  void Note(char kind, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.emplace_back(kind, path);
  }
  std::vector<std::string> Events(char kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> paths;
    for (const auto& [k, p] : m_events) {
      if (k == kind) paths.push_back(p);
    }
    return paths;
  }
  std::mutex m_mutex;
  std::vector<std::pair<char, std::string>> m_events;
};

struct ModeCase {
  int32_t mode;
  const char* name;
};
const ModeCase kModes[] = {{BACKUP_MODE_COPY, "copy"}, {BACKUP_MODE_SINGLE_ZIP, "single zip"},
                           {BACKUP_MODE_ZIP_PER_FILE, "zip per file"}};

struct BackupVerifyTest : BackupFixture {
  CorruptingFileSystem disk;
  std::unique_ptr<testsupport::FilesInUse> inUse;

  BackupVerifyTest() {
    testsupport::MakeTree(src, kTree);
    IncludeTree(src);
    settings->nCompressionLevel = 3;  // stored: the needle lies in the archive as it is
  }
  void UseDisk() { inUse = std::make_unique<testsupport::FilesInUse>(services, disk); }
  void SetExtras(const std::string& lines) {
    const std::string path = home.data() + "00000007.dbx";
    if (lines.empty()) std::remove(path.c_str());
    else testsupport::WriteFile(path, "# Ostrana job settings\nversion = 1\n" + lines);
  }
  void StartOver() {
    std::filesystem::remove_all(src);
    std::filesystem::remove_all(dest);
    testsupport::MakeTree(src, kTree);
    ClearLog();
    disk.Reset();
  }
  // Where b.txt lies in the backup of `mode`: the archive and its entry, or the copy.
  std::string TargetOfB(int32_t mode) const {
    switch (mode) {
      case BACKUP_MODE_SINGLE_ZIP: return Archive();
      case BACKUP_MODE_ZIP_PER_FILE: return Base() + "/src/b_txt.zip";
      default: return Base() + "/src/b.txt";
    }
  }
  std::vector<std::string> Targets(int32_t mode) const {
    switch (mode) {
      case BACKUP_MODE_SINGLE_ZIP: return {Archive()};
      case BACKUP_MODE_ZIP_PER_FILE:
        return {Base() + "/src/a_txt.zip", Base() + "/src/b_txt.zip", Base() + "/src/sub/c_txt.zip"};
      default: return {Base() + "/src/a.txt", Base() + "/src/b.txt", Base() + "/src/sub/c.txt"};
    }
  }
};

TEST_F(BackupVerifyTest, AChangedByteOnTheDiskFailsThatFileAloneAndKeepsItsSourceAndArchiveAttribute) {
  UseDisk();
  SetExtras("verify.enabled = true\n");
  for (const ModeCase& m : kModes) {
    for (bool move : {false, true}) {
      SCOPED_TRACE(std::string(m.name) + (move ? " move" : ""));
      StartOver();
      UseMode(m.mode, move ? JOBOPT_DELETE_SOURCE : 0);
      disk.corrupt = TargetOfB(m.mode);
      EXPECT_EQ(RunBackup(), RunEnd::Failed);

      const std::string log = Log();
      std::string line;
      if (m.mode == BACKUP_MODE_COPY) {
        line = "** Cannot verify " + TargetOfB(m.mode) +
               " \t **Reason:The copy does not hold what was read from its source\n";
      } else {
        const std::string entry = m.mode == BACKUP_MODE_SINGLE_ZIP ? "src/b.txt" : "b.txt";
        line = "** Cannot verify " + entry + " in " + TargetOfB(m.mode) + " \t **Reason:";
      }
      EXPECT_NE(log.find(line), std::string::npos) << log;
      EXPECT_NE(log.find("Files processed: 2\nFiles with errors: 1\n"), std::string::npos) << log;
      EXPECT_EQ(log.find("   Verified "), std::string::npos) << log;
      const std::vector<intptr_t> statuses = receiver->Statuses();
      EXPECT_EQ(statuses, (std::vector<intptr_t>{STATUS_RUNNING, 33, 66, 100, STATUS_FAILED, 100}));
      EXPECT_TRUE(disk.ReadBackFromDisk(TargetOfB(m.mode)));

      if (move) {
        EXPECT_TRUE(Exists(src + "/b.txt"));
        EXPECT_FALSE(Exists(src + "/a.txt"));
        EXPECT_FALSE(Exists(src + "/sub/c.txt"));
      } else {
        EXPECT_TRUE(HasArchiveAttribute(src + "/b.txt"));
        EXPECT_FALSE(HasArchiveAttribute(src + "/a.txt"));
        EXPECT_FALSE(HasArchiveAttribute(src + "/sub/c.txt"));
      }
      // The index still names the file: its entry is in the archive, and a later check finds it.
      if (m.mode != BACKUP_MODE_COPY) {
        EXPECT_NE(ReadFile(Index()).find(src + "/b.txt|"), std::string::npos);
      }
    }
  }
}

// A sound backup logs what it logged without the check, plus one detail line at the Detailed
// level; a job without the setting (or with it off) reads nothing back at all.
TEST_F(BackupVerifyTest, ASoundBackupAddsOneDetailLineAndWithoutTheSettingNothingIsReadBack) {
  UseDisk();
  for (const ModeCase& m : kModes) {
    for (const std::string password : {"", "s3cret"}) {
      if (m.mode == BACKUP_MODE_COPY && !password.empty()) continue;
      for (uint32_t level : {LOG_DETAILED, LOG_SUMMARY}) {
        SCOPED_TRACE(std::string(m.name) + (password.empty() ? "" : " password") +
                     (level == LOG_DETAILED ? " detailed" : " summary"));
        options->dwLogFlags = level;
        UseMode(m.mode, password.empty() ? 0 : JOBOPT_PASSWORD, password);
        disk.corrupt.clear();

        std::string plainLog;
        std::vector<intptr_t> plainStatuses;
        for (const std::string extras : {"", "verify.enabled = false\n"}) {
          StartOver();
          SetExtras(extras);
          EXPECT_EQ(RunBackup(), RunEnd::Success);
          EXPECT_EQ(disk.Dropped(), std::vector<std::string>{});
          for (const std::string& target : Targets(m.mode)) {
            const std::vector<std::string> opened = disk.Opened();
            EXPECT_EQ(std::find(opened.begin(), opened.end(), target), opened.end()) << target;
          }
          if (plainLog.empty()) {
            plainLog = Log();
            plainStatuses = receiver->Statuses();
          } else {
            EXPECT_EQ(Log(), plainLog);
          }
        }

        StartOver();
        SetExtras("verify.enabled = true\n");
        EXPECT_EQ(RunBackup(), RunEnd::Success);
        for (const std::string& target : Targets(m.mode)) EXPECT_TRUE(disk.ReadBackFromDisk(target)) << target;
        const std::string backup = m.mode == BACKUP_MODE_SINGLE_ZIP ? Archive() : Base();
        const std::string verified = "   Verified 3 files of " + backup + "\n";
        std::string expected = plainLog;
        if (level == LOG_DETAILED) expected.insert(expected.find("Files processed: "), verified);
        EXPECT_EQ(Log(), expected);
        EXPECT_NE(receiver->PaneText().find(verified), std::string::npos);
        EXPECT_EQ(receiver->Statuses(), plainStatuses);
        for (const char* file : {"/a.txt", "/b.txt", "/sub/c.txt"}) EXPECT_FALSE(HasArchiveAttribute(src + file));
        SetExtras("");
      }
    }
  }
}

// A stop ends the checks: what was not checked is neither deleted nor marked as saved.
TEST_F(BackupVerifyTest, AStopLeavesTheFilesNotYetCheckedAsTheyWere) {
  UseDisk();
  SetExtras("verify.enabled = true\n");
  auto stop = [this](const std::string&) { SetStopRequested(*entry, true); };
  for (const ModeCase& m : {kModes[0], kModes[1]}) {
    SCOPED_TRACE(m.name);
    StartOver();
    UseMode(m.mode);
    // Copies: asked while the last file is saved, so before any check; one archive: while it is
    // about to be read back.
    disk.onPrepareCopy = [&](const std::string& source) {
      if (source == src + "/sub/c.txt") stop(source);
    };
    disk.onDrop = stop;
    EXPECT_EQ(RunBackup(), RunEnd::Stopped);
    SetStopRequested(*entry, false);
    disk.onPrepareCopy = nullptr;
    disk.onDrop = nullptr;

    const std::string log = Log();
    EXPECT_NE(log.find("** Verification stopped, not checked: 3 files (their sources are kept as they are)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("   Verified "), std::string::npos) << log;
    for (const char* file : {"/a.txt", "/b.txt", "/sub/c.txt"}) EXPECT_TRUE(HasArchiveAttribute(src + file)) << file;
  }
}

// The check of a backup against its index, as ostrana-cli verify makes it.
TEST_F(BackupVerifyTest, ABackupIsCheckedAgainstItsIndexWithItsPassword) {
  FileSystem& fs = SystemFileSystem();
  UseMode(BACKUP_MODE_SINGLE_ZIP, JOBOPT_PASSWORD, "s3cret");
  EXPECT_EQ(RunBackup(), RunEnd::Success);

  IndexCheck check;
  std::string error;
  ASSERT_TRUE(CheckBackupIndex(fs, Index(), "s3cret", check, error)) << error;
  EXPECT_EQ(check.nFiles, 3u);
  EXPECT_EQ(check.nArchives, 1u);
  EXPECT_EQ(check.problems, std::vector<std::string>{});

  ASSERT_TRUE(CheckBackupIndex(fs, Index(), "wrong", check, error));
  EXPECT_EQ(check.problems.size(), 3u);
  EXPECT_FALSE(CheckBackupIndex(fs, Index(), "", check, error));
  EXPECT_NE(error.find("password protected"), std::string::npos) << error;

  // One archive of several gone, one line the index cannot use: each is one problem.
  std::filesystem::remove_all(dest);
  UseMode(BACKUP_MODE_ZIP_PER_FILE);
  EXPECT_EQ(RunBackup(), RunEnd::Success);
  std::filesystem::remove(Base() + "/src/b_txt.zip");
  testsupport::WriteFile(Index(), ReadFile(Index()) + "no separator here\n");
  ASSERT_TRUE(CheckBackupIndex(fs, Index(), "", check, error)) << error;
  EXPECT_EQ(check.nFiles, 4u);
  EXPECT_EQ(check.nArchives, 3u);
  ASSERT_EQ(check.problems.size(), 2u);
  EXPECT_EQ(check.problems[0], Base() + "/src/b_txt.zip : b.txt : No such file or directory");
  EXPECT_EQ(check.problems[1].rfind(Index() + " line 5 : ", 0), 0u) << check.problems[1];

  // The newest index of the job is found by its header, whatever its name.
  testsupport::WriteFile(dest + "/Older.oix", "1|7|1|05/17/2026 02:30 PM|0\n");
  testsupport::WriteFile(dest + "/Other.oix", "1|8|1|05/17/2026 02:30 PM|0\n");
  SetMtime(dest + "/Older.oix", 1000);
  SetMtime(dest + "/Other.oix", 4000000000);
  EXPECT_EQ(NewestBackupIndex(fs, dest, 7), Index());
  EXPECT_EQ(NewestBackupIndex(fs, dest, 9), "");
}

TEST(JobExtrasDefaults, ANewBackupVerifiesItsArchivesAndKeepsAChoiceMade) {
  auto backup = NewZeroRecord<JobSettingsRecord>();
  backup->nJobType = JOB_BACKUP;
  JobExtras extras;
  ApplyNewJobDefaults(extras, *backup);
  EXPECT_TRUE(VerificationEnabled(extras));

  JobExtras chosen;
  chosen.SetBool(VERIFY_ENABLED_KEY, false);
  ApplyNewJobDefaults(chosen, *backup);
  EXPECT_FALSE(VerificationEnabled(chosen));

  auto restore = NewZeroRecord<JobSettingsRecord>();
  restore->nJobType = JOB_RESTORE;
  JobExtras none;
  ApplyNewJobDefaults(none, *restore);
  EXPECT_FALSE(none.Has(VERIFY_ENABLED_KEY));
  EXPECT_FALSE(VerificationEnabled(JobExtras()));
}

}  // namespace
