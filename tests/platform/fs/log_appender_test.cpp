// A run's log kept open: every text is in the file when Append returns, and a text that cannot be
// written whole is cut off again and ends the log's writing, so the log never ends in half a line.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/fs/file_utilities.h"
#include "platform/fs/log_appender.h"
#include "support/room_limited_file.h"
#include "support/test_tree.h"
#include "support/tmpfs_mount.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Refuses to open the log while `refuse` is set; with `room` set, a file opened for writing takes
// that many bytes more and then fails with ENOSPC, like a disk that fills up.
class FillingDisk : public ForwardingFileSystem {
 public:
  bool refuse = false;
  int opens = 0;
  long room = -1;

  bool OpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file,
                    int& err) override {
    ++opens;
    if (refuse) {
      err = ENOSPC;
      return false;
    }
    if (!ForwardingFileSystem::OpenForWrite(path, mode, file, err)) return false;
    file = std::make_unique<testsupport::RoomLimitedFile>(std::move(file), room, true);
    return true;
  }

};

TEST(LogAppender, WritesEachTextAtOnceAndOpensOnce) {
  TempDir dir;
  const std::string log = dir / "00000001.log";
  testsupport::WriteFile(log, "an earlier run\n");
  FillingDisk fs;
  CLogAppender appender(fs);
  appender.Open(log);
  EXPECT_TRUE(appender.Append("first\n"));
  EXPECT_EQ(ReadFile(log), "an earlier run\nfirst\n");
  EXPECT_TRUE(appender.Append("second\n"));
  EXPECT_EQ(ReadFile(log), "an earlier run\nfirst\nsecond\n");
  appender.Close();
  EXPECT_EQ(fs.opens, 1);
  EXPECT_EQ(appender.Error(), 0);
}

TEST(LogAppender, ATextThatDoesNotFitIsCutOffAndTheLogTakesNoMore) {
  TempDir dir;
  const std::string log = dir / "00000001.log";
  testsupport::WriteFile(log, "an earlier run\n");
  FillingDisk fs;
  CLogAppender appender(fs);
  appender.Open(log);
  fs.room = 10;
  EXPECT_TRUE(appender.Append("first\n"));
  EXPECT_FALSE(appender.Append("Files processed: 2\n"));  // 4 bytes of it reached the file
  EXPECT_EQ(appender.Error(), ENOSPC);
  EXPECT_EQ(ReadFile(log), "an earlier run\nfirst\n");
  // Room again: still nothing, so that no later line stands in a log with a gap before it.
  fs.room = -1;
  EXPECT_FALSE(appender.Append("Job finished\n"));
  appender.Close();
  EXPECT_EQ(ReadFile(log), "an earlier run\nfirst\n");
  EXPECT_EQ(appender.Error(), ENOSPC);

  // A log that cannot even be opened fails the same way; opening anew starts over.
  fs.refuse = true;
  appender.Open(log);
  EXPECT_FALSE(appender.Append("lost\n"));
  EXPECT_EQ(appender.Error(), ENOSPC);
  fs.refuse = false;
  appender.Open(log);
  EXPECT_TRUE(appender.Append("next run\n"));
  appender.Close();
  EXPECT_EQ(ReadFile(log), "an earlier run\nfirst\nnext run\n");
}

TEST(LogAppender, OnARealFullDiskTheLogEndsWithItsLastWholeLine) {
  testsupport::TmpfsMount disk(64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string log = disk / "00000001.log";
  testsupport::FillFileSystem(disk.path(), 4096);  // one page left for the log
  CLogAppender appender;
  appender.Open(log);
  const std::string line = "   Copy/Update /some/folder/with/a/file/name.txt\n";
  size_t written = 0;
  while (appender.Append(line)) written += line.size();
  EXPECT_EQ(appender.Error(), ENOSPC);
  appender.Close();
  EXPECT_LE(written, 4096u);
  EXPECT_GT(written, 4096u - line.size());
  EXPECT_EQ(ReadFile(log), [&] {
    std::string whole;
    for (size_t i = 0; i < written / line.size(); ++i) whole += line;
    return whole;
  }());
}

}  // namespace
