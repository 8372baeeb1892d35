// A backup that compresses ahead on several threads leaves what the same backup without it
// leaves: the same archives (entries, order, bytes once decompressed, CRC, method, mode, time),
// the same log, the same index and the same notices, failures included.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <map>
#include <string>

#include "engine/backup_test_fixture.h"
#include "platform/zip/zip_test_tools.h"
#include "store/run_state.h"
#include "support/test_data.h"

using namespace backuptest;
using testsupport::ShellQuote;

using testsupport::PseudoNoise;
using testsupport::PseudoText;

namespace {

// Fixture whose source tree mixes small texts, an empty file, noise and a text of over 4 MiB, so
// that runs with different thread counts have files of very different cost to put in order. The
// tests run the same backup with one thread and with several and compare what Outcome or
// CopiesWithModeAndTime collects.
struct BackupParallelTest : BackupFixture {
  BackupParallelTest() {
    Tree tree;
    // The folder is i % 7 and the length grows with i: i = 10 gives docs/d3/n10.txt with 50 + 8110
    // = 8160. Later tests name docs/d1/n1.txt, docs/d2/n9.txt and docs/d3/n10.txt, so changing the
    // modulus breaks their paths.
    for (int i = 0; i < 60; ++i) tree["docs/d" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".txt"] = PseudoText(50 + 811 * i, i);
    tree["empty.txt"] = "";
    tree["media/photo.jpg"] = PseudoNoise(300000, 5);
    tree["media/big.log"] = PseudoText(4 * 1024 * 1024 + 5000, 6);  // streamed when added in its turn
    // The file itself is ordinary; each test that needs it to fail injects the error, through the
    // zip open hook or through CopyFaults.
    tree["locked.txt"] = "cannot be read";
    testsupport::MakeTree(src, tree);
    IncludeTree(src);
  }

  // The entries of one archive, as Python's zipfile reads them.
  static std::string Entries(const std::string& archive, const std::string& password) {
    std::string out;
    const int rc = testsupport::RunCommand(
        "/usr/bin/python3 " + ShellQuote(std::string(OSTRANA_SOURCE_DIR) + "/tests/platform/zip/zip_entries.py") + " " +
            ShellQuote(archive) + (password.empty() ? "" : " --pwd " + ShellQuote(password)),
        &out);
    // A failed script does not end the test here: its output is shown and still returned, so the
    // later comparison runs on it.
    EXPECT_EQ(rc, 0) << out;
    return out;
  }

  // Everything the run left and said: log, index, notices, and each archive's entries.
  std::map<std::string, std::string> Outcome(const std::string& password) const {
    // Each kind of result has its own key, so a mismatch is reported by name instead of as one
    // large text.
    std::map<std::string, std::string> outcome{{"log", Log()}, {"index", ReadFile(Index())}};
    std::string notices;
    for (const auto& e : receiver->Entries()) {
      notices += std::to_string(e.notice.nCode) + (e.posted ? " posted " : " sent ");
      // Log notices are compared by their text, the others by number; the "posted" or "sent"
      // before it makes a change in the way of delivery count as a difference too.
      notices += e.notice.nCode == NOTICE_LOGTEXT ? e.text : std::to_string(e.notice.nValue) + "\n";
    }
    outcome["notices"] = notices;
    if (settings->nMode == BACKUP_MODE_SINGLE_ZIP) {
      outcome["archive"] = Entries(Archive(), password);
    } else {
      for (const auto& [name, bytes] : testsupport::ReadTree(Base())) {
        // The size test comes first because size() - 4 would wrap round for a shorter name and
        // make compare throw.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0)
          outcome["archive " + name] = Entries(Base() + "/" + name, password);
      }
    }
    return outcome;
  }
};

}  // namespace

TEST_F(BackupParallelTest, CompressingAheadLeavesWhatAddingEachFileInItsTurnLeaves) {
  HookedZipIo io;
  const std::string locked = src + "/locked.txt";
  // Returning false with err set makes the open fail; other paths go through untouched.
  io.beforeOpen = [&](const std::string& path, int& err) {
    if (path != locked) return true;
    err = EACCES;
    return false;
  };
  struct Case { int32_t mode; int32_t slider; const char* password; };
  // The encrypted case must stay last: it deletes media/big.log from the source, and nothing puts
  // the file back.
  const Case cases[] = {{BACKUP_MODE_SINGLE_ZIP, 1, ""},
                        {BACKUP_MODE_ZIP_PER_FILE, 2, ""},
                        {BACKUP_MODE_SINGLE_ZIP, 0, "secret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", slider " + std::to_string(c.slider));
    // Python decrypts slowly: the large file is left out of the encrypted backup.
    if (c.password[0]) std::remove((src + "/media/big.log").c_str());
    UseMode(c.mode, c.password[0] ? JOBOPT_PASSWORD : 0, c.password);
    settings->nCompressionLevel = c.slider;

    ClearLog();
    // Failed is the expected end, as locked.txt cannot be opened. The second argument is the
    // thread count, and 1 gives the reference run.
    EXPECT_EQ(RunBackup(io, 1), RunEnd::Failed);
    // Collected before the second run, which writes its archives and index under the same names.
    const auto oneByOne = Outcome(c.password);
    // Makes sure the reference really holds the failure; otherwise two runs that both missed it
    // would compare equal.
    ASSERT_NE(oneByOne.at("log").find("** Cannot copy " + locked), std::string::npos);

    ClearLog();
    EXPECT_EQ(RunBackup(io, 4), RunEnd::Failed);
    const auto ahead = Outcome(c.password);
    for (const auto& [what, expected] : oneByOne) {
      SCOPED_TRACE(what);
      ASSERT_TRUE(ahead.count(what));
      EXPECT_EQ(ahead.at(what), expected);
    }
    // The loop finds keys that are absent or differ in the second run; the equal size rules out
    // extra ones, such as an archive that only the threaded run made.
    EXPECT_EQ(ahead.size(), oneByOne.size());
    if (c.mode == BACKUP_MODE_SINGLE_ZIP) {
      EXPECT_EQ(ziptest::UnzipTest(Archive(), c.password), "");
    }
  }
}

namespace {

// A file's content, permission bits and modification time, for comparing two copies.
std::map<std::string, std::string> CopiesWithModeAndTime(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : testsupport::ReadTree(folder)) {
    // Zeroed first, so a failed stat yields mode 0 instead of leftover memory.
    struct stat st {};
    ::stat((folder + "/" + name).c_str(), &st);
    // The mask drops the file type bits, and the mode is written in decimal: 0600 becomes 384. The
    // time comes last, so the text after the final bar is the time even when the content has bars
    // of its own.
    out[name] = bytes + "|" + std::to_string(st.st_mode & 07777) + "|" + std::to_string(MtimeNs(folder + "/" + name));
  }
  return out;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Returns false both for a cleared attribute and for a file whose attributes cannot be read.
bool HasArchiveAttribute(const std::string& path) {
  FileAttributes attributes;
  int err = 0;
  return SystemFileSystem().ReadAttributes(path, attributes, err) && attributes.archive;
}

// Breaks the copy of one source and, when asked, the last flush of the backup.
class CopyFaults : public FailingCopyFileSystem {
 public:
  using FailingCopyFileSystem::FailingCopyFileSystem;
  bool failFlush = false;
  std::function<void(const std::string& destination)> onCommit;
  std::function<void()> afterCommit;
  std::function<void()> onFlush;

  bool CommitPreparedFile(PreparedFile& file, const std::string& destination, bool failIfExists,
                          int& err) override {
    if (onCommit) onCommit(destination);
    const bool ok = FailingCopyFileSystem::CommitPreparedFile(file, destination, failIfExists, err);
    if (afterCommit) afterCommit();
    return ok;
  }
  bool SyncFileSystemAt(const std::string& path, int& err) override {
    if (onFlush) onFlush();
    if (failFlush && path.find("/dest/") != std::string::npos && path.find(".ostrana-tmp-") == std::string::npos) {
      err = EIO;
      return false;
    }
    return FailingCopyFileSystem::SyncFileSystemAt(path, err);
  }
};

}  // namespace

TEST_F(BackupParallelTest, CopyingAheadLeavesWhatCopyingEachFileInItsTurnLeaves) {
  const std::string locked = src + "/locked.txt";
  CopyFaults faults(locked, EACCES);
  testsupport::FilesInUse scoped(services, faults);
  UseMode(BACKUP_MODE_COPY);
  ::chmod((src + "/media/photo.jpg").c_str(), 0600);
  // A fixed time, far from the time of the run, shows that the copy takes over the source's time;
  // the last check of this test looks for it in nanoseconds.
  SetMtime(src + "/docs/d1/n1.txt", 1234567890);

  std::map<std::string, std::string> outcome[2];
  std::map<std::string, std::string> copies[2];
  const unsigned threads[2] = {1, 8};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(std::to_string(threads[run]) + " threads");
    // The second run must start from nothing too, or copies left by the first could hide files it
    // failed to write.
    std::filesystem::remove_all(dest);
    // Every source archivable again, as before the first run.
    for (const auto& [name, bytes] : testsupport::ReadTree(src)) ::removexattr((src + "/" + name).c_str(), "user.ostrana.archived");
    ClearLog();
    EXPECT_EQ(RunBackup(DefaultZipFileIo(), threads[run]), RunEnd::Failed);
    outcome[run] = {{"log", Log()}};
    std::string notices;
    for (const auto& e : receiver->Entries()) {
      notices += std::to_string(e.notice.nCode) + (e.posted ? " posted " : " sent ");
      notices += e.notice.nCode == NOTICE_LOGTEXT ? e.text : std::to_string(e.notice.nValue) + "\n";
    }
    outcome[run]["notices"] = notices;
    copies[run] = CopiesWithModeAndTime(Base());
    // Saved files lose their archive attribute; the one that failed keeps it.
    EXPECT_FALSE(HasArchiveAttribute(src + "/docs/d3/n10.txt"));
    // The attribute marks a file as still to be saved, so a failed copy must not clear it.
    EXPECT_TRUE(HasArchiveAttribute(locked));
  }
  EXPECT_NE(outcome[0]["log"].find("** Cannot copy " + locked), std::string::npos);
  EXPECT_EQ(outcome[1], outcome[0]);
  EXPECT_EQ(copies[1], copies[0]);
  // The tree has 60 + 4 = 64 files and locked.txt is not copied, which leaves 63. Checking the
  // first run is enough, as the second was just found equal.
  EXPECT_EQ(copies[0].size(), testsupport::ReadTree(src).size() - 1);
  EXPECT_EQ(copies[0].at("src/docs/d1/n1.txt").substr(copies[0].at("src/docs/d1/n1.txt").rfind('|') + 1),
            "1234567890000000000");
}

TEST_F(BackupParallelTest, AStopWhileCopyingAheadLeavesTheFilesBeforeItAndNoTemporaryFiles) {
  CopyFaults faults("", 0);
  const std::string stopAt = Base() + "/src/docs/d2/n9.txt";
  faults.onCommit = [&](const std::string& destination) {
    if (destination == stopAt) SetStopRequested(*entry, true);
  };
  testsupport::FilesInUse scoped(services, faults);
  UseMode(BACKUP_MODE_COPY);
  EXPECT_EQ(RunBackup(DefaultZipFileIo(), 8), RunEnd::Stopped);

  // The copies are those of the files up to the one the stop came with, in list order.
  std::vector<std::string> expected;
  for (const auto& [name, bytes] : testsupport::ReadTree(src)) {
    expected.push_back("src/" + name);
    if ("src/" + name == "src/docs/d2/n9.txt") break;
  }
  std::vector<std::string> copied;
  for (const auto& [name, bytes] : testsupport::ReadTree(Base())) copied.push_back(name);
  EXPECT_EQ(copied, expected);
  // Each of them is in the log, those put in place ahead of their turn too.
  EXPECT_EQ(Count(Log(), "   Copy "), expected.size()) << Log();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Base()))
    EXPECT_EQ(entry.path().filename().string().find(".ostrana-tmp-"), std::string::npos) << entry.path();
}

// A copy is logged only once its rename is on the disk: whenever a copy is put in place or the
// file system is flushed, the log names no more copies than were in place when the last flush
// began. Enough files for several groups of renames flushed together.
TEST_F(BackupParallelTest, EachCopyIsLoggedOnlyAfterAFlushThatFollowsItsRename) {
  Tree more;
  for (int i = 0; i < 700; ++i) more["many/m" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt"] = PseudoText(20 + i, i);
  testsupport::MakeTree(src, more);
  CopyFaults faults("", 0);
  size_t renamed = 0, durable = 0, ahead = 0;
  const auto look = [&] {
    const size_t logged = Count(Log(), "   Copy ");
    if (logged > durable) ahead = std::max(ahead, logged - durable);
  };
  faults.afterCommit = [&] {  // the run's thread, as the flushes of the copies
    look();
    ++renamed;
  };
  faults.onFlush = [&] {
    look();
    durable = renamed;
  };
  testsupport::FilesInUse scoped(services, faults);
  UseMode(BACKUP_MODE_COPY);
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    std::filesystem::remove_all(dest);
    ClearLog();
    renamed = durable = ahead = 0;
    EXPECT_EQ(RunBackup(DefaultZipFileIo(), threads), RunEnd::Success);
    EXPECT_EQ(ahead, 0u);
    EXPECT_EQ(renamed, testsupport::ReadTree(src).size());
    EXPECT_EQ(Count(Log(), "   Copy "), renamed);
  }
}

TEST_F(BackupParallelTest, AFailedLastFlushFailsTheCopyBackupAndKeepsTheArchiveAttributes) {
  CopyFaults faults("", 0);
  // Each copy succeeds here; the run fails solely through the flush at the end.
  faults.failFlush = true;
  testsupport::FilesInUse scoped(services, faults);
  UseMode(BACKUP_MODE_COPY);
  EXPECT_EQ(RunBackup(DefaultZipFileIo(), 4), RunEnd::Failed);
  EXPECT_NE(Log().find("** Error : The files written to " + Base() +
                       " could not be flushed to the disk : Input/output error"),
            std::string::npos)
      << Log();
  // Without the flush the copies may not have reached the disk, so their sources must still count
  // as unsaved although the copying itself worked.
  EXPECT_TRUE(HasArchiveAttribute(src + "/docs/d3/n10.txt"));
}
