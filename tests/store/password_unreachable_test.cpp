// Passwords at rest when no credential store can be reached: the session bus address points at a
// socket that does not exist, set before libsecret first connects.
#include <cstdlib>

#include <gtest/gtest.h>

#include "store/job_database.h"
#include "store/record_file.h"
#include "store_test_support.h"

using storetest::ProgramFolder;
using storetest::RecordingReporter;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const bool kNoSessionBus = [] {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrana-no-bus", 1);
  return true;
}();

const std::string kPrefix = "The password could not be stored in the credential store: ";

class UnreachableStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kNoSessionBus);
    ASSERT_TRUE(LoadOptions(options));
  }

  // Exactly one message, the documented one with a reason after it.
  void ExpectPasswordMessage() {
    std::vector<std::string> messages = reporter.Take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].substr(0, kPrefix.size()), kPrefix);
    EXPECT_GT(messages[0].size(), kPrefix.size());
    EXPECT_EQ(messages[0].find("pw"), std::string::npos);  // never the password itself
  }

  ProgramFolder folder;
  RecordingReporter reporter;
  ScopedDefaultServices reporting{SystemServices().WithReporter(reporter)};
  OptionsList options;
};

}  // namespace

TEST_F(UnreachableStoreTest, PasswordIsWrittenNowhereAndTheRestIsSaved) {
  SetFieldText(options[0]->szMailPassword, "mail-pw");
  SetFieldText(options[0]->szSmtpServer, "smtp.example.org");
  ASSERT_TRUE(SaveOptions(options));
  ExpectPasswordMessage();
  const std::string bytes = ReadFile(folder.Data("00000000.dbo"));
  EXPECT_EQ(bytes.substr(620, 50), std::string(50, '\0'));
  EXPECT_EQ(bytes.find("mail-pw"), std::string::npos);
  EXPECT_EQ(bytes.substr(320, 17), std::string("smtp.example.org\0", 17));
  EXPECT_EQ(FieldText(options[0]->szMailPassword), "mail-pw");  // kept in memory for this session

  // Reading back: no store, so no password, and nothing to report.
  OptionsList back;
  ASSERT_TRUE(LoadOptions(back));
  EXPECT_EQ(FieldText(back[0]->szMailPassword), "");
  EXPECT_EQ(FieldText(back[0]->szSmtpServer), "smtp.example.org");
  EXPECT_TRUE(reporter.Take().empty());
}

TEST_F(UnreachableStoreTest, RecordsWithoutPasswordSaveQuietly) {
  JobList jobs;
  ASSERT_TRUE(LoadJobList(jobs));
  JobSettingsList settings;
  settings.push_back(NewZeroRecord<JobSettingsRecord>());
  SetFieldText(settings[0]->szName, "Plain");
  ASSERT_NE(SaveNewJob(folder.Lock(), options, jobs, settings, FileItemList{}, DateTimeStamp::NoDate()), nullptr);
  EXPECT_EQ(DeleteJob(folder.Lock(), jobs, 1), DeleteJobResult::Deleted);
  EXPECT_TRUE(reporter.Take().empty());
}

TEST_F(UnreachableStoreTest, PasswordOfAnOlderFileIsReadButNotWrittenBack) {
  std::string bytes(1464, '\0');
  bytes.replace(1436, 9, "legacypw\0", 9);
  WriteFile(folder.Data("00000004.dbj"), bytes);
  JobSettingsList settings;
  ASSERT_TRUE(LoadJobSettings(settings, 4));
  EXPECT_EQ(FieldText(settings[0]->szPassword), "legacypw");
  ASSERT_TRUE(SaveJobSettings(settings, 4));
  ExpectPasswordMessage();
  std::string expected(1464, '\0');
  expected[0] = 4;  // nJobId, set from the id it was loaded for
  EXPECT_EQ(ReadFile(folder.Data("00000004.dbj")), expected);
}
