// The editor's pages and ostrana-cli refuse the same bad values with the same words, because both
// call the rules of store/job_rules.h: each row feeds one value to the rule, to the built
// ostrana-cli (new, as a user types it) and to the page's edit through the sheet, and expects the
// same message from all three.
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>
#include <functional>

#include "editor/sheet_driver.h"
#include "store/job_rules.h"
#include "support/test_tree.h"

using testsupport::ShellQuote;

namespace {

// The folder is a macro joined to the name at compile time, so the test runs the program from the
// build tree and needs it built first.
const std::string kCli = OSTRANA_BIN_DIR "/ostrana-cli";

// `times` counts pieces, not bytes: a two-byte letter repeated 30 times gives 60 bytes.
std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The same flags that the test gives to the sheet's AddItem, so the rule and the page judge a
// destination against equal sources.
FileItemList OneFolder(const std::string& path) {
  FileItemList items;
  items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, path}));
  return items;
}

}  // namespace

// The tests share one temporary folder and one program home, set up once in initTestCase. Commands
// that are refused must leave nothing behind, because later rows use the same job names again.
class JobRulesAgreementTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testsupport::TempDir> m_dir;
  // Passed with --home on every run, so the jobs of the person running the tests are not touched.
  std::string m_home;

  std::string At(const std::string& relative) const { return *m_dir / relative; }

  // Runs ostrana-cli on the test's program folder; its standard error in `err`.
  int Cli(const std::string& arguments, std::string& err) const {
    // One file serves all runs: the shell empties it at each start, so it holds the last run's
    // errors only.
    const std::string errFile = At("stderr.txt");
    // The cd lets arguments name files relative to the test folder, such as "src". `arguments`
    // goes to the shell as it is, so that quotes like '' and redirections like 3<blanks work; a
    // caller must therefore quote any path it puts in. OSTRANA_HOME is removed so that --home
    // alone decides.
    const std::string line = "cd " + ShellQuote(m_dir->path()) + " && env -u OSTRANA_HOME XDG_RUNTIME_DIR=" +
                             ShellQuote(At("runtime")) + " " + ShellQuote(kCli) + " --home " + ShellQuote(m_home) +
                             " " + arguments + " 2>" + ShellQuote(errFile);
    const int status = testsupport::RunCommand(line);
    // If the cd fails, the program never starts and the file may not exist; the text is then
    // empty.
    err = testsupport::Exists(errFile) ? testsupport::ReadFile(errFile) : "";
    return status;
  }

 private slots:
  // Runs once, before the tests, and not before each of them: "init" makes the home that the later
  // commands work on.
  void initTestCase() {
    m_dir = std::make_unique<testsupport::TempDir>();
    m_home = At("home");
    // Fixtures for the refusals: "afile" stands where a folder is wanted, "blanks" is a password
    // of three blanks, and "wide" is one of ten two-byte letters, 20 bytes against a limit of 19.
    // The .keep files are there to make their folders.
    testsupport::MakeTree(m_dir->path(), {{"runtime/.keep", ""}, {"src/a.txt", "a"}, {"one/.keep", ""},
                                          {"afile", "x"}, {"blanks", "   \n"}, {"wide", Repeat("\xc3\xa9", 10) + "\n"}});
    // The restore rows name this index, so that the password is what they are refused for and not
    // a lacking index.
    testsupport::WriteFile(At("Docs.oix"), "1|1|1|01/01/2026 01:00 AM|128\n" + At("src/a.txt") + "|a.txt\n");
    std::string err;
    QCOMPARE(Cli("init", err), 0);
  }

  void TheRulesTheRunnerAndThePagesRefuseAlike() {
    const std::string src = At("src");
    const std::string backup = "new backup Docs --source src --dest out ";
    const std::string sync = "new sync S --first one ";
    const std::string wideName = Repeat("\xc3\xa9", 30);  // 30 characters, 60 bytes
    const std::string longFolder = "/d" + Repeat("\xc3\xa9", 129);  // 131 characters fit the edit; 260 bytes
    // 5 bytes of "/bin/" and 255 more make 260, one over the limit of 259.
    const std::string longProgram = "/bin/" + std::string(255, 'x');
    const std::string tooLong = " is too long: at most ";
    // One bad value and the three ways to it: the rule to call, the command line to run, and the
    // page and edit to type into. `message` is the single text that all three must give.
    struct Row {
      const char* what;
      int type;
      QString page;         // the page's caption
      const char* edit;     // the edit the value is typed into
      std::string value;
      const char* secondEdit;  // the other folder of a synchronize, or nullptr
      std::string second;
      std::string cli;       // the arguments of ostrana-cli
      std::string cliField;  // the name ostrana-cli gives the field
      // Takes the whole row, so that rules with different arguments fit one signature; a lambda
      // picks the value, or both folders, from it.
      std::function<JobRuleProblem(const Row&)> rule;
      std::string message;
    };
    const auto name = [](const Row& r) { return CheckJobName(r.value); };
    const auto destination = [src](const Row& r) { return CheckBackupDestination(r.value, OneFolder(src + "/")); };
    const auto title = [](const Row& r) { return CheckFileTitle(1, r.value); };
    // The order counts: the file check runs only when the pair itself is accepted. An empty second
    // folder thus gets RULE_ENTER_SECOND, and "one" against "one/" is found to be the same folder
    // despite the slash.
    const auto folders = [](const Row& r) {
      JobRuleProblem problem = CheckSyncFolders(r.value, r.second);
      if (!problem.Refused()) problem = CheckLocationIsFolder(JobField::SecondFolder, r.second);
      return problem;
    };
    const auto password = [](const Row& r) { return CheckJobPassword(JOB_RESTORE, r.value); };
    // The length rows lie one byte past their limits: 60 for 59, 260 for 259 and 20 for 19. A
    // limit that moves by one shows up here.
    const Row rows[] = {
        {"blank name", JOB_BACKUP, "Job Name", "jobName", "   ", nullptr, "",
         "new backup '   ' --source src --dest out", "name", name, RULE_ENTER_NAME},
        {"name of 60 bytes", JOB_BACKUP, "Job Name", "jobName", wideName, nullptr, "",
         "new backup " + wideName + " --source src --dest out", "name", name,
         "The Job Name" + tooLong + "59 bytes (UTF-8), not 60"},
        {"no destination", JOB_BACKUP, "Location", "destinationFolder", "", nullptr, "",
         "new backup Docs --source src --dest ''", "destination", destination, RULE_ENTER_FOLDER},
        {"destination is the source", JOB_BACKUP, "Location", "destinationFolder", src, nullptr, "",
         "new backup Docs --source src --dest " + ShellQuote(src), "destination", destination,
         RULE_DESTINATION_INCLUDED},
        {"destination of 260 bytes", JOB_BACKUP, "Location", "destinationFolder", longFolder, nullptr, "",
         "new backup Docs --source src --dest " + longFolder, "destination", destination,
         "The Folder Location" + tooLong + "259 bytes (UTF-8), not 260"},
        {"destination is a file", JOB_BACKUP, "Location", "destinationFolder", At("afile"), nullptr, "",
         "new backup Docs --source src --dest afile", "destination",
         [](const Row& r) { return CheckLocationIsFolder(JobField::Destination, r.value); },
         "The Folder Location names a file, not a folder."},
        {"blank title of one archive", JOB_BACKUP, "Settings", "title", " ", nullptr, "", backup + "--title ' '",
         "title", title, RULE_ENTER_TITLE},
        {"title of 60 bytes", JOB_BACKUP, "Settings", "title", wideName, nullptr, "", backup + "--title " + wideName,
         "title", title, "The File Title" + tooLong + "59 bytes (UTF-8), not 60"},
        {"program of 260 bytes", JOB_BACKUP, "Run Task", "runBeforeProgram", longProgram, nullptr, "",
         backup + "--before " + longProgram, "program-before",
         [](const Row& r) { return CheckProgramLines(r.value, ""); },
         "The program to run before the job" + tooLong + "259 bytes (UTF-8), not 260"},
        {"same folders", JOB_SYNCHRONIZE, "Location", "firstFolder", At("one"), "secondFolder", At("one/"),
         sync + "--second one/", "first", folders, RULE_FOLDERS_SAME},
        {"no second folder", JOB_SYNCHRONIZE, "Location", "firstFolder", At("one"), "secondFolder", "",
         sync + "--second ''", "second", folders, RULE_ENTER_SECOND},
        {"second folder is a file", JOB_SYNCHRONIZE, "Location", "firstFolder", At("one"), "secondFolder",
         At("afile"), sync + "--second afile", "second", folders,
         "The Second Folder Location names a file, not a folder."},
        {"restore password of blanks", JOB_RESTORE, "Settings", "password", "   ", nullptr, "",
         "new restore R --index Docs.oix --password-fd 3 3<blanks", "password", password, RULE_ENTER_PASSWORD},
        {"restore password of 20 bytes", JOB_RESTORE, "Settings", "password", Repeat("\xc3\xa9", 10), nullptr, "",
         "new restore R --index Docs.oix --password-fd 3 3<wide", "password", password,
         "The password" + tooLong + "19 bytes (UTF-8), not 20"},
    };
    for (const Row& row : rows) {
      // A failed check reports the same source line for every row, so the name printed here tells
      // which row it was.
      qInfo("%s", row.what);
      // The rule.
      QCOMPARE(QString::fromStdString(row.rule(row).rule), QString::fromStdString(row.message));

      // ostrana-cli: refused with the field's name and the same words, and nothing made.
      std::string err;
      QCOMPARE(Cli(row.cli, err), 1);
      // Searched for within the output, which may hold other lines. The newline at the end makes
      // sure that the message stops where the rule's does.
      const std::string expected = "ostrana-cli: " + row.cliField + ": " + row.message + "\n";
      QVERIFY2(err.find(expected) != std::string::npos, (err + "expected: " + expected).c_str());

      // The page, left with Next (or Finish on the last page).
      SheetDriver job(row.type);
      // The source folder of the command line, with the slash that marks the rule's folder too;
      // the row whose destination is the source depends on it.
      job.AddItem(ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, src + "/");
      // Without the password option the restore page keeps its password edit disabled and accepts
      // an empty one.
      if (row.type == JOB_RESTORE) job.settings->dwOptions = JOBOPT_OVERWRITE | JOBOPT_PASSWORD;
      CJobSheet& sheet = job.Open();
      const int target = job.PageIndex(row.page);
      QVERIFY(target >= 0);
      if (target != sheet.CurrentPage()) QVERIFY(job.GoToPage(row.page));
      // Kept for the last check: a refused page must still be the current one after the click.
      const int page = sheet.CurrentPage();
      // A checkable group box disables what is inside it until it is ticked, so a user has to tick
      // it before typing a program.
      if (QGroupBox* frame = job.Find<QGroupBox>("runBefore"); frame && row.page == QStringLiteral("Run Task"))
        frame->setChecked(true);
      auto* edit = job.Find<QLineEdit>(row.edit);
      QVERIFY(edit);
      // A QLineEdit limits characters and not bytes, so the 30 letters of the wide name go in
      // uncut and reach the rule as 60 bytes.
      edit->setText(QString::fromStdString(row.value));
      if (row.secondEdit) job.Find<QLineEdit>(row.secondEdit)->setText(QString::fromStdString(row.second));
      // The last page shows Finish in place of Next; either one makes the page check its values.
      QPushButton* leave = sheet.NextButton()->isVisible() ? sheet.NextButton() : sheet.FinishButton();
      leave->setFocus();
      QTest::mouseClick(leave, Qt::LeftButton);
      // Compares the whole list, so a second message for the same fault fails as well.
      QCOMPARE(job.prompter.texts, QStringList{QString::fromStdString(row.message)});
      QCOMPARE(sheet.CurrentPage(), page);
    }
  }

  // The schedule's interval: the page's edits cannot leave the range that the rule and
  // ostrana-cli refuse outside of.
  void TheIntervalLimitIsOneForAll() {
    auto settings = NewZeroRecord<JobSettingsRecord>();
    // A valid start leaves the interval as the one thing wrong, which the count of problems below
    // relies on.
    settings->dtScheduleStart = DateTimeStamp::FromParts(LocalDateTime{2026, 12, 19, 9, 30, 0, 0});
    settings->nIntervalHours = kIntervalMax + 1;
    JobRuleProblems problems;
    // Returns false and adds the problem to the list, where the message is read from.
    QVERIFY(!CheckSchedule(*settings, problems));
    QCOMPARE(problems.size(), size_t(1));
    const std::string message = "must be 0 to 999, not 1000";
    QCOMPARE(problems[0].rule, message);

    std::string err;
    QCOMPARE(Cli("new sync S --first one --second src interval-hours=1000", err), 1);
    QVERIFY2(err.find("ostrana-cli: interval-hours: " + message + "\n") != std::string::npos, err.c_str());
    // 999 is the highest value accepted. The job name is free although it was given before, as the
    // refused commands made no job.
    QCOMPARE(Cli("new sync S --first one --second src interval-hours=999", err), 0);

    SheetDriver job(JOB_SYNCHRONIZE);
    job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Schedule")));
    for (const char* name : {"intervalDays", "intervalHours", "intervalMinutes"}) {
      auto* edit = job.Find<QSpinBox>(name);
      QVERIFY(edit);
      // The spin boxes take their range from the rule's own constants, 0 and 999, so 1000 cannot
      // be entered on the page at all.
      QCOMPARE(edit->minimum(), kIntervalMin);
      QCOMPARE(edit->maximum(), kIntervalMax);
    }
  }
};

QTEST_MAIN(JobRulesAgreementTest)
#include "job_rules_agreement_test.moc"
