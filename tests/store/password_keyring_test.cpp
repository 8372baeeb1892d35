// Passwords at rest through the real Secret Service (gnome-keyring-daemon in the private session
// that scripts/with-test-services.sh starts).
#include <cstdlib>

#include <gtest/gtest.h>

#include "store/job_database.h"
#include "store/record_file.h"
#include "store_test_support.h"

using storetest::ProgramFolder;
using storetest::RecordingReporter;
using testsupport::HaveProgram;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::WriteFile;

namespace {

// Replaces only the reporter and keeps the system's credential store, so saved passwords go
// through the real keyring. Tests save or load records through the store functions, then look at
// the raw file with FieldBytes and at the keyring with Stored, which bypasses the loaders.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string secret, reason;
    CredentialKey probe{CredentialKind::ZipPassword, 1, "/ostrana-probe"};
    // Any answer but Unavailable will do: NotFound also proves that the service responds. Both
    // branches below leave SetUp, so the database is not loaded without a keyring.
    if (SystemCredentialStore().Lookup(probe, secret, reason) == CredentialLookup::Unavailable) {
      // Inside the test session the keyring must be there; elsewhere there may be none.
      if (std::getenv("OSTRANA_IN_TEST_SESSION")) FAIL() << "no Secret Service: " << reason;
      GTEST_SKIP() << "no Secret Service: " << reason;
    }
    ASSERT_TRUE(LoadDatabase(options, jobs));
  }

  // The entry of a key as the store has it, "(none)" when there is none.
  static std::string Stored(CredentialKind kind, uint32_t nJobId) {
    std::string secret, reason;
    // The database part of the key is derived from the job's data file path, so equal job ids in
    // different databases have separate entries.
    CredentialKey key{kind, nJobId, DatabaseOfFile(JobDataFilePath(nJobId, ".dbj"))};
    CredentialLookup result = SystemCredentialStore().Lookup(key, secret, reason);
    EXPECT_NE(result, CredentialLookup::Unavailable) << reason;
    // Unavailable also ends up as "(none)", but the check above has already failed the test by
    // then.
    return result == CredentialLookup::Found ? secret : "(none)";
  }

  // A file that ends inside the field gives a shorter string, which fails the comparison with a
  // full run of zero bytes.
  static std::string FieldBytes(const std::string& file, size_t offset, size_t size) {
    return ReadFile(file).substr(offset, size);
  }

  // JOBOPT_PASSWORD is set even for an empty password, which the test of an older file relies on
  // to start without a keyring entry.
  JobListRecord* AddJob(const std::string& name, const std::string& password) {
    JobSettingsList settings;
    settings.push_back(NewZeroRecord<JobSettingsRecord>());
    SetFieldText(settings[0]->szName, name);
    SetFieldText(settings[0]->szPassword, password);
    settings[0]->dwOptions = JOBOPT_PASSWORD;
    return SaveNewJob(folder.Lock(), options, jobs, settings, FileItemList{}, DateTimeStamp::NoDate());
  }

  ProgramFolder folder;
  RecordingReporter reporter;
  ScopedDefaultServices reporting{SystemServices().WithReporter(reporter)};
  OptionsList options;
  JobList jobs;
};

}  // namespace

TEST_F(KeyringTest, StoreGivesBackExactlyWhatWasPut) {
  CredentialStore& store = SystemCredentialStore();
  const CredentialKey key{CredentialKind::ZipPassword, 5, folder.path()};
  std::string reason, secret;
  ASSERT_TRUE(store.Store(key, "p\xC3\xA4ss w'rd\"", reason)) << reason;
  ASSERT_EQ(store.Lookup(key, secret, reason), CredentialLookup::Found);
  EXPECT_EQ(secret, "p\xC3\xA4ss w'rd\"");
  // Storing under an existing key replaces the secret.
  ASSERT_TRUE(store.Store(key, "second", reason)) << reason;
  ASSERT_EQ(store.Lookup(key, secret, reason), CredentialLookup::Found);
  EXPECT_EQ(secret, "second");
  // Another kind, job or database is another entry.
  for (const CredentialKey& other : {CredentialKey{CredentialKind::MailPassword, 5, folder.path()},
                                     CredentialKey{CredentialKind::ZipPassword, 6, folder.path()},
                                     CredentialKey{CredentialKind::ZipPassword, 5, folder.path() + "/x"}})
    EXPECT_EQ(store.Lookup(other, secret, reason), CredentialLookup::NotFound);
  ASSERT_TRUE(store.Remove(key, reason)) << reason;
  EXPECT_EQ(store.Lookup(key, secret, reason), CredentialLookup::NotFound);
  // A lookup that finds nothing leaves no earlier secret behind in the output.
  EXPECT_TRUE(secret.empty());
  EXPECT_TRUE(store.Remove(key, reason)) << reason;  // nothing there: not a failure
}

TEST_F(KeyringTest, SettingsPasswordLivesInTheKeyringOnly) {
  JobListRecord* entry = AddJob("Secret job", "Zip!pw");
  ASSERT_NE(entry, nullptr);
  const std::string file = folder.Data("00000001.dbj");
  // szPassword occupies these 20 bytes. All must be zero, not just the first, and the search below
  // covers the rest of the file.
  EXPECT_EQ(FieldBytes(file, 1436, 20), std::string(20, '\0'));
  EXPECT_EQ(ReadFile(file).find("Zip!pw"), std::string::npos);
  EXPECT_EQ(Stored(CredentialKind::ZipPassword, 1), "Zip!pw");
  if (HaveProgram("secret-tool")) {  // the entry as other Secret Service clients see it
    std::string output;
    // Pins the attribute names and values of an entry; with others, entries stored earlier would
    // no longer be found.
    EXPECT_EQ(RunCommand("secret-tool lookup kind zip job 1 database " + ShellQuote(DatabaseOfFile(file)), &output), 0);
    EXPECT_EQ(output, "Zip!pw");
  }
  JobSettingsList back;
  ASSERT_TRUE(LoadJobSettings(back, *entry));
  // The file holds only zeros here, so the loader must have filled the field from the keyring.
  EXPECT_EQ(FieldText(back[0]->szPassword), "Zip!pw");

  // An empty password removes the entry.
  SetFieldText(back[0]->szPassword, "");
  ASSERT_TRUE(SaveJobSettings(back, 1));
  EXPECT_EQ(Stored(CredentialKind::ZipPassword, 1), "(none)");
  EXPECT_TRUE(reporter.Take().empty());
}

TEST_F(KeyringTest, PasswordOfAnOlderFileMovesIntoTheKeyring) {
  JobListRecord* entry = AddJob("Old job", "");
  std::string bytes = ReadFile(folder.Data("00000001.dbj"));
  // Six letters and the terminator. The explicit length 7 keeps the NUL in the replacement, and
  // replacing seven bytes by seven leaves the file size and all later offsets unchanged.
  bytes.replace(1436, 7, "legacy\0", 7);
  WriteFile(folder.Data("00000001.dbj"), bytes);

  JobSettingsList settings;
  ASSERT_TRUE(LoadJobSettings(settings, *entry));
  EXPECT_EQ(FieldText(settings[0]->szPassword), "legacy");
  // Loading only reads the old password; the move happens at the next save, which stores it in the
  // keyring and clears the field on disk.
  EXPECT_EQ(Stored(CredentialKind::ZipPassword, 1), "(none)");
  ASSERT_TRUE(SaveJobSettings(settings, 1));
  EXPECT_EQ(FieldBytes(folder.Data("00000001.dbj"), 1436, 20), std::string(20, '\0'));
  EXPECT_EQ(Stored(CredentialKind::ZipPassword, 1), "legacy");
}

TEST_F(KeyringTest, CopyAndDeleteCarryThePassword) {
  JobListRecord* source = AddJob("Photos", "carried");
  JobListRecord* copy = CopyJob(folder.Lock(), options, jobs, *source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(FieldBytes(folder.Data("00000002.dbj"), 1436, 20), std::string(20, '\0'));
  // The copy has its own entry under job 2, so deleting job 1 below removes only the source's.
  EXPECT_EQ(Stored(CredentialKind::ZipPassword, 2), "carried");
  EXPECT_EQ(DeleteJob(folder.Lock(), jobs, 1), DeleteJobResult::Deleted);
  EXPECT_EQ(Stored(CredentialKind::ZipPassword, 1), "(none)");
  EXPECT_EQ(Stored(CredentialKind::ZipPassword, 2), "carried");
  EXPECT_TRUE(reporter.Take().empty());
}

TEST_F(KeyringTest, MailPasswordLivesInTheKeyringOnly) {
  SetFieldText(options[0]->szMailPassword, "mail pw");
  ASSERT_TRUE(SaveOptions(options));
  // Here the field is 50 bytes at offset 620 of the options file, and the keyring entry uses job
  // id 0.
  EXPECT_EQ(FieldBytes(folder.Data("00000000.dbo"), 620, 50), std::string(50, '\0'));
  EXPECT_EQ(Stored(CredentialKind::MailPassword, 0), "mail pw");
  OptionsList back;
  ASSERT_TRUE(LoadOptions(back));
  EXPECT_EQ(FieldText(back[0]->szMailPassword), "mail pw");
  // Compares whole records, so saving must neither clear the password in memory nor lose any other
  // field.
  EXPECT_EQ(std::memcmp(back[0].get(), options[0].get(), sizeof(OptionsRecord)), 0);
}
