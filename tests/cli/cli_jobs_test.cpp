// ostrana-cli new, show, set, duplicate, delete, export and import, run as a user runs them: each
// job type made on the command line and run, its result checked on disk with real tools, and every
// refusal checked to leave the Data folder as it was.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "schedule/next_run.h"
#include "store/database_lock.h"
#include "store/job_rules.h"
#include "store/record_file.h"
#include "store/run_state.h"
#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::HaveProgram;
using testsupport::MakeTree;
using testsupport::ReadFile;
using testsupport::ReadTree;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::Tree;
using testsupport::WriteFile;

namespace {

// Drives the built program in temporary program folders and checks it from three sides: what it
// prints, the records it leaves in the Data folder, and the files that its jobs write. CliHome
// ties this together: its constructor runs init, New makes a job and hands on the printed id, Run
// runs it, and the other helpers read the result back. Order matters for restores, which are made
// from the index that a backup writes when it runs. Refusals are checked by comparing the Data
// folder before and after the command.
const std::string kCli = OSTRANA_BIN_DIR "/ostrana-cli";

// One finished command. The status is 0 for success, 1 for a refusal, 2 for a command line not
// understood and 3 when another instance holds the program folder.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// A program folder made by init, a runtime folder of its own and room for sources and backups.
struct CliHome {
  // Must stay the first member: `home` is built from it, and members are initialized in the order
  // they are declared.
  TempDir dir;
  std::string home = dir / "home";
  // Goes into the command line unquoted, so an empty string adds nothing and a value with a space
  // would split in two.
  std::string environment;  // more for env(1), "NAME=value"

  CliHome() {
    // The .keep file is there to bring the folder into being. With XDG_RUNTIME_DIR set to it, the
    // commands stay out of the runtime folder of the user who runs the tests.
    MakeTree(dir / "runtime", {{".keep", ""}});
    // EXPECT, because the fatal ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(Cli("init").status, 0);
  }

  // `arguments` are already quoted for the shell; `cwd` is dir unless given.
  Result Cli(const std::string& arguments, const std::string& home_ = "") const {
    const std::string errFile = dir / "stderr.txt";
    // The cd makes short names such as src or 3<pw resolve inside the temporary folder.
    // Redirections in `arguments` are left to the shell, which is how a test hands over a password
    // on descriptor 3. The redirect of standard error comes last and starts the file afresh, so
    // `err` holds the output of this command alone.
    const std::string line = "cd " + ShellQuote(dir.path()) + " && env -u OSTRANA_HOME XDG_RUNTIME_DIR=" +
                             ShellQuote(dir / "runtime") + " " + environment + " " + ShellQuote(kCli) + " --home " +
                             ShellQuote(home_.empty() ? home : home_) + " " + arguments + " 2>" + ShellQuote(errFile);
    Result result;
    result.status = RunCommand(line, &result.out);
    result.err = Exists(errFile) ? ReadFile(errFile) : "";
    return result;
  }
  // A command that must work and print one id.
  uint32_t New(const std::string& arguments) const {
    const Result r = Cli(arguments);
    EXPECT_EQ(r.status, 0) << arguments << "\n" << r.err;
    // strtoul gives 0 when the output does not begin with a number, so a test goes on with id 0
    // after a failed command and its later checks fail too.
    return static_cast<uint32_t>(std::strtoul(r.out.c_str(), nullptr, 10));
  }
  // Checks the exit status alone; what the job wrote is for the caller to look at afterwards.
  void Run(uint32_t id) const {
    const Result r = Cli("run " + std::to_string(id));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  // Every file of the Data folder but its lock file, with its bytes.
  Tree Data(const std::string& home_ = "") const {
    Tree tree = ReadTree((home_.empty() ? home : home_) + "/Data");
    // The lock tells who holds the folder and nothing about jobs, so its coming or going must not
    // count as a change.
    std::erase_if(tree, [](const auto& file) { return file.first.find(".lock") != std::string::npos; });
    return tree;
  }
  // The name comes from the store's own rule, so the tests follow it if it changes.
  std::string DataFile(uint32_t id, const char* extension, const std::string& home_ = "") const {
    return (home_.empty() ? home : home_) + "/Data/" + JobFileName(id, extension);
  }
  // Reads the job list in the test process through the store, which finds the folder by
  // OSTRANA_HOME. An id that is not in the list gives a zeroed record, whose dates and name a
  // caller should not take for those of a real job.
  JobListRecord Entry(uint32_t id) const {
    JobListRecord found{};
    setenv("OSTRANA_HOME", home.c_str(), 1);
    JobList jobs;
    EXPECT_TRUE(LoadJobList(jobs));
    for (auto& e : jobs)
      if (e->nJobId == id) found = *e;
    unsetenv("OSTRANA_HOME");
    return found;
  }
  // Copies the .dbj file straight into the struct, as the file is exactly one record with nothing
  // around it.
  JobSettingsRecord Settings(uint32_t id) const {
    JobSettingsRecord record{};
    const std::string bytes = ReadFile(DataFile(id, ".dbj"));
    EXPECT_EQ(bytes.size(), sizeof record);
    // The size check above does not stop the function, so the copy is limited to what was read;
    // the rest of a short record stays zero.
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
  }
  // The value of one line of show.
  std::string Shown(uint32_t id, const std::string& field) const {
    const Result r = Cli("show " + std::to_string(id));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string prefix = "\n" + field + ":";
    // The added line feed lets the first line match like the others and keeps a field from
    // matching in the middle of a line. It also shifts positions by one, so `at` is where the
    // field name starts in r.out. With "id: 1\nname: Docs\n" and the field name, `at` is 6, the
    // value starts at 12 and its line ends at 16, which gives Docs. Of a field shown on several
    // lines, the first is returned.
    const size_t at = ("\n" + r.out).find(prefix);
    if (at == std::string::npos) return "<missing>";
    const size_t start = r.out.find_first_not_of(' ', at + field.size() + 1);
    const size_t end = r.out.find('\n', at);
    // For an empty value the search for a non-space stops at the line feed itself, so `start`
    // equals `end`.
    return start >= end ? "" : r.out.substr(start, end - start);
  }
};

const Tree kSource = {{"a.txt", "alpha\n"}, {"sub/b.txt", "beta\n"}, {"sub/deep/c.doc", "gamma\n"}, {"skip.tmp", "no\n"}};

TEST(CliNew, BackupsOfEachModeRunAndReadBack) {
  struct Case {
    const char* mode;
  };
  for (const Case c : {Case{"copy"}, Case{"zip"}, Case{"zip-per-file"}}) {
    SCOPED_TRACE(c.mode);
    CliHome s;
    MakeTree(s.dir / "src", kSource);
    // The pattern is quoted so that the program has to match it. Unquoted, the shell would replace
    // it with src/skip.tmp and the wildcard would go untested.
    const uint32_t id = s.New(std::string("new backup Docs --source src --exclude ") + ShellQuote("src/*.tmp") +
                              " --dest backups --mode " + c.mode);
    ASSERT_GT(id, 0u);
    s.Run(id);
    const std::string mode = c.mode;
    Tree expected = kSource;
    expected.erase("skip.tmp");
    if (mode == "copy") {
      Tree copied = ReadTree(s.dir / "backups");
      Tree relative;
      // Cuts each path after its src/ part, so the test does not depend on the folders the copy is
      // placed under: x/src/sub/b.txt becomes sub/b.txt. As the whole trees are compared, a file
      // too many fails as well as one too few.
      for (const auto& [path, content] : copied) relative[path.substr(path.find("src/") + 4)] = content;
      EXPECT_EQ(relative, expected);
    } else if (mode == "zip") {
      // The archive is named after the job, and its entries keep the source folder's name, as in
      // src/sub/deep/c.doc.
      const std::string archive = s.dir / "backups/Docs.zip";
      std::string out;
      ASSERT_EQ(RunCommand("unzip -tq " + ShellQuote(archive), &out), 0) << out;
      ASSERT_EQ(RunCommand("unzip -p " + ShellQuote(archive) + " src/sub/deep/c.doc", &out), 0);
      EXPECT_EQ(out, "gamma\n");
      // The pipeline's status is that of grep, which is not 0 when nothing matches. An unreadable
      // archive would look the same, but the test above has already ruled that out.
      EXPECT_NE(RunCommand("unzip -l " + ShellQuote(archive) + " | grep -q skip.tmp"), 0);
      if (HaveProgram("7z")) EXPECT_EQ(RunCommand("7z t " + ShellQuote(archive) + " >/dev/null"), 0);
      // The index lies beside the archive; a restore job is made from it.
      EXPECT_TRUE(Exists(s.dir / "backups/Docs.oix"));
    } else {
      std::string out;
      // In this mode each file gets an archive of its own in the same folder layout, with the dot
      // of its name turned into an underscore: sub/b.txt goes into sub/b_txt.zip.
      ASSERT_EQ(RunCommand("unzip -p " + ShellQuote(s.dir / "backups/Docs/src/sub/b_txt.zip"), &out), 0) << out;
      EXPECT_EQ(out, "beta\n");
      EXPECT_FALSE(Exists(s.dir / "backups/Docs/src/skip_tmp.zip"));
    }
  }
}

TEST(CliNew, ANewBackupHasTheEditorsDefaults) {
  CliHome s;
  MakeTree(s.dir / "src", kSource);
  // Gives no more than a source and a destination, so what is read below are defaults.
  const uint32_t id = s.New("new backup Docs --source src --dest out");
  const JobSettingsRecord r = s.Settings(id);
  EXPECT_EQ(r.nJobType, JOB_BACKUP);
  // 1 stands for zip: a restore made from such a backup shows its backup-mode as zip.
  EXPECT_EQ(r.nMode, 1);
  EXPECT_EQ(r.nBackupType, BACKUP_FULL);
  EXPECT_EQ(r.nCompressionLevel, 0);
  EXPECT_EQ(r.nTimeStampFormat, 0);
  // Mail on error is the one action a new job has; an equal comparison also shows that no other
  // bit is set.
  EXPECT_EQ(r.dwActions, ACT_EMAIL_ON_ERROR);
  EXPECT_EQ(r.bUseSchedule, 0);
  // The start is filled in even though the schedule is off; the list entry below still has no next
  // run.
  EXPECT_TRUE(r.dtScheduleStart.IsValid());
  // The file title is taken from the job name when none is given.
  EXPECT_EQ(FieldText(r.szFileName), "Docs");
  const JobListRecord e = s.Entry(id);
  EXPECT_EQ(e.nRecordMark, 1);
  EXPECT_FALSE(e.dtNextRun.IsValid());
  EXPECT_FALSE(e.dtLastRun.IsValid());
  // The relative source has become an absolute path with a closing slash, and its subfolders are
  // included without being asked for.
  EXPECT_EQ(s.Shown(id, "item"), "include folder+subfolders " + s.dir / "src/");

  // Fields without an option of their own are given as FIELD=VALUE.
  const uint32_t more = s.New("new backup More --source src --dest out exclude-hidden=yes erase-destination=on");
  // yes and on both switch an option on.
  EXPECT_EQ(s.Settings(more).dwOptions, JOBOPT_EXCLUDE_HIDDEN | JOBOPT_ERASE_DESTINATION);
}

TEST(CliNew, APasswordGoesToTheCredentialStoreAndProtectsTheArchive) {
  CliHome s;
  MakeTree(s.dir / "src", kSource);
  WriteFile(s.dir / "pw", "s3cret pass\n");
  // The shell opens pw as descriptor 3, so the password does not appear among the program's
  // arguments. The line feed that ends the file is not part of the password, but the space inside
  // it is.
  const uint32_t id = s.New("new backup Docs --source src --dest backups --password-fd 3 3<pw");
  EXPECT_EQ(ReadFile(s.DataFile(id, ".dbj")).find("s3cret"), std::string::npos);
  // The record keeps only the fact that there is a password, so a later run knows to fetch it.
  EXPECT_EQ(s.Settings(id).dwOptions & JOBOPT_PASSWORD, JOBOPT_PASSWORD);
  EXPECT_EQ(s.Cli("show " + std::to_string(id)).out.find("s3cret"), std::string::npos);
  EXPECT_EQ(s.Cli("export").out.find("s3cret"), std::string::npos);
  // A new job with a password encrypts with AES-256, which 7z reads and Info-ZIP's unzip does not.
  EXPECT_NE(s.Cli("show " + std::to_string(id)).out.find("zip.encryption"), std::string::npos);
  // No password is given here: the run has to get it from the credential store.
  s.Run(id);
  const std::string archive = s.dir / "backups/Docs.zip";
  std::string out;
  EXPECT_EQ(RunCommand("7z x -so -p" + ShellQuote("s3cret pass") + " " + ShellQuote(archive) + " src/a.txt 2>/dev/null",
                       &out),
            0);
  EXPECT_EQ(out, "alpha\n");
  // Without this check an archive that was not encrypted at all would pass, as 7z ignores a
  // password it does not need.
  EXPECT_NE(RunCommand("7z x -so -pwrong " + ShellQuote(archive) + " src/a.txt >/dev/null 2>&1"), 0);
  std::string listing;
  // -slt prints the technical details of each entry, the encryption method among them.
  RunCommand("7z l -slt -p" + ShellQuote("s3cret pass") + " " + ShellQuote(archive), &listing);
  EXPECT_NE(listing.find("AES-256"), std::string::npos) << listing;

  // The restore of it asks for the password and takes it the same way.
  const Result noPassword = s.Cli("new restore Back --index backups/Docs.oix --restore-to restored");
  EXPECT_EQ(noPassword.status, 1);
  EXPECT_NE(noPassword.err.find("password: Please enter a password"), std::string::npos) << noPassword.err;
  // The job is made on the second try with the same index, so it was the password alone that was
  // missing.
  const uint32_t restore = s.New("new restore Back --index backups/Docs.oix --restore-to restored --password-fd 3 3<pw");
  s.Run(restore);
  EXPECT_EQ(ReadFile(s.dir / "restored/sub/deep/c.doc"), "gamma\n");
}

TEST(CliNew, APasswordThatNoCredentialStoreTakesMakesNoJob) {
  CliHome s;
  MakeTree(s.dir / "src", kSource);
  WriteFile(s.dir / "pw", "secret\n");
  const Tree before = s.Data();
  // No socket exists at this address, so a credential store reached over the session bus cannot
  // answer.
  s.environment = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ostrana-no-bus";
  const Result r = s.Cli("new backup Docs --source src --dest out --password-fd 3 3<pw");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("The password could not be stored in the credential store: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the job was not made"), std::string::npos) << r.err;
  // The message explains the failure without repeating the password.
  EXPECT_EQ(r.err.find("secret"), std::string::npos);
  EXPECT_EQ(s.Cli("list").out, "");
  Tree after = s.Data();
  // Only the id counter moved on; no record of the job is left.
  after.erase("00000000.dbo");
  // The counter file is taken out of both trees, since an id that has been given out is not taken
  // back.
  Tree expected = before;
  expected.erase("00000000.dbo");
  EXPECT_EQ(after, expected);
}

TEST(CliNew, ARestoreTakesTheChosenItemsBelowItsFolder) {
  CliHome s;
  MakeTree(s.dir / "src", kSource);
  // The backup has to run first, because the run writes the Docs.oix that the restore is made
  // from.
  s.Run(s.New("new backup Docs --source src --dest backups"));
  const uint32_t id =
      s.New("new restore Back --index backups/Docs.oix --item src/sub --restore-to " + ShellQuote(s.dir / "out"));
  EXPECT_EQ(s.Shown(id, "backup-mode"), "zip");
  EXPECT_EQ(s.Shown(id, "overwrite"), "yes");
  s.Run(id);
  EXPECT_EQ(ReadTree(s.dir / "out"), (Tree{{"sub/b.txt", "beta\n"}, {"sub/deep/c.doc", "gamma\n"}}));

  // A relative item is made absolute before it is looked up, and the message shows it in that
  // form.
  const Result unknown = s.Cli("new restore Back --index backups/Docs.oix --item src/nothing");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("item: " + s.dir / "src/nothing is not in the index"), std::string::npos) << unknown.err;
}

TEST(CliNew, ASynchronizeInBothDirectionsBringsTheFoldersInLine) {
  CliHome s;
  MakeTree(s.dir / "one", {{"a.txt", "from one\n"}, {"sub/x", "x\n"}});
  MakeTree(s.dir / "two", {{"b.txt", "from two\n"}});
  const uint32_t id = s.New("new sync Mirror --first one --second two --direction both");
  EXPECT_EQ(s.Settings(id).nMode, 2);
  s.Run(id);
  EXPECT_EQ(ReadTree(s.dir / "one"), ReadTree(s.dir / "two"));
  // Equal folders alone could also mean that both were emptied. Three files are the two from one
  // and the one from two.
  EXPECT_EQ(ReadTree(s.dir / "one").size(), 3u);

  // One way with orphans deleted.
  MakeTree(s.dir / "three", {{"old.txt", "gone\n"}});
  // old.txt has no counterpart in one, so it must go, while the three files now in one are copied
  // over.
  s.Run(s.New("new sync Push --first one --second three --delete-orphans"));
  EXPECT_EQ(ReadTree(s.dir / "three"), ReadTree(s.dir / "one"));
}

TEST(CliNew, TheScheduleSyntaxSetsTheFieldsAndTheNextRun) {
  // What each spec must leave in the record, and how show prints it, which can be fuller than what
  // was typed.
  struct Case {
    const char* spec;
    int32_t kind;
    uint32_t mask;
    int32_t days, hours, minutes;
    const char* shown;
  };
  // A weekday is the bit of its number with Sunday as 1, so Sunday and Saturday give 2 + 128 =
  // 0x82. A day of the month is the bit of its own number, and the 31st takes the top bit of the
  // 32-bit mask. An interval without a start time is shown with @00:00, and a single run gains its
  // seconds. The once spec is quoted for the shell because of its space; its far year keeps it in
  // the future, as the test needs a valid next run.
  const Case cases[] = {
      {"daily:21:30", SCHEDULE_EVERYDAY, 0, 0, 0, 0, "daily:21:30"},
      {"weekdays:sun,sat@06:00", SCHEDULE_WEEKDAYS, 0x82, 0, 0, 0, "weekdays:sun,sat@06:00"},
      {"monthdays:1,31@02:15", SCHEDULE_MONTHDAYS, (1u << 1) | (1u << 31), 0, 0, 0, "monthdays:1,31@02:15"},
      {"every:2h30m", SCHEDULE_CUSTOM, 0, 0, 2, 30, "every:2h30m@00:00"},
      {"every:1d@06:00", SCHEDULE_CUSTOM, 0, 1, 0, 0, "every:1d@06:00"},
      {"'once:2999-01-02 03:04'", SCHEDULE_ONCE, 0, 0, 0, 0, "once:2999-01-02 03:04:00"},
  };
  CliHome s;
  MakeTree(s.dir / "one", {{"a", "a"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    const uint32_t id = s.New(std::string("new sync S --first one --second two --schedule ") + c.spec);
    const JobSettingsRecord r = s.Settings(id);
    EXPECT_EQ(r.bUseSchedule, 1);
    EXPECT_EQ(r.nScheduleKind, c.kind);
    EXPECT_EQ(r.dwDayMask, c.mask);
    EXPECT_EQ(r.nIntervalDays, c.days);
    EXPECT_EQ(r.nIntervalHours, c.hours);
    EXPECT_EQ(r.nIntervalMinutes, c.minutes);
    EXPECT_EQ(s.Shown(id, "schedule"), c.shown);
    const JobListRecord e = s.Entry(id);
    ASSERT_TRUE(e.dtNextRun.IsValid());
    // The next run is the one ComputeNextRun gives (computed again now; the test does not start
    // within a minute of a start time, which is what moves it).
    const DateTimeStamp again = ComputeNextRun(r);
    // Dates count in days, so 1e-6 is under a tenth of a second. For an interval, time passing
    // between the two computations can move the result on by a step, and 2.5 / 24 of a day is the
    // 2h30m step.
    EXPECT_NEAR(e.dtNextRun.dtDate, again.dtDate, c.kind == SCHEDULE_CUSTOM ? 1.0 / 24 * 2.5 : 1e-6);
  }
}

TEST(CliShowSet, SetChangesFieldsThatShowThenGivesBack) {
  CliHome s;
  MakeTree(s.dir / "src", kSource);
  const uint32_t id = s.New("new backup Docs --source src --dest out");
  // Mixes FIELD=VALUE words with options to show that one command takes both. --wait is accepted
  // because --after is there for it to belong to.
  const Result set = s.Cli("set " + std::to_string(id) +
                           " name=Papers mode=zip-per-file level=fast stamp=yyyy_mm_dd no-toc=yes 'title=My Papers'"
                           " mail=always --after /bin/true --wait extras.zip.threads=2");
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  const JobSettingsRecord r = s.Settings(id);
  EXPECT_EQ(FieldText(r.szName), "Papers");
  EXPECT_EQ(r.nMode, 2);
  EXPECT_EQ(r.nCompressionLevel, 2);
  EXPECT_EQ(r.nTimeStampFormat, 4);
  EXPECT_EQ(r.dwOptions, JOBOPT_NO_TOC);
  // mail=always sets two bits and clears the mail-on-error bit that a new job starts with. --after
  // and --wait add one bit each.
  EXPECT_EQ(r.dwActions, ACT_EMAIL | ACT_EMAIL_ALWAYS | ACT_RUN_AFTER | ACT_WAIT_AFTER);
  // The name is stored twice, in the settings record and in the job list, and set has to change
  // both.
  EXPECT_EQ(FieldText(s.Entry(id).szName), "Papers");
  EXPECT_EQ(s.Shown(id, "title"), "My Papers");
  EXPECT_EQ(s.Shown(id, "mail"), "always");
  EXPECT_EQ(s.Shown(id, "program-after"), "/bin/true");
  EXPECT_EQ(s.Shown(id, "extras.zip.threads"), "2");
  // Compares where the key first appears with where it appears followed by its value. In the .dbx
  // file the key stands without the extras. prefix used on the command line.
  EXPECT_EQ(ReadFile(s.DataFile(id, ".dbx")).find("zip.threads = 2"), ReadFile(s.DataFile(id, ".dbx")).find("zip.threads"));

  // Switching a schedule on moves the next run; off takes it away.
  ASSERT_EQ(s.Cli("set " + std::to_string(id) + " schedule=daily:03:00").status, 0);
  EXPECT_TRUE(s.Entry(id).dtNextRun.IsValid());
  ASSERT_EQ(s.Cli("set " + std::to_string(id) + " use-schedule=no").status, 0);
  EXPECT_FALSE(s.Entry(id).dtNextRun.IsValid());
  // Switching the schedule off takes away the next run but not the kind, so the settings are still
  // there for switching it on again.
  EXPECT_EQ(s.Settings(id).nScheduleKind, SCHEDULE_EVERYDAY);
}

TEST(CliDuplicateDelete, ACopyHasItsOwnFilesAndDeleteTakesThemAway) {
  CliHome s;
  MakeTree(s.dir / "src", kSource);
  const uint32_t id = s.New("new backup Docs --source src --dest out");
  // Puts something into the .dbx file, so that the copy has extras to take over.
  ASSERT_EQ(s.Cli("set " + std::to_string(id) + " extras.a=b").status, 0);
  const Result copy = s.Cli("duplicate " + std::to_string(id));
  ASSERT_EQ(copy.status, 0) << copy.err;
  const uint32_t copyId = static_cast<uint32_t>(std::stoul(copy.out));
  // Turning the number back into text shows that the output is the id and a line feed, with
  // nothing else around it.
  EXPECT_EQ(copy.out, std::to_string(copyId) + "\n");
  EXPECT_EQ(s.Shown(copyId, "name"), "Copy of Docs");
  // The files match byte for byte, so neither may hold anything that belongs to one job alone,
  // such as its id.
  EXPECT_EQ(ReadFile(s.DataFile(copyId, ".dbf")), ReadFile(s.DataFile(id, ".dbf")));
  EXPECT_EQ(ReadFile(s.DataFile(copyId, ".dbx")), ReadFile(s.DataFile(id, ".dbx")));

  // One command takes several ids. The copy and its original are both deleted, so files left
  // behind by either would show.
  const Result deleted = s.Cli("delete " + std::to_string(id) + " " + std::to_string(copyId));
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  for (uint32_t gone : {id, copyId})
    for (const char* extension : {".dbj", ".dbf", ".dbx"}) EXPECT_FALSE(Exists(s.DataFile(gone, extension)));
  EXPECT_EQ(s.Cli("list").out, "");
  const Result again = s.Cli("delete " + std::to_string(id));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("no job with id"), std::string::npos);
}

TEST(CliExportImport, AnImportIntoAnotherProgramFolderGivesTheSameRecords) {
  CliHome s;
  MakeTree(s.dir / "src", kSource);
  MakeTree(s.dir / "one", {{"a", "a"}});
  // Job 1 fills as many fields as it can with values other than the defaults, and its name has
  // characters of more than one byte, so anything lost on the way through JSON shows up in the
  // comparison.
  s.New("new backup 'Dóčs ünïcode' --source src --exclude src/sub/deep/ --dest out --mode zip-per-file "
        "--type incremental --level none --stamp yyyy_mm --schedule weekdays:mon,fri@21:30 --before 'echo hi' "
        "--mail on-error");
  s.New("new sync Mirror --first one --second two --delete-orphans --schedule every:1d2h3m@04:05");
  // Job 3 is run for its index, which job 4 needs in order to be made. It is not exported itself.
  s.Run(s.New("new backup Plain --source src --dest out2"));
  s.New("new restore Back --index out2/Plain.oix --item src/a.txt");
  ASSERT_EQ(s.Cli("set 2 extras.sync.mode=fast mail=never").status, 0);
  const Result exported = s.Cli("export 1 2 4");
  ASSERT_EQ(exported.status, 0) << exported.err;
  WriteFile(s.dir / "jobs.json", exported.out);

  const std::string other = s.dir / "other";
  ASSERT_EQ(s.Cli("init", other).status, 0);
  // With id 1 taken, the three jobs cannot keep their numbers and get 2, 3 and 4 instead.
  ASSERT_EQ(s.Cli("new sync Taken --first one --second two", other).status, 0);  // id 1 there is taken
  const Result imported = s.Cli("import jobs.json", other);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "2\n3\n4\n");
  // A program that an imported job would start is pointed out on standard error, under the new id,
  // while standard output carries the ids alone.
  EXPECT_NE(imported.err.find("job 2 runs before it: echo hi"), std::string::npos) << imported.err;
  // Exported id and the id it got. The 4 stays 4 because it was next in turn, not because it was
  // kept.
  const std::pair<uint32_t, uint32_t> pairs[] = {{1, 2}, {2, 3}, {4, 4}};
  for (const auto& [from, to] : pairs) {
    SCOPED_TRACE(from);
    JobSettingsRecord a = s.Settings(from);
    JobSettingsRecord b{};
    const std::string bytes = ReadFile(s.DataFile(to, ".dbj", other));
    ASSERT_EQ(bytes.size(), sizeof b);
    std::memcpy(&b, bytes.data(), sizeof b);
    EXPECT_EQ(b.nJobId, to);
    // The ids are meant to differ, so they are cleared on both sides. memcmp then covers every
    // other byte, including what lies behind the end of a text in its field.
    a.nJobId = b.nJobId = 0;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(ReadFile(s.DataFile(to, ".dbf", other)), ReadFile(s.DataFile(from, ".dbf")));
    // A job without extras must not gain an empty file through the import.
    EXPECT_EQ(Exists(s.DataFile(to, ".dbx", other)), Exists(s.DataFile(from, ".dbx")));
    if (Exists(s.DataFile(from, ".dbx")))
      EXPECT_EQ(ReadFile(s.DataFile(to, ".dbx", other)), ReadFile(s.DataFile(from, ".dbx")));
    JobListRecord ea = s.Entry(from);
    JobListRecord eb{};
    {
      // Entry reads the first program folder, so the list of the other one is loaded here.
      setenv("OSTRANA_HOME", other.c_str(), 1);
      JobList jobs;
      ASSERT_TRUE(LoadJobList(jobs));
      unsetenv("OSTRANA_HOME");
      for (auto& e : jobs)
        if (e->nJobId == to) eb = *e;
    }
    // The entry holds the next run too, so the imported job must arrive with the same one, to the
    // last bit.
    ea.nJobId = eb.nJobId = 0;
    EXPECT_EQ(std::memcmp(&ea, &eb, sizeof ea), 0);
  }

  // Kept ids: refused while taken, kept when free, and no later job is handed them.
  const std::string third = s.dir / "third";
  ASSERT_EQ(s.Cli("init", third).status, 0);
  const Result kept = s.Cli("import jobs.json --keep-ids", third);
  ASSERT_EQ(kept.status, 0) << kept.err;
  // The gap at 3 stays open, as the ids come from the file.
  EXPECT_EQ(kept.out, "1\n2\n4\n");
  const Result next = s.Cli("new sync Later --first one --second two", third);
  // The counter has moved past the highest kept id, so the next job is 5 and not 1 or 3.
  EXPECT_EQ(next.out, "5\n");
  const Tree before = s.Data(third);
  const Result taken = s.Cli("import jobs.json --keep-ids", third);
  EXPECT_EQ(taken.status, 1);
  // The first id that is taken refuses the whole file, and the comparison below shows that nothing
  // was written.
  EXPECT_NE(taken.err.find("jobs[0].id: 1 is taken by a job"), std::string::npos) << taken.err;
  EXPECT_EQ(s.Data(third), before);
  // 100000001 would share the files of job 1.
  std::string shifted = ReadFile(s.dir / "jobs.json");
  shifted.replace(shifted.find("\"id\": 1,"), 9, "\"id\": 100000001,");
  WriteFile(s.dir / "shifted.json", shifted);
  const Result sameFiles = s.Cli("import shifted.json --keep-ids", third);
  EXPECT_EQ(sameFiles.status, 1);
  // The message gives the id that was asked for, although the job in its way is number 1.
  EXPECT_NE(sameFiles.err.find("jobs[0].id: 100000001 is taken by a job"), std::string::npos) << sameFiles.err;
  EXPECT_EQ(s.Data(third), before);
}

TEST(CliRefusals, EveryRefusalNamesTheFieldAndLeavesTheDataFolderAsItWas) {
  CliHome s;
  MakeTree(s.dir / "src", kSource);
  MakeTree(s.dir / "one", {{"a", "a"}});
  WriteFile(s.dir / "afile", "not a folder");
  // The cases below use the ids 1 to 4 of these jobs, and 9 as an id that no job has. Making them
  // in another order would aim the set commands at the wrong job type.
  s.New("new backup Docs --source src --dest out");  // 1
  // This one is run because the restore job and several cases need its index in out2.
  s.Run(s.New("new backup Plain --source src --dest out2"));  // 2
  s.New("new restore Back --index out2/Plain.oix");  // 3
  s.New("new sync Mirror --first one --second two");  // 4
  // The mistake is the second comma. On the third line two spaces, the brace, "type", the colon, a
  // space and "sync" fill columns 1 to 17, the first comma is 18 and the second 19, which is the
  // position the message must give.
  WriteFile(s.dir / "broken.json", "{\"ostrana-jobs\": 1,\n \"jobs\": [\n  {\"type\": \"sync\",, }]}\n");
  WriteFile(s.dir / "unknown.json", "{\"ostrana-jobs\": 1, \"jobs\": [{\"type\": \"sync\", \"name\": \"X\", "
                                    "\"first\": \"/a\", \"second\": \"/b\", \"colour\": \"red\"}]}");
  WriteFile(s.dir / "kind.json", "{\"ostrana-jobs\": 1, \"jobs\": [{\"type\": \"sync\", \"name\": [1], "
                                 "\"first\": \"/a\", \"second\": \"/b\"}]}");
  WriteFile(s.dir / "number.json", "{\"ostrana-jobs\": 1, \"jobs\": [{\"type\": \"sync\", \"name\": \"X\", "
                                   "\"first\": \"/a\", \"second\": 7}]}");
  // The first job is fine and the second names one folder twice, as /a and /a/. The good one must
  // not be made either, so an import is all or nothing.
  WriteFile(s.dir / "half.json", "{\"ostrana-jobs\": 1, \"jobs\": [{\"type\": \"sync\", \"name\": \"Good\", "
                                 "\"first\": \"/a\", \"second\": \"/b\"}, {\"type\": \"sync\", \"name\": \"Bad\", "
                                 "\"first\": \"/a\", \"second\": \"/a/\"}]}");
  // An index whose file path is relative, which a restore to another folder has to refuse.
  WriteFile(s.dir / "rel.oix", "1|1|1|01/01/2026 01:00 AM|0\nrel/a.txt|a.txt\n");
  // Exactly 20 bytes, one over the limit of 19.
  WriteFile(s.dir / "pw", "twenty-characters-pw\n");
  // Short enough to be accepted, so the case that uses it can fail on the copy mode alone.
  WriteFile(s.dir / "short", "short\n");
  std::string sixtyBytes;
  // One byte over the limit of 59, though far below it in characters, which shows that bytes are
  // what counts.
  for (int i = 0; i < 30; ++i) sixtyBytes += "\xc3\xa9";  // "é" thirty times: 30 characters, 60 bytes
  // `message` is a part of standard error, not the whole of it.
  struct Case {
    std::string arguments;
    int status;
    std::string message;
  };
  // Most messages begin with the field at fault, or with file, job index and field for an import.
  // Paths appear in absolute form even when they were typed relative. A closing slash does not
  // make another folder: src and src/ are the same source, one and one/ the same place to
  // synchronize.
  const Case cases[] = {
      {"new backup " + ShellQuote(sixtyBytes) + " --source src --dest out", 1, "name: The Job Name is too long: at most 59 bytes (UTF-8), not 60"},
      {"new backup '  ' --source src --dest out", 1, "name: Please enter a Job Name"},
      {"new backup Docs --dest out", 1, "source: Please select your Files or Folders"},
      {"new backup Docs --source src", 1, "destination: Please enter the Folder Location"},
      {"new backup Docs --source src --source src/", 1, "source: " + s.dir / "src/ is already in the list"},
      {"new backup Docs --source nothing --dest out", 1, "source: " + s.dir / "nothing does not exist"},
      {"new backup Docs --source src --dest src", 1, "destination: " + std::string(RULE_DESTINATION_INCLUDED)},
      {"new backup Docs --source src --dest afile", 1, "destination: The Folder Location names a file, not a folder."},
      {"new backup Docs --source src --dest out --mode fast", 1, "mode: must be one of copy, zip, zip-per-file"},
      {"new backup Docs --source src --dest out --level 4", 1, "level: must be one of high, normal, fast, none"},
      {"new backup Docs --source src --dest out --title ' '", 1, "title: Please enter a File Title"},
      {"new backup Docs --source src --dest out --mode copy --password-fd 3 3<short", 1,
       "password-protect: " + std::string(RULE_PROTECTION_NEEDS_ZIP)},
      {"new backup Docs --source src --dest out --password-fd 3 3<pw", 1, "password: The password is too long: at most 19 bytes (UTF-8), not 20"},
      {"new backup Docs --source src --dest out --first one", 1, "first: no such field of backup jobs"},
      {"new sync S --first one --second one/", 1, "first: The First and Second Folder Location cannot be the same."},
      {"new sync S --first one", 1, "second: Please enter the Second Folder Location"},
      {"new sync S --first one --second two --direction both --delete-orphans", 1,
       "delete-orphans: deleting orphans cannot be chosen when both folders are synchronized"},
      {"new sync S --first one --second two --source src", 1, "source: is not a setting of sync jobs"},
      {"new restore R --index nothing.oix", 1, "index: cannot read " + s.dir / "nothing.oix"},
      {"new restore R --index afile", 1, "index: " + s.dir / "afile is not a backup index"},
      {"new restore R --index rel.oix --restore-to out", 1, "restore-to: the restore path rel/a.txt is not absolute"},
      {"new restore R --index out2/Plain.oix --restore-to afile", 1, "restore-to: names a file, not a folder"},
      {"new sync S --first one --second two --schedule weekly:mon", 1, "schedule: unknown kind weekly"},
      {"new sync S --first one --second two --schedule weekdays:mon,xyz@10:00", 1, "schedule: days are sun"},
      {"new sync S --first one --second two --schedule every:0m", 1, "schedule: every needs an interval"},
      {"new sync S --first one --second two --schedule daily:25:00", 1, "schedule: daily needs a time"},
      {"set 4 interval-hours=1000", 1, "interval-hours: must be 0 to 999, not 1000"},
      {"set 4 schedule-start=2026-02-30T10:00", 1, "schedule-start: must be a date and time"},
      {"set 4 colour=red", 1, "colour: no such field of sync jobs"},
      {"set 4 type=backup", 1, "type: cannot be changed"},
      {"set 4 last-run=2020-01-01T00:00", 1, "last-run: cannot be changed"},
      {"set 3 --index out2/Plain.oix", 1, "index: the index file of a restore job cannot be changed"},
      {"set 1 destination=", 1, "destination: Please enter the Folder Location"},
      {"set 1 use-schedule=maybe", 1, "use-schedule: must be yes or no"},
      {"set 1 extras.Bad=1", 1, "extras.Bad: not a key"},
      {"set 9 name=X", 1, "no job with id 9"},
      {"import broken.json", 1, "broken.json: line 3, column 19: not JSON"},
      {"import unknown.json", 1, "unknown.json: jobs[0].colour: no such field of sync jobs"},
      {"import kind.json", 1, "kind.json: jobs[0].name: has a value of the wrong kind"},
      {"import number.json", 1, "number.json: jobs[0].second: has a value of the wrong kind"},
      {"import half.json", 1, "half.json: jobs[1].first: The First and Second Folder Location cannot be the same."},
      {"delete 9", 1, "no job with id 9"},
      // The command line itself not understood.
      {"new", 2, "new needs a job type"},
      {"new backups Docs", 2, "new needs a job type"},
      {"new backup Docs --bogus", 2, "unknown option --bogus"},
      {"new backup Docs --dest", 2, "--dest needs a value"},
      {"new backup Docs --wait", 2, "--wait goes with --before or --after"},
      {"set 1", 2, "set needs FIELD=VALUE"},
      {"set x name=y", 2, "set needs the id of a job"},
      {"show", 2, "show needs the id"},
      {"delete one", 2, "one: not a job id"},
      {"import", 2, "import needs a file"},
  };
  // Taken once, before the first case, so a change made by one refused command would show in that
  // case and in those after it.
  const Tree before = s.Data();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = s.Cli(c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Scripts read ids from standard output, so a refusal must leave it empty.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(s.Data(), before);
  }
}

// What the commands that change jobs say while another instance holds the program folder.
const char kJobsHeld[] =
    "Ostrana is already running\n"
    "ostrana-cli: the jobs cannot be changed while Ostrana runs on this program folder: the desktop program (or "
    "another ostrana-cli run) keeps the job list in memory and would write over the change. Change the jobs in the "
    "desktop program, or try again once it has been closed.\n";

TEST(CliRefusals, CommandsThatChangeJobsWaitForNoOtherInstance) {
  CliHome s;
  MakeTree(s.dir / "one", {{"a", "a"}});
  s.New("new sync Mirror --first one --second two");
  CDatabaseLock other;
  // The test process holds the lock itself and so plays the other instance while the commands run.
  ASSERT_EQ(other.Acquire(s.home + "/Data/"), CDatabaseLock::Result::Held);
  const Tree before = s.Data();
  for (const char* arguments : {"new sync S --first one --second two", "set 1 name=X", "duplicate 1", "delete 1"}) {
    SCOPED_TRACE(arguments);
    const Result r = s.Cli(arguments);
    EXPECT_EQ(r.status, 3);
    // The whole text is compared, so any further output on standard error would fail the test.
    EXPECT_EQ(r.err, kJobsHeld);
  }
  // Compared once after all four commands, since none of them may have changed anything.
  EXPECT_EQ(s.Data(), before);
  // Reading needs no lock.
  EXPECT_EQ(s.Cli("show 1").status, 0);
  // Reading commands work beside a running instance because they do not write the job list back.
  EXPECT_EQ(s.Cli("export").status, 0);
}

TEST(CliHelp, EachCommandHasItsHelpAndTheProgramItsVersion) {
  CliHome s;
  for (const char* command : {"new", "set", "show", "delete", "duplicate", "export", "import"}) {
    SCOPED_TRACE(command);
    const Result r = s.Cli(std::string(command) + " --help");
    EXPECT_EQ(r.status, 0);
    // Searching backwards from position 0 can match only at the start, so the help must open with
    // this line.
    EXPECT_EQ(r.out.rfind(std::string("Usage: ostrana-cli [--home DIR] ") + command, 0), 0u) << r.out;
  }
  // The schedule syntax has to be explained where a user looks for it, in the help of the command
  // that takes it.
  EXPECT_NE(s.Cli("new --help").out.find("weekdays:DAYS@HH:MM"), std::string::npos);
  const Result version = s.Cli("--version");
  EXPECT_EQ(version.status, 0);
  // Only the program's name is checked, so the test does not need changing with each version.
  EXPECT_EQ(version.out.rfind("ostrana-cli ", 0), 0u);
}

}  // namespace
