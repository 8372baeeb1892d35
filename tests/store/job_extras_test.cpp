/*
 * Checks the text file of extra settings that a job can have beside its main data: the values in
 * memory, the exact bytes on disk, and what happens when the file is missing, damaged, unwritable,
 * copied or deleted. Most checks put raw bytes down with WriteText, load them by job id, and
 * compare saved bytes through ReadText, so the format is pinned as well as the values. The fixture
 * loads the options before each test body, while the job list starts empty and is filled by
 * AddJob. Reported messages are collected by the recording reporter, which lets a test demand
 * silence as well as a certain message.
 */
#include "store/job_extras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/fs/atomic_file.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"
#include "store/record_file.h"
#include "store_test_support.h"

using namespace storetest;

namespace {

// An unreadable file gives a marker text, so a comparison with expected bytes fails and shows the
// marker in its message.
std::string ReadText(const std::string& path) {
  std::string bytes;
  int err = 0;
  if (!ReadWholeFile(path, bytes, err)) return "(unreadable)";
  return bytes;
}

// A failed ASSERT leaves only this helper: the calling test is marked as failed but runs on.
void WriteText(const std::string& path, const std::string& text) {
  int err = 0;
  ASSERT_TRUE(WriteFileAtomically(path, text, err)) << path;
}

// A file system whose writes of files in one folder fail with ENOSPC.
class FullDiskFileSystem : public ForwardingFileSystem {
 public:
  // Compared as a plain path prefix, so it must be set before use; an empty one would match every
  // path.
  std::string failWritesIn;

  bool OpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file,
                    int& err) override {
    // The real open comes first, so opening succeeds and the error appears only at the first
    // write. rfind with position 0 asks whether the path starts with the prefix.
    if (!ForwardingFileSystem::OpenForWrite(path, mode, file, err)) return false;
    if (path.rfind(failWritesIn, 0) == 0) file = std::make_unique<FullDiskWriter>(std::move(file));
    return true;
  }

 private:
  struct FullDiskWriter : WritableFile {
    explicit FullDiskWriter(std::unique_ptr<WritableFile> real) : m_real(std::move(real)) {}
    bool Write(const char*, size_t, int& err) override {
      err = ENOSPC;
      return false;
    }
    // Flush, Sync and Close still reach the real file, so that its handle is closed properly after
    // the refused write.
    bool Flush(int& err) override { return m_real->Flush(err); }
    bool Sync(int& err) override { return m_real->Sync(err); }
    bool Close(int& err) override { return m_real->Close(err); }
    std::unique_ptr<WritableFile> m_real;
  };
};

class JobExtrasTest : public ::testing::Test {
 protected:
  // Saves a job with one settings record and one included folder. The result can be null, so
  // callers assert on it before reading nJobId.
  JobListRecord* AddJob(const std::string& name) {
    JobSettingsList settings;
    settings.push_back(NewZeroRecord<JobSettingsRecord>());
    SetFieldText(settings[0]->szName, name);
    settings[0]->nJobType = JOB_BACKUP;
    FileItemList items;
    items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER, "/home/ann/"}));
    return SaveNewJob(folder.Lock(), options, jobs, settings, items, DateTimeStamp::NoDate());
  }

  void SetUp() override { ASSERT_TRUE(LoadOptions(options)); }

  ProgramFolder folder;
  RecordingReporter reporter;
  MemoryCredentialStore store;
  // Declared after reporter and store because it is built from them: members are destroyed in
  // reverse order, so both outlive it.
  ScopedDefaultServices services{SystemServices().WithReporter(reporter).WithCredentials(store)};
  OptionsList options;
  JobList jobs;
};

}  // namespace

TEST(JobExtrasValues, TypedGettersAndRefusedValues) {
  JobExtras extras;
  EXPECT_TRUE(extras.Empty());
  EXPECT_EQ(extras.GetString("a", "dflt"), "dflt");
  EXPECT_TRUE(extras.GetBool("b", true));
  EXPECT_EQ(extras.GetInteger("c", -4), -4);

  EXPECT_TRUE(extras.SetString("a", "x y"));
  EXPECT_TRUE(extras.SetBool("b", false));
  // Too large for 32 bits, so this also shows that integers are kept in a wider type.
  EXPECT_TRUE(extras.SetInteger("c", -9000000000));
  EXPECT_EQ(extras.GetString("a"), "x y");
  EXPECT_FALSE(extras.GetBool("b", true));
  EXPECT_EQ(extras.GetInteger("c", 0), -9000000000);
  // A value of another type gives the default.
  EXPECT_EQ(extras.GetInteger("a", 7), 7);
  EXPECT_TRUE(extras.GetBool("c", true));

  // Values the line format could not give back: line breaks, blanks at either end, which loading
  // trims, and broken UTF-8. \xC3 needs a continuation byte but gets "(", and \xED\xA0\x80 encodes
  // a surrogate, which UTF-8 forbids.
  for (const std::string value : {"two\nlines", "cr\r", " leading", "trailing ", "tab\t", "\xC3(", "\xED\xA0\x80"}) {
    EXPECT_FALSE(extras.SetString("a", value)) << value;
  }
  // "version" is well formed but reserved for the format's own second line.
  for (const std::string key : {"", "Upper", "sp ace", "a=b", "version", "\xC3\xA9"}) {
    EXPECT_FALSE(extras.SetString(key, "v")) << key;
  }
  // A refused value leaves the earlier one in place.
  EXPECT_EQ(extras.GetString("a"), "x y");
  EXPECT_TRUE(extras.SetString("empty", ""));
  EXPECT_TRUE(extras.SetString("inner", "a  \t b = c # d \xC5\xBE"));
  EXPECT_TRUE(extras.Remove("b"));
  EXPECT_FALSE(extras.Remove("b"));
  // The removed b is gone, an empty value ends right after "=" without a trailing space, and "="
  // or "#" inside a value needs no escaping.
  EXPECT_EQ(extras.Format(),
            "# Ostrana job settings\nversion = 1\na = x y\nc = -9000000000\nempty =\ninner = a  \t b = c # d \xC5\xBE\n");
}

TEST_F(JobExtrasTest, MissingFileIsEmpty) {
  JobListRecord* job = AddJob("Plain");
  ASSERT_NE(job, nullptr);
  JobExtras extras;
  // Old contents in both outputs show that a load clears them even when there is no file.
  ASSERT_TRUE(extras.SetString("left", "over"));
  std::string problem = "old";
  EXPECT_EQ(LoadJobExtras(job->nJobId, extras, problem), JobExtrasLoad::Missing);
  EXPECT_TRUE(extras.Empty());
  EXPECT_EQ(problem, "");
  EXPECT_FALSE(PathExists(folder.Data("00000001.dbx")));
}

TEST_F(JobExtrasTest, RoundTripKeepsUnknownKeysByteForByte) {
  const std::string path = folder.Data("00000003.dbx");
  // As a newer program or a person may have written it.
  const std::string text =
      "# Ostrana job settings\n"
      "version = 1\n"
      "future.option-x = keep me \xE2\x82\xAC = \"as is\"\n"
      "verify = true\n"
      "z_last = \n";
  // No job 3 is in the list: loading and saving extras go by the id alone.
  WriteText(path, text);
  JobExtras extras;
  std::string problem;
  ASSERT_EQ(LoadJobExtras(3, extras, problem), JobExtrasLoad::Loaded) << problem;
  // Only the first "=" splits the line; the second belongs to the value.
  EXPECT_EQ(extras.GetString("future.option-x"), "keep me \xE2\x82\xAC = \"as is\"");
  EXPECT_TRUE(extras.GetBool("verify", false));
  EXPECT_TRUE(extras.Has("z_last"));
  ASSERT_TRUE(extras.SetInteger("keep", 5));
  ASSERT_TRUE(SaveJobExtras(folder.Lock(), 3, extras));
  // Keys are written in sorted order, so the new "keep" lands between "future.option-x" and
  // "verify". The blank after "z_last =" is dropped.
  EXPECT_EQ(ReadText(path),
            "# Ostrana job settings\nversion = 1\nfuture.option-x = keep me \xE2\x82\xAC = \"as is\"\n"
            "keep = 5\nverify = true\nz_last =\n");

  JobExtras again;
  ASSERT_EQ(LoadJobExtras(3, again, problem), JobExtrasLoad::Loaded) << problem;
  EXPECT_EQ(again, extras);
  // Saving what was read writes the same bytes again.
  const std::string written = ReadText(path);
  ASSERT_TRUE(SaveJobExtras(folder.Lock(), 3, again));
  EXPECT_EQ(ReadText(path), written);

  // Empty extras remove the file; removing a missing file is fine.
  ASSERT_TRUE(SaveJobExtras(folder.Lock(), 3, JobExtras()));
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(SaveJobExtras(folder.Lock(), 3, JobExtras()));
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{});
}

TEST_F(JobExtrasTest, CrlfAndBlankLinesAreRead) {
  // The last line yields key "a" and value "b c": blanks and tabs around both are trimmed, the
  // inner space stays.
  WriteText(folder.Data("00000004.dbx"), "# Ostrana job settings\r\n\r\nversion=1\r\n\r\n  a\t=\tb c  \r\n");
  JobExtras extras;
  std::string problem;
  ASSERT_EQ(LoadJobExtras(4, extras, problem), JobExtrasLoad::Loaded) << problem;
  EXPECT_EQ(extras.Values(), (std::map<std::string, std::string>{{"a", "b c"}}));
}

TEST_F(JobExtrasTest, DamagedFilesNameTheFileAndLine) {
  const std::string head = "# Ostrana job settings\nversion = 1\n";
  struct Case {
    std::string text;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"", "line 1: not a job settings file"},
      {"version = 1\n", "line 1: not a job settings file"},
      {"# Other file\nversion = 1\n", "line 1: not a job settings file"},
      {"# Ostrana job settings\n", "line 2: the version line is missing"},
      {"# Ostrana job settings\na = b\n", "line 2: the version line is missing"},
      {"# Ostrana job settings\n\nversion = 2\n", "line 3: unknown version 2"},
      {"# Ostrana job settings\nversion = one\n", "line 2: unknown version one"},
      {head + "a = b\njust text\n", "line 4: not a \"key = value\" line"},
      {head + "a = b\n# a comment\n", "line 4: not a \"key = value\" line"},
      {head + "Upper = b\n", "line 3: not a \"key = value\" line"},
      {head + " = b\n", "line 3: not a \"key = value\" line"},
      {head + "a = b\nc = d\na = e\n", "line 5: the key a is given twice"},
      {head + "version = 1\n", "line 3: the key version is given twice"},
      {head + "a = b\nc = \xC3\x28\n", "line 4: not UTF-8 text"},
      {head + "a = \xFF", "line 3: not UTF-8 text"},
  };
  const std::string path = folder.Data("00000009.dbx");
  for (const Case& c : cases) {
    WriteText(path, c.text);
    JobExtras extras;
    // Must be gone after the load, and so must good lines read before the damage, such as "a = b".
    ASSERT_TRUE(extras.SetString("stale", "x"));
    std::string problem;
    EXPECT_EQ(LoadJobExtras(9, extras, problem), JobExtrasLoad::Damaged) << c.text;
    EXPECT_EQ(problem, "The job settings file " + path + " is damaged, " + c.problem) << c.text;
    EXPECT_TRUE(extras.Empty()) << c.text;
  }
}

TEST_F(JobExtrasTest, FailedWriteLeavesTheOldFileWhole) {
  JobExtras extras;
  ASSERT_TRUE(extras.SetString("a", "old"));
  ASSERT_TRUE(SaveJobExtras(folder.Lock(), 5, extras));
  const std::string path = folder.Data("00000005.dbx");
  const std::string before = ReadText(path);

  ASSERT_TRUE(extras.SetString("a", "new"));
  {
    FullDiskFileSystem failing;
    failing.failWritesIn = folder.Data("");
    // Built from the current default services, so the recording reporter stays in use. failing is
    // declared first and therefore outlives broken.
    ScopedDefaultServices broken(DefaultServices().WithFiles(failing));
    EXPECT_FALSE(SaveJobExtras(folder.Lock(), 5, extras));
  }
  // The system's text for ENOSPC, the error set by the failing Write.
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{"No space left on device"});
  EXPECT_EQ(ReadText(path), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Data("")))
    names.push_back(entry.path().filename().string());
  // The one match is the settings file itself; a leftover from the failed write carrying the same
  // number would make it two.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find("00000005") != std::string::npos; }),
            1);

  // Without the lock nothing is written.
  CDatabaseLock notHeld;
  EXPECT_FALSE(SaveJobExtras(notHeld, 5, extras));
  // The earlier Take emptied the list, so this single message comes from the missing lock.
  EXPECT_EQ(reporter.Take().size(), 1u);
  EXPECT_EQ(ReadText(path), before);
}

TEST_F(JobExtrasTest, CopyCarriesAndDeleteRemovesTheFile) {
  JobListRecord* plain = AddJob("Plain");
  JobListRecord* rich = AddJob("Rich");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(rich, nullptr);
  // The doubled blank after "=" would become one if the file were parsed and formatted again, so
  // equal bytes below show that the copy is made verbatim.
  const std::string text = "# Ostrana job settings\nversion = 1\nunknown.key =  spaced  value\n";
  WriteText(folder.Data(JobFileName(rich->nJobId, ".dbx")), text);

  JobListRecord* copy = CopyJob(folder.Lock(), options, jobs, *rich);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ReadText(folder.Data(JobFileName(copy->nJobId, ".dbx"))), text);
  JobListRecord* plainCopy = CopyJob(folder.Lock(), options, jobs, *plain);
  ASSERT_NE(plainCopy, nullptr);
  EXPECT_FALSE(PathExists(folder.Data(JobFileName(plainCopy->nJobId, ".dbx"))));
  // The main data file shows that the copy was really made, and that only the extras are absent.
  EXPECT_TRUE(PathExists(folder.Data(JobFileName(plainCopy->nJobId, ".dbj"))));

  // Taken before the delete, so that nothing is read through copy afterwards.
  const uint32_t copyId = copy->nJobId;
  ASSERT_EQ(DeleteJob(folder.Lock(), jobs, copyId), DeleteJobResult::Deleted);
  EXPECT_FALSE(PathExists(folder.Data(JobFileName(copyId, ".dbx"))));
  EXPECT_FALSE(PathExists(folder.Data(JobFileName(copyId, ".dbj"))));
  EXPECT_EQ(ReadText(folder.Data(JobFileName(rich->nJobId, ".dbx"))), text);

  // This job never had extras; deleting it must succeed without any report.
  const uint32_t plainId = plain->nJobId;
  ASSERT_EQ(DeleteJob(folder.Lock(), jobs, plainId), DeleteJobResult::Deleted);
  EXPECT_FALSE(PathExists(folder.Data(JobFileName(plainId, ".dbj"))));
  EXPECT_EQ(reporter.Take(), std::vector<std::string>{});
}
