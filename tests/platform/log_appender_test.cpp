// A run's log kept open: every text is in the file when Append returns, in order with texts that
// others append by path, and a failure loses that text only.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_utilities.h"
#include "platform/log_appender.h"
#include "support/test_tree.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Refuses to open the log while `refuse` is set.
class RefusingLog : public ForwardingFileSystem {
 public:
  bool refuse = false;
  int opens = 0;
  bool OpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file,
                    int& err) override {
    ++opens;
    if (refuse) {
      err = ENOSPC;
      return false;
    }
    return ForwardingFileSystem::OpenForWrite(path, mode, file, err);
  }
};

TEST(LogAppender, WritesEachTextAtOnceInOrderWithOthersAndOpensOnce) {
  TempDir dir;
  const std::string log = dir / "00000001.log";
  RefusingLog fs;
  ScopedFileSystemOverride scoped(fs);
  CLogAppender appender;
  appender.Open(log);
  appender.Append("first\n");
  EXPECT_EQ(ReadFile(log), "first\n");
  AppendToLog(log, "[PRE] by path\n", true);
  appender.Append("second\n");
  EXPECT_EQ(ReadFile(log), "first\n[PRE] by path\nsecond\n");
  EXPECT_EQ(fs.opens, 2);  // the appender's one, and AppendToLog's

  fs.refuse = true;  // lost, as a line AppendToLog cannot write is
  appender.Close();
  appender.Append("lost\n");
  fs.refuse = false;
  appender.Append("third\n");
  appender.Close();
  EXPECT_EQ(ReadFile(log), "first\n[PRE] by path\nsecond\nthird\n");
}

}  // namespace
