// The first start of an installed program makes its per-user program folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "app/dispatch/program_folder_setup.h"
#include "platform/fs/file_system.h"
#include "store/database_lock.h"
#include "store/record_file.h"
#include "support/test_tree.h"

using testsupport::EndedProcessId;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

uint32_t ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0xFFFFFFFF;
  return st.st_mode & 07777;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ProgramFolderChoice PerUser(const std::string& folder) { return {folder, ProgramFolderKind::PerUser}; }

bool Prepare(const ProgramFolderChoice& choice, std::string& error) {
  return PrepareProgramFolder(choice, SystemFileSystem(), error);
}

void ExpectFreshDatabase(const std::string& folder) {
  EXPECT_EQ(ReadFile(folder + "/Data/" + OPTIONS_FILE_NAME).size(), 1080u);
  EXPECT_EQ(ReadFile(folder + "/Data/" + JOB_LIST_FILE_NAME), "");
  EXPECT_TRUE(IsDirectory(folder + "/Logs"));
}

// Fails SetMode on one path.
class ModeRefusingFileSystem : public ForwardingFileSystem {
 public:
  std::string refused;
  bool SetMode(const std::string& path, uint32_t mode, int& err) override {
    if (path == refused) return err = EPERM, false;
    return ForwardingFileSystem::SetMode(path, mode, err);
  }
};

}  // namespace

TEST(ProgramFolderSetup, FirstStartMakesAPrivateFolderWithAFreshDatabase) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir / "data/new/ostrana";  // two missing folders above it
  std::string error;
  ASSERT_TRUE(Prepare(PerUser(folder), error)) << error;
  ExpectFreshDatabase(folder);
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(dir / "data"), 0700u);  // made here: private as well
  EXPECT_EQ(ModeOf(dir.path()), 0755u);    // there before: left as it was
  EXPECT_EQ(ModeOf(folder + "/Data"), 0700u);
  EXPECT_EQ(ModeOf(folder + "/Logs"), 0700u);

  // A second start finds the database and changes nothing in it.
  WriteFile(folder + "/Data/" + OPTIONS_FILE_NAME, "mine");
  WriteFile(folder + "/Data/" + JOB_LIST_FILE_NAME, "jobs");
  ASSERT_TRUE(Prepare(PerUser(folder), error)) << error;
  EXPECT_EQ(ReadFile(folder + "/Data/" + OPTIONS_FILE_NAME), "mine");
  EXPECT_EQ(ReadFile(folder + "/Data/" + JOB_LIST_FILE_NAME), "jobs");

  // A Logs folder that went missing is made again.
  ASSERT_EQ(rmdir((folder + "/Logs").c_str()), 0);
  ASSERT_TRUE(Prepare(PerUser(folder), error)) << error;
  EXPECT_TRUE(IsDirectory(folder + "/Logs"));
  EXPECT_EQ(ReadFile(folder + "/Data/" + OPTIONS_FILE_NAME), "mine");
}

// What the Data folder already holds decides whether a fresh database may be made there.
TEST(ProgramFolderSetup, FreshDatabaseOnlyWhereNoDatabaseIs) {
  struct Case {
    const char* what;
    std::vector<std::string> present;  // files in Data before the start
    bool made;
  };
  const std::string leftover = "." + std::string(OPTIONS_FILE_NAME) + ".ostrana-tmp-" + EndedProcessId() + "-1";
  const Case cases[] = {
      {"an empty Data folder (a cut-short first start)", {}, true},
      {"only the lock file and a leftover of a cut-short write", {DATABASE_LOCK_FILE_NAME, leftover}, true},
      {"a job list without its options file", {JOB_LIST_FILE_NAME}, false},
      {"the files of a job without the options file", {"00000004.dbj", "00000004.dbf"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string folder = dir / "ostrana";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/Data").c_str(), 0700), 0);
    for (const std::string& name : c.present) WriteFile(folder + "/Data/" + name, "x");
    std::string error;
    ASSERT_TRUE(Prepare(PerUser(folder), error)) << error;
    EXPECT_EQ(Exists(folder + "/Data/" + OPTIONS_FILE_NAME), c.made);
    if (c.made) ExpectFreshDatabase(folder);
    for (const std::string& name : c.present)
      if (!c.made || name == DATABASE_LOCK_FILE_NAME) EXPECT_TRUE(Exists(folder + "/Data/" + name)) << name;
  }
}

TEST(ProgramFolderSetup, BuildTreeAndHomeAreLeftAlone) {
  for (ProgramFolderKind kind : {ProgramFolderKind::Home, ProgramFolderKind::BuildTree}) {
    TempDir dir;
    const std::string folder = dir / "program";
    std::string error;
    EXPECT_TRUE(Prepare({folder, kind}, error));
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(error, "");
  }
}

// Another process holds the database's lock: it is setting the folder up or running on it.
TEST(ProgramFolderSetup, LockHeldByAnotherInstanceIsLeftToIt) {
  TempDir dir;
  const std::string folder = dir / "ostrana";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder + "/Data").c_str(), 0700), 0);
  CDatabaseLock other;
  ASSERT_EQ(other.Acquire(folder + "/Data/"), CDatabaseLock::Result::Held);
  std::string error;
  EXPECT_TRUE(Prepare(PerUser(folder), error)) << error;
  EXPECT_FALSE(Exists(folder + "/Data/" + OPTIONS_FILE_NAME));

  // Once it is gone, the next start makes the database; the lock is not kept.
  other.Release();
  ASSERT_TRUE(Prepare(PerUser(folder), error)) << error;
  ExpectFreshDatabase(folder);
  CDatabaseLock after;
  EXPECT_EQ(after.Acquire(folder + "/Data/"), CDatabaseLock::Result::Held);
}

TEST(ProgramFolderSetup, FailuresAreReportedWithTheFolder) {
  TempDir dir;
  WriteFile(dir / "blocked", "a file where a folder must go");
  std::string error;
  EXPECT_FALSE(Prepare(PerUser(dir / "blocked/ostrana"), error));
  EXPECT_EQ(error, "Cannot create the folder " + dir / "blocked" + ": " + strerror(ENOTDIR));

  // A folder that cannot be made private is not used.
  ModeRefusingFileSystem fs;
  fs.refused = dir / "ostrana";
  error.clear();
  EXPECT_FALSE(PrepareProgramFolder(PerUser(dir / "ostrana"), fs, error));
  EXPECT_EQ(error, "Cannot make the folder " + dir / "ostrana" + " private: " + strerror(EPERM));
  EXPECT_FALSE(Exists(dir / "ostrana/Data"));
}
