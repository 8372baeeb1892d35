// A backup that compresses ahead on several threads leaves what the same backup without it
// leaves: the same archives (entries, order, bytes once decompressed, CRC, method, mode, time),
// the same log, the same index and the same notices, failures included.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "backup_test_fixture.h"
#include "platform/zip_test_tools.h"
#include "support/test_data.h"

using namespace backuptest;
using testsupport::ShellQuote;

using testsupport::PseudoNoise;
using testsupport::PseudoText;

namespace {

struct BackupParallelTest : BackupFixture {
  BackupParallelTest() {
    Tree tree;
    for (int i = 0; i < 60; ++i) tree["docs/d" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".txt"] = PseudoText(50 + 811 * i, i);
    tree["empty.txt"] = "";
    tree["media/photo.jpg"] = PseudoNoise(300000, 5);
    tree["media/big.log"] = PseudoText(4 * 1024 * 1024 + 5000, 6);  // streamed when added in its turn
    tree["locked.txt"] = "cannot be read";
    testsupport::MakeTree(src, tree);
    IncludeTree(src);
  }

  // The entries of one archive, as Python's zipfile reads them.
  static std::string Entries(const std::string& archive, const std::string& password) {
    std::string out;
    const int rc = testsupport::RunCommand(
        "/usr/bin/python3 " + ShellQuote(std::string(OSTRANA_SOURCE_DIR) + "/tests/platform/zip_entries.py") + " " +
            ShellQuote(archive) + (password.empty() ? "" : " --pwd " + ShellQuote(password)),
        &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }

  // Everything the run left and said: log, index, notices, and each archive's entries.
  std::map<std::string, std::string> Outcome(const std::string& password) const {
    std::map<std::string, std::string> outcome{{"log", Log()}, {"index", ReadFile(Index())}};
    std::string notices;
    for (const auto& e : receiver->Entries()) {
      notices += std::to_string(e.notice.nCode) + (e.posted ? " posted " : " sent ");
      notices += e.notice.nCode == NOTICE_LOGTEXT ? e.text : std::to_string(e.notice.nValue) + "\n";
    }
    outcome["notices"] = notices;
    if (settings->nMode == BACKUP_MODE_SINGLE_ZIP) {
      outcome["archive"] = Entries(Archive(), password);
    } else {
      for (const auto& [name, bytes] : testsupport::ReadTree(Base())) {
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
  io.beforeOpen = [&](const std::string& path, int& err) {
    if (path != locked) return true;
    err = EACCES;
    return false;
  };
  struct Case { int32_t mode; int32_t slider; const char* password; };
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
    EXPECT_EQ(RunBackup(io, 1), RunEnd::Failed);
    const auto oneByOne = Outcome(c.password);
    ASSERT_NE(oneByOne.at("log").find("** Cannot copy " + locked), std::string::npos);

    ClearLog();
    EXPECT_EQ(RunBackup(io, 4), RunEnd::Failed);
    const auto ahead = Outcome(c.password);
    for (const auto& [what, expected] : oneByOne) {
      SCOPED_TRACE(what);
      ASSERT_TRUE(ahead.count(what));
      EXPECT_EQ(ahead.at(what), expected);
    }
    EXPECT_EQ(ahead.size(), oneByOne.size());
    if (c.mode == BACKUP_MODE_SINGLE_ZIP) EXPECT_EQ(ziptest::UnzipTest(Archive(), c.password), "");
  }
}
