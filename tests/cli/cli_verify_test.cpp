// ostrana-cli verify, end to end: backups made by ostrana-cli run, checked as they are and after a
// byte of one archive was changed on the disk.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "store/record_file.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::MakeTree;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

// Checks the verify command on real backups. The test process writes job records with the store's
// own functions, ostrana-cli run makes the backups, and verify then reads them, once intact and
// once after ChangeByte has altered an archive. A second test covers bad arguments and a job that
// leaves no index. Each test has its own VerifyHome, and a job has to be added before it is run,
// and run before it is verified.
const std::string kCli = OSTRANA_BIN_DIR "/ostrana-cli";

struct Result {
  int status;
  std::string out;
  std::string err;
};

struct VerifyHome {
  TempDir dir;
  std::string home = dir / "home";
  std::string runtime = dir / "runtime";
  std::string src = dir / "src";
  std::string dest = dir / "dest";

  VerifyHome() {
    MakeTree(runtime, {{".keep", ""}});
    MakeTree(src, {{"a.txt", "alpha\n"}, {"b.txt", "bravo-bravo-bravo\n"}, {"sub/c.txt", "charlie\n"}});
    EXPECT_EQ(Cli("init").status, 0);
  }

  // All paths here are absolute, so the working folder does not matter. OSTRANA_HOME is removed so
  // that --home alone decides which home is used.
  Result Cli(const std::string& arguments) const {
    const std::string errFile = dir / "stderr.txt";
    const std::string line = "env -u OSTRANA_HOME XDG_RUNTIME_DIR=" + ShellQuote(runtime) + " " + ShellQuote(kCli) +
                             " --home " + ShellQuote(home) + " " + arguments + " 2>" + ShellQuote(errFile);
    Result result;
    result.status = RunCommand(line, &result.out);
    result.err = Exists(errFile) ? ReadFile(errFile) : "";
    return result;
  }

  // A stored (uncompressed) backup of `src` in `mode` into `dest`, named "Docs<id>".
  void AddBackupJob(uint32_t id, int32_t mode) const {
    // The store functions below take no home path, so the environment variable points them at this
    // test's home. It is unset again at the end to keep it from reaching later tests in the same
    // process.
    setenv("OSTRANA_HOME", home.c_str(), 1);
    JobList jobs;
    // The existing list is loaded first and saved with the new entry added, so a second call, as
    // for jobs 5 and 6, keeps the first job.
    LoadJobList(jobs);
    auto entry = NewZeroRecord<JobListRecord>();
    entry->nJobId = id;
    entry->nJobType = JOB_BACKUP;
    entry->nRecordMark = 1;
    entry->dtLastRun = DateTimeStamp::NoDate();
    entry->dtNextRun = DateTimeStamp::NoDate();
    SetFieldText(entry->szName, "Job " + std::to_string(id));
    jobs.push_back(std::move(entry));
    EXPECT_TRUE(SaveJobList(jobs));
    auto settings = NewZeroRecord<JobSettingsRecord>();
    settings->nJobType = JOB_BACKUP;
    // As the tests use it, 1 puts all files into one archive, 2 makes an archive for each file,
    // and 0 makes plain copies without an index.
    settings->nMode = mode;
    settings->nCompressionLevel = 3;
    SetFieldText(settings->szName, "Job " + std::to_string(id));
    SetFieldText(settings->szFirstFolder, dest);
    SetFieldText(settings->szFileName, "Docs" + std::to_string(id));
    JobSettingsList list;
    list.push_back(std::move(settings));
    EXPECT_TRUE(SaveJobSettings(list, id));
    FileItemList items;
    // The subfolder flag brings in sub/c.txt, which the expected count of 3 files relies on.
    items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, src + "/"}));
    EXPECT_TRUE(SaveFileItems(items, id));
    unsetenv("OSTRANA_HOME");
  }
};

// Inverts the first byte of `needle` in the file at `path`, in place.
void ChangeByte(const std::string& path, const std::string& needle) {
  const std::string content = ReadFile(path);
  const size_t at = content.find(needle);
  ASSERT_NE(at, std::string::npos) << path;
  // Opening for both reading and writing keeps the content; writing alone would empty the file.
  // The stream closes on return, so the byte is written before verify runs.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(at));
  file.put(static_cast<char>(~content[at]));
}

TEST(CliVerify, ASoundBackupPassesAndAChangedByteIsOneProblemLine) {
  struct Case {
    uint32_t id;
    int32_t mode;
    const char* damaged;  // the archive holding b.txt, below dest
    const char* entry;
  };
  // In mode 1 the entry carries the source folder's name; in mode 2 that folder is part of the
  // archive's path and the entry is the bare file name. Separate ids keep the two backups apart in
  // the shared destination.
  const Case cases[] = {{5, 1, "/Docs5.zip", "src/b.txt"}, {6, 2, "/Docs6/src/b_txt.zip", "b.txt"}};
  VerifyHome h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    h.AddBackupJob(c.id, c.mode);
    ASSERT_EQ(h.Cli("run " + std::to_string(c.id)).status, 0);
    const std::string index = h.dest + "/Docs" + std::to_string(c.id) + ".oix";
    const std::string archives = c.mode == 1 ? "1 archives" : "3 archives";

    Result good = h.Cli("verify " + std::to_string(c.id));
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, index + " : 3 files in " + archives + ", all sound\n");

    const std::string archive = h.dest + c.damaged;
    ChangeByte(archive, "bravo-bravo");
    Result bad = h.Cli("verify " + std::to_string(c.id));
    EXPECT_EQ(bad.status, 1);
    const std::string problem = archive + " : " + c.entry + " : ";
    // rfind with position 0 asks whether the output begins with this text. The wording of the
    // problem after it is left open.
    EXPECT_EQ(bad.out.rfind(problem, 0), 0u) << bad.out;
    // The leading line end requires the summary to start a line of its own after the problem line.
    // It still counts all 3 files, so one damaged entry does not stop the check.
    EXPECT_NE(bad.out.find("\n" + index + " : 3 files in " + archives + ", 1 problems\n"), std::string::npos)
        << bad.out;
  }
}

TEST(CliVerify, WhatCannotBeCheckedIsRefused) {
  VerifyHome h;
  h.AddBackupJob(3, 0);  // copies: no index to check against
  ASSERT_EQ(h.Cli("run 3").status, 0);
  struct Case {
    const char* arguments;
    int status;
    const char* err;
  };
  // Status 2 with the usage text answers a missing, non-numeric or surplus id; status 1 answers a
  // proper id that has no job or no index.
  const Case cases[] = {
      {"verify", 2, "Usage: ostrana-cli"},       {"verify x", 2, "Usage: ostrana-cli"},
      {"verify 3 4", 2, "Usage: ostrana-cli"},   {"verify 9", 1, "there is no job 9"},
      {"verify 3", 1, "no index file of job 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Result r = h.Cli(c.arguments);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
