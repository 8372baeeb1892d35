// A source file that changes while the backup runs: the backup holds the file as it was read, so
// it deletes the source (JOBOPT_DELETE_SOURCE) and clears its archive attribute only while the
// file is still in that state, in every mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "engine/backup_test_fixture.h"
#include "platform/zip/zip_test_tools.h"

using namespace backuptest;
using testsupport::ReadTree;
using testsupport::ShellQuote;

namespace {

const Tree kTree = {{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}, {"sub/c.txt", "charlie\n"}};

void Append(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// Calls `beforeRead` for a source just before it is opened for reading and `afterRead` right
// after it was read whole and closed, once per source, from whatever thread reads it.
struct ReadHooks {
  std::function<void(const std::string&)> beforeRead;
  std::function<void(const std::string&)> afterRead;

  void Before(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (beforeRead && before.insert(path).second) beforeRead(path);
  }
  void After(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    if (afterRead && after.insert(path).second) afterRead(path);
  }

  std::mutex mutex;
  std::set<std::string> before, after;
};

// The copies of No Compression: a source is read by PrepareCopy.
class HookedCopies : public ForwardingFileSystem {
 public:
  explicit HookedCopies(ReadHooks& hooks) : m_hooks(hooks) {}
  bool PrepareCopy(const std::string& source, const std::string& destination, bool failIfExists, PreparedFile& out,
                   int& err) override {
    m_hooks.Before(source);
    const bool ok = ForwardingFileSystem::PrepareCopy(source, destination, failIfExists, out, err);
    if (ok) m_hooks.After(source);
    return ok;
  }

 private:
  ReadHooks& m_hooks;
};

// The sources of the compressed modes: read between OpenSource and their CloseSource.
class HookedSources : public CZipFileIo {
 public:
  explicit HookedSources(ReadHooks& hooks) : m_hooks(hooks) {}
  bool OpenSource(const std::string& path, std::unique_ptr<ReadableFile>& file, FileAttributes& attributes,
                  int& err) override {
    m_hooks.Before(path);
    if (!CZipFileIo::OpenSource(path, file, attributes, err)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open[file.get()] = path;
    return true;
  }
  void CloseSource(std::unique_ptr<ReadableFile>& file) override {
    std::string path;
    {
      // Forgotten before it closes: another thread's next file may then take its address.
      std::lock_guard<std::mutex> lock(m_mutex);
      auto found = m_open.find(file.get());
      if (found != m_open.end()) {
        path = found->second;
        m_open.erase(found);
      }
    }
    CZipFileIo::CloseSource(file);
    if (!path.empty()) m_hooks.After(path);
  }

 private:
  ReadHooks& m_hooks;
  std::mutex m_mutex;
  std::map<const ReadableFile*, std::string> m_open;
};

struct ModeCase {
  int32_t mode;
  unsigned threads;  // 1: every file read when its turn comes; more: read ahead on other threads
  const char* name;
};
const ModeCase kModes[] = {
    {BACKUP_MODE_COPY, 1, "copy"},
    {BACKUP_MODE_COPY, 4, "copy, ahead"},
    {BACKUP_MODE_SINGLE_ZIP, 1, "single zip"},
    {BACKUP_MODE_SINGLE_ZIP, 4, "single zip, ahead"},
    {BACKUP_MODE_ZIP_PER_FILE, 1, "zip per file"},
    {BACKUP_MODE_ZIP_PER_FILE, 4, "zip per file, ahead"},
};

struct BackupChangedSourceTest : BackupFixture {
  BackupChangedSourceTest() { IncludeTree(src); }

  void StartOver() {
    std::filesystem::remove_all(src);
    std::filesystem::remove_all(dest);
    testsupport::MakeTree(src, kTree);
    ClearLog();
    settings->nBackupType = BACKUP_FULL;
    SetFieldText(settings->szFileName, "Docs");
  }

  // One run in `m`'s mode with the hooks on the reading of its sources.
  RunEnd RunHooked(const ModeCase& m, uint32_t options, ReadHooks& hooks) {
    UseMode(m.mode, options);
    HookedCopies copies(hooks);
    testsupport::FilesInUse fsOverride(services, copies);
    HookedSources sources(hooks);
    return RunBackup(sources, m.threads);
  }

  // What the backup in the job's mode holds of `file` (relative to src).
  std::string Saved(const std::string& file) const {
    switch (settings->nMode) {
      case BACKUP_MODE_COPY: return ReadFile(Base() + "/src/" + file);
      case BACKUP_MODE_SINGLE_ZIP:
        return ziptest::Run("unzip -p " + ShellQuote(Archive()) + " " + ShellQuote("src/" + file));
      default: {
        const std::string archive = Base() + "/src/" + file.substr(0, file.rfind('.')) + "_" +
                                    file.substr(file.rfind('.') + 1) + ".zip";
        return ziptest::Run("unzip -p " + ShellQuote(archive) + " " + ShellQuote(file.substr(file.rfind('/') + 1)));
      }
    }
  }

  // What an Incremental backup right after the run takes: the files whose archive attribute is set.
  Tree IncrementalTakes() {
    settings->nBackupType = BACKUP_INCREMENTAL;
    SetFieldText(settings->szFileName, "Inc");
    UseMode(BACKUP_MODE_COPY);
    const RunEnd end = RunBackup();
    EXPECT_TRUE(end == RunEnd::Success || end == RunEnd::NoFiles) << Log();
    return end == RunEnd::NoFiles ? Tree{} : ReadTree(dest + "/Inc");
  }
};

}  // namespace

TEST_F(BackupChangedSourceTest, AMoveKeepsASourceWrittenToAfterItWasRead) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    StartOver();
    ReadHooks hooks;
    hooks.afterRead = [&](const std::string& path) {
      if (path == src + "/b.txt") Append(path, "written after it was read\n");
    };
    EXPECT_EQ(RunHooked(m, JOBOPT_DELETE_SOURCE, hooks), RunEnd::Success) << Log();
    EXPECT_NE(Log().find("** Source kept, it changed during the backup : " + src + "/b.txt\n"), std::string::npos)
        << Log();
    // The others were moved; the changed one stays with what was written to it.
    EXPECT_EQ(ReadTree(src), (Tree{{"b.txt", "bravo\nwritten after it was read\n"}}));
    EXPECT_EQ(Saved("b.txt"), "bravo\n");
    EXPECT_EQ(Saved("a.txt"), "alpha\n");
  }
}

TEST_F(BackupChangedSourceTest, ASourceWrittenToAfterItWasReadKeepsItsArchiveAttribute) {
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.name);
    StartOver();
    ReadHooks hooks;
    hooks.afterRead = [&](const std::string& path) {
      if (path == src + "/b.txt") Append(path, "written after it was read\n");
    };
    ASSERT_EQ(RunHooked(m, 0, hooks), RunEnd::Success) << Log();
    EXPECT_EQ(Saved("b.txt"), "bravo\n");
    // The edit is in no backup yet: the next Incremental takes it, and only it.
    EXPECT_EQ(IncrementalTakes(), (Tree{{"src/b.txt", "bravo\nwritten after it was read\n"}}));
  }
}

// The backup holds the file as it was read, not as the selection saw it: a file rewritten in
// between (at its size; one that grew is saved at the size the selection saw, and kept) is saved as
// rewritten, and then moved and marked like any other.
TEST_F(BackupChangedSourceTest, ASourceChangedBeforeItWasReadIsSavedAsReadAndThenMovedOrMarked) {
  for (const ModeCase& m : kModes) {
    for (uint32_t options : {uint32_t{0}, uint32_t{JOBOPT_DELETE_SOURCE}}) {
      SCOPED_TRACE(std::string(m.name) + (options ? ", move" : ", keep"));
      StartOver();
      ReadHooks hooks;
      hooks.beforeRead = [&](const std::string& path) {
        if (path == src + "/b.txt") WriteFile(path, "BRAVO\n");
      };
      EXPECT_EQ(RunHooked(m, options, hooks), RunEnd::Success) << Log();
      EXPECT_EQ(Log().find("** Source kept"), std::string::npos) << Log();
      EXPECT_EQ(Saved("b.txt"), "BRAVO\n");
      if (options) {
        EXPECT_EQ(ReadTree(src), Tree{});
      } else {
        EXPECT_EQ(IncrementalTakes(), Tree{});
      }
    }
  }
}

// A verified backup holds each file as it was read: a source that changed around its reading is
// not taken for a damaged copy or entry.
TEST_F(BackupChangedSourceTest, AVerifiedBackupDoesNotTakeAChangedSourceForDamage) {
  WriteFile(home.data() + "00000007.dbx", "# Ostrana job settings\nversion = 1\nverify.enabled = true\n");
  struct Change {
    const char* name;
    bool beforeRead;
    void (*change)(const std::string& path);
  };
  const Change changes[] = {
      {"grew before it was read", true, [](const std::string& path) { Append(path, "and more\n"); }},
      {"rewritten before it was read", true, [](const std::string& path) { WriteFile(path, "BRAVO\n"); }},
      {"written after it was read", false, [](const std::string& path) { Append(path, "written after\n"); }},
  };
  for (const ModeCase& m : kModes) {
    for (const Change& c : changes) {
      SCOPED_TRACE(std::string(m.name) + ", " + c.name);
      StartOver();
      ReadHooks hooks;
      auto change = [&](const std::string& path) {
        if (path == src + "/b.txt") c.change(path);
      };
      if (c.beforeRead) hooks.beforeRead = change;
      else hooks.afterRead = change;
      EXPECT_EQ(RunHooked(m, 0, hooks), RunEnd::Success) << Log();
      EXPECT_EQ(Log().find("** Cannot verify"), std::string::npos) << Log();
    }
  }
}
