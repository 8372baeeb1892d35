#include "store/job_extras_defaults.h"

#include <gtest/gtest.h>

#include <memory>

#include "store/zip_encryption_setting.h"

namespace {

TEST(JobExtrasDefaults, NewJobsWithAPasswordEncryptWithAes) {
  struct Case {
    uint32_t options;
    const char* stored;  // zip.encryption afterwards, nullptr: not set
  };
  const Case cases[] = {{JOBOPT_PASSWORD, "aes256"}, {0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto settings = NewZeroRecord<JobSettingsRecord>();
    settings->dwOptions = c.options;
    JobExtras extras;
    ApplyNewJobDefaults(extras, *settings);
    EXPECT_EQ(extras.Has(JOB_EXTRA_ZIP_ENCRYPTION), c.stored != nullptr);
    if (c.stored) {
      EXPECT_EQ(extras.GetString(JOB_EXTRA_ZIP_ENCRYPTION), c.stored);
    }
  }
}

TEST(ZipEncryptionSetting, MissingIsTraditionalAndUnknownValuesAreRefused) {
  struct Case {
    const char* value;  // nullptr: no key
    bool known;
    JobZipEncryption choice;
  };
  const Case cases[] = {
      {nullptr, true, JobZipEncryption::Traditional},
      {"traditional", true, JobZipEncryption::Traditional},
      {"aes256", true, JobZipEncryption::Aes256},
      {"AES256", false, JobZipEncryption::Traditional},
      {"aes", false, JobZipEncryption::Traditional},
      {"", false, JobZipEncryption::Traditional},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    JobExtras extras;
    if (c.value) {
      ASSERT_TRUE(extras.SetString(JOB_EXTRA_ZIP_ENCRYPTION, c.value));
    }
    JobZipEncryption choice = JobZipEncryption::Aes256;
    EXPECT_EQ(ReadZipEncryption(extras, choice), c.known);
    EXPECT_EQ(choice, c.choice);
  }
  JobExtras extras;
  SetZipEncryption(extras, JobZipEncryption::Aes256);
  JobZipEncryption choice;
  ASSERT_TRUE(ReadZipEncryption(extras, choice));
  EXPECT_EQ(choice, JobZipEncryption::Aes256);
}

}  // namespace
