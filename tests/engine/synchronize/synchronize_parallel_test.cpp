// A synchronize run that looks files up and copies them ahead on helper threads does what the same
// run does file by file: the same log, the same notices in the same order, the same trees; a stop
// puts nothing in place after it; and a failed last flush of the copies is an error of the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "engine/run/log_lines.h"
#include "support/test_data.h"
#include "engine/synchronize_test_fixture.h"

using namespace synctest;
using testsupport::PseudoText;
using testsupport::ReadTree;

namespace {

constexpr unsigned kManyThreads = 8;

// Every entry under `root` (hidden temporaries included): a folder as "folder", a file as its
// mode, modification time and content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).string();
    if (item.is_directory()) {
      out[relative] = "folder";
      continue;
    }
    struct stat st {};
    EXPECT_EQ(::stat(item.path().c_str(), &st), 0) << item.path();
    out[relative] = "mode " + std::to_string(st.st_mode & 07777) + " time " + std::to_string(st.st_mtim.tv_sec) +
                    "." + std::to_string(st.st_mtim.tv_nsec) + " " + ReadFile(item.path().string());
  }
  return out;
}

bool Failing(const std::string& path) { return path.size() > 9 && path.compare(path.size() - 9, 9, "-fail.txt") == 0; }

struct SyncParallelTest : SyncFixture {
  HookedFileSystem hooked;

  SyncParallelTest() {
    hooked.failCopy = [](const std::string& source, int& err) {
      if (!Failing(source)) return false;
      err = EIO;
      return true;
    };
  }

  // Both folders afresh: 300 files in nested folders on the first side, and on the second side
  // by turns the same file, an older or newer other one, one of the same size but another time,
  // or none; a few files only on the second side; every seventh file cannot be copied.
  void MakeTrees() {
    StartOver();
    fs::create_directories(first + "/void/inner");
    for (int i = 0; i < 300; ++i) {
      const std::string relative = "d" + std::to_string(i % 9) + "/s" + std::to_string(i % 4) + "/f" +
                                   std::to_string(i) + (i % 7 == 3 ? "-fail.txt" : ".txt");
      const std::string content = PseudoText(i == 5 ? 600 * 1024 : 40 + 97 * i, i);
      const std::string one = first + "/" + relative, two = second + "/" + relative;
      const fs::perms mode = fs::perms(i % 3 == 0 ? 0644 : i % 3 == 1 ? 0600 : 0750);
      testsupport::WriteFile(one, content);
      fs::permissions(one, mode);
      SetMtime(one, kTime + i, 1000 * i);
      switch (i % 5) {
        case 0:
          testsupport::WriteFile(two, content);
          fs::permissions(two, mode);
          SetMtime(two, kTime + i, 1000 * i);
          break;
        case 1: testsupport::WriteFile(two, "older " + std::to_string(i)); SetMtime(two, kTime - 100); break;
        case 2: break;
        case 3: testsupport::WriteFile(two, "newer " + std::to_string(i)); SetMtime(two, kTime + 1000 + i); break;
        case 4: testsupport::WriteFile(two, content); SetMtime(two, kTime + i + 1); break;
      }
    }
    for (int j = 0; j < 40; ++j) {
      const std::string two = second + "/only2/g" + std::to_string(j) + (j % 7 == 3 ? "-fail.txt" : ".txt");
      testsupport::WriteFile(two, PseudoText(100 + j, 1000 + j));
      SetMtime(two, kTime + j);
    }
  }

  // Everything one run left and said.
  std::map<std::string, std::string> Outcome(RunEnd end) const {
    std::string notices;
    for (const auto& e : receiver->Entries()) {
      notices += std::to_string(e.notice.nCode) + (e.posted ? " posted " : " sent ");
      notices += e.notice.nCode == NOTICE_LOGTEXT ? e.text : std::to_string(e.notice.nValue) + "\n";
    }
    std::map<std::string, std::string> outcome{
        {"end", std::to_string(static_cast<int>(end))}, {"log", Log()}, {"notices", notices}};
    for (const auto& [relative, what] : Snapshot(first)) outcome["first " + relative] = what;
    for (const auto& [relative, what] : Snapshot(second)) outcome["second " + relative] = what;
    return outcome;
  }
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(SyncParallelTest, CopyingAheadLeavesWhatCopyingEachFileInItsTurnLeaves) {
  testsupport::FilesInUse override(services, hooked);
  for (int mode : {SYNC_FIRST_TO_SECOND, SYNC_SECOND_TO_FIRST, SYNC_BOTH}) {
    SCOPED_TRACE(mode);
    Configure(mode, JOBOPT_DELETE_ORPHANS);
    MakeTrees();
    const auto inTurn = Outcome(RunJob(1));
    MakeTrees();
    const auto ahead = Outcome(RunJob(kManyThreads));
    EXPECT_EQ(ahead, inTurn);

    // And what they both did is a synchronization: every file that could be copied is alike on
    // both sides, the others are named.
    EXPECT_EQ(inTurn.at("end"), std::to_string(static_cast<int>(RunEnd::Failed)));
    EXPECT_GT(Count(inTurn.at("notices"), "** Cannot copy "), 0u);
    EXPECT_GT(Count(inTurn.at("log"), "   Copy/Update "), 100u);
    const auto one = Snapshot(first), two = Snapshot(second);
    const auto& source = mode == SYNC_SECOND_TO_FIRST ? two : one;
    const auto& destination = mode == SYNC_SECOND_TO_FIRST ? one : two;
    for (const auto& [relative, what] : source) {
      if (Failing(relative) || what == "folder") continue;
      SCOPED_TRACE(relative);
      ASSERT_TRUE(destination.count(relative));
      EXPECT_EQ(destination.at(relative), what);
    }
    EXPECT_EQ(destination.at("void/inner"), "folder");
  }
}

// A stop after the 37th copy: exactly the files before it are in place, nothing prepared beyond
// it is, and no temporary file is left anywhere.
TEST_F(SyncParallelTest, StopPutsNothingInPlaceAfterIt) {
  constexpr size_t kBeforeStop = 37;
  Tree tree;
  for (int i = 0; i < 200; ++i) tree["p" + std::to_string(i % 6) + "/q" + std::to_string(i) + ".txt"] = PseudoText(500 + i, i);
  Tree expected;
  for (const auto& [relative, content] : tree) {
    if (expected.size() == kBeforeStop) break;
    expected[relative] = content;
  }
  size_t copies = 0;
  hooked.failCopy = nullptr;
  hooked.afterCopy = [&] {
    if (++copies == kBeforeStop) SetStopRequested(*entry, true);
  };
  testsupport::FilesInUse override(services, hooked);
  for (unsigned threads : {1u, kManyThreads}) {
    SCOPED_TRACE(threads);
    StartOver();
    MakeTimedTree(first, tree);
    copies = 0;

    EXPECT_EQ(RunJob(threads), RunEnd::Stopped);
    EXPECT_EQ(ReadTree(second), expected);  // hidden temporaries would show here
    EXPECT_EQ(Count(Log(), "   Copy/Update "), kBeforeStop);
    EXPECT_EQ(copies, kBeforeStop);
    EXPECT_FALSE(StopRequested(*entry));
  }
}

// A copy is reported only once its rename is on the disk: whenever a copy is put in place or the
// file system is flushed, the log names no more copies than were in place when the last flush
// began. Enough files for several groups of renames flushed together.
TEST_F(SyncParallelTest, EachCopyIsLoggedOnlyAfterAFlushThatFollowsItsRename) {
  Tree tree;
  for (int i = 0; i < 700; ++i) tree["r" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt"] = PseudoText(20 + i, i);
  size_t renamed = 0, durable = 0, ahead = 0;
  const auto look = [&] {
    const size_t logged = Count(Log(), "   Copy/Update ");
    if (logged > durable) ahead = std::max(ahead, logged - durable);
  };
  hooked.failCopy = nullptr;
  hooked.afterCopy = [&] {  // the run's thread, as the flushes of the copies
    look();
    ++renamed;
  };
  hooked.failFlush = [&](const std::string&, int&) {
    look();
    durable = renamed;
    return false;
  };
  testsupport::FilesInUse override(services, hooked);
  for (unsigned threads : {1u, kManyThreads}) {
    SCOPED_TRACE(threads);
    StartOver();
    MakeTimedTree(first, tree);
    renamed = durable = ahead = 0;

    EXPECT_EQ(RunJob(threads), RunEnd::Success);
    EXPECT_EQ(ahead, 0u);
    EXPECT_EQ(renamed, tree.size());
    EXPECT_EQ(Count(Log(), "   Copy/Update "), tree.size());
  }
}

// A destination file that appears after a helper looked it up is compared as a copy in its turn
// would compare it: left alone when alike, replaced when not.
TEST_F(SyncParallelTest, DestinationThatAppearsMeanwhileIsComparedWith) {
  struct Case {
    const char* name;
    std::string appears;  // the content that appears, with the source's time
    bool copied;
  };
  const Case cases[] = {{"alike", "late", false}, {"other size", "late but longer", true}};
  hooked.failCopy = nullptr;
  testsupport::FilesInUse override(services, hooked);
  for (const Case& c : cases) {
    for (unsigned threads : {1u, kManyThreads}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(threads));
      StartOver();
      MakeTimedTree(first, {{"early.txt", "e"}, {"late.txt", "late"}});
      hooked.beforeCommit = [&](const std::string& destination) {
        if (destination != second + "/late.txt" || Exists(destination)) return;
        testsupport::WriteFile(destination, c.appears);
        SetMtime(destination, kTime);
      };

      EXPECT_EQ(RunJob(threads), RunEnd::Success);
      EXPECT_EQ(Log(), Header() + "   Copy/Update " + first + "/early.txt\n" +
                           (c.copied ? "   Copy/Update " + first + "/late.txt\n" : "") + "Files processed: " +
                           (c.copied ? "2" : "1") + "\nFolders synchronized.\n" + kFinishedClean + "\n");
      EXPECT_EQ(ReadTree(second), (Tree{{"early.txt", "e"}, {"late.txt", c.copied ? "late" : c.appears}}));
    }
  }
}

// When the flush that makes a pass's copies durable fails, the run says so and fails; a pass
// that put nothing in place has nothing to flush.
TEST_F(SyncParallelTest, FailedFlushOfTheCopiesFailsTheRun) {
  hooked.failCopy = nullptr;
  hooked.failFlush = [](const std::string&, int& err) {
    err = EIO;
    return true;
  };
  testsupport::FilesInUse override(services, hooked);
  const std::string eio = SystemErrorText(EIO);
  struct Case {
    const char* name;
    int mode;
    bool secondChanged;  // else the two sides are alike
    std::string lines;   // after the header
    std::string closing;
  };
  const std::string failedClosing = "** Error: Folders NOT synchronized.\nFiles copied during synchronation : ";
  const Case cases[] = {
      {"one way", SYNC_FIRST_TO_SECOND, true,
       "   Copy/Update " + first + "/a.txt\n" + "   Copy/Update " + first + "/b.txt\n" + FlushFailedLine(second, eio),
       "Files processed: 2\nFiles with errors: 1\n" + failedClosing + "2\n" + kFinishedErrors},
      {"both ways: each pass that copied", SYNC_BOTH, true,
       "   Copy/Update " + first + "/a.txt\n" + FlushFailedLine(second, eio) + "   Copy/Update " + second +
           "/b.txt\n" + FlushFailedLine(first, eio),
       "Files processed: 2\nFiles with errors: 2\n" + failedClosing + "2\n" + kFinishedErrors},
      {"nothing copied", SYNC_FIRST_TO_SECOND, false, "",
       "Files processed: 0\nFolders synchronized.\n" + kFinishedClean},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, kManyThreads}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(threads));
      StartOver();
      MakeTimedTree(first, {{"a.txt", "A"}, {"b.txt", "B"}});
      MakeTimedTree(second, {{"a.txt", c.secondChanged ? "older" : "A"}, {"b.txt", c.secondChanged ? "BB" : "B"}});
      if (c.secondChanged) SetMtime(second + "/b.txt", kTime + 10);
      Configure(c.mode);

      EXPECT_EQ(RunJob(threads), c.secondChanged ? RunEnd::Failed : RunEnd::Success);
      EXPECT_EQ(Log(), Header() + c.lines + c.closing + "\n");
      EXPECT_EQ(receiver->PaneText(), Header() + c.lines + c.closing);
      EXPECT_EQ(ReadFile(second + "/a.txt"), "A");  // the copies themselves are in place
      EXPECT_EQ(ReadFile(first + "/b.txt"), c.mode == SYNC_BOTH ? "BB" : "B");
    }
  }
}
