/*
 * Drives the "Run Task" page inside a whole job sheet with simulated clicks and keys, then checks
 * what reaches the job's settings record. A test prepares the options and settings of its own
 * SheetDriver first, then calls Open and GoToPage, because the page is expected to show the values
 * prepared before it opened. Controls are looked up by object name, and messages and browse
 * dialogs go through the driver's prompter, which hands out prepared answers. Choices count as
 * stored only after Finish or accept, so results are read from dwActions and the two program
 * fields.
 */
#include <QCheckBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

#include "editor/sheet_driver.h"

namespace {

// Aims 6 pixels from the left edge, where the indicator sits. A layout can stretch a button far
// beyond its text, so a click at the default centre could miss the part that reacts.
void ClickIndicator(QAbstractButton* button) {
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Clicks the check box over a frame's caption.
void ClickFrameBox(QGroupBox* frame) {
  // The caption row is one font line high, so y is half a line plus 1: with a 16 pixel font, y =
  // 9. The default centre would land among the controls inside the frame.
  QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(12, QFontMetrics(frame->font()).height() / 2 + 1));
}

}  // namespace

class JobActionPageTest : public QObject {
  Q_OBJECT

 private slots:
  // The wizard's last page shows Finish in place of Next. A new job has its three frames off, yet
  // the radio pair inside the mail frame already has a choice.
  void ANewJobNotifiesOnErrorsAndRunsNoProgram() {
    SheetDriver job(JOB_BACKUP);
    CJobSheet& sheet = job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Run Task")));
    QCOMPARE(sheet.CurrentPage(), sheet.PageCount() - 1);  // the last page of every wizard
    QVERIFY(sheet.BackButton()->isEnabled());
    QVERIFY(sheet.FinishButton()->isVisible());
    QVERIFY(!sheet.NextButton()->isVisible());
    // The frame's name is the failure message, so a failure in the loop shows which frame caused
    // it.
    for (const char* frame : {"runBefore", "runAfter", "emailNotification"}) {
      auto* box = job.Find<QGroupBox>(frame);
      QVERIFY2(box->isCheckable() && !box->isChecked(), frame);
    }
    QCOMPARE(job.Find<QGroupBox>("runBefore")->title(), QStringLiteral("Run program before job is run"));
    QCOMPARE(job.Find<QGroupBox>("runAfter")->title(), QStringLiteral("Run program after job is run"));
    QCOMPARE(job.Find<QGroupBox>("emailNotification")->title(), QStringLiteral("Email notification"));
    QCOMPARE(job.Find<QCheckBox>("runBeforeWait")->text(), QStringLiteral("Wait until program completes before proceeding"));
    QVERIFY(!job.Find<QLineEdit>("runBeforeProgram")->isEnabled());  // inside a frame that is off
    QVERIFY(job.Find<QRadioButton>("emailOnError")->isChecked());
    QVERIFY(!job.Find<QRadioButton>("emailAlways")->isChecked());
    QVERIFY(job.Find<QLineEdit>("runAfterProgram")->completer());
  }

  // Fills the page, leaves it with Back, returns and finishes. The record must be untouched after
  // Back and complete after Finish.
  void StoresEveryChoiceOnFinishOnly() {
    SheetDriver job(JOB_SYNCHRONIZE);
    CJobSheet& sheet = job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Run Task")));
    const int page = sheet.CurrentPage();
    // The frame has to be switched on first: the edit and check box inside it are disabled until
    // then and would ignore the input that follows.
    ClickFrameBox(job.Find<QGroupBox>("runBefore"));
    QVERIFY(job.Find<QGroupBox>("runBefore")->isChecked());
    QVERIFY(job.Find<QLineEdit>("runBeforeProgram")->isEnabled());
    QTest::keyClicks(job.Find<QLineEdit>("runBeforeProgram"), QStringLiteral("/usr/bin/mount /mnt/backup"));
    ClickIndicator(job.Find<QCheckBox>("runBeforeWait"));
    ClickFrameBox(job.Find<QGroupBox>("runAfter"));
    QTest::keyClicks(job.Find<QLineEdit>("runAfterProgram"), QStringLiteral("/usr/bin/umount /mnt/backup"));
    ClickFrameBox(job.Find<QGroupBox>("emailNotification"));
    ClickIndicator(job.Find<QRadioButton>("emailAlways"));

    // Back keeps the controls as they are without storing.
    QTest::mouseClick(sheet.BackButton(), Qt::LeftButton);
    QCOMPARE(sheet.CurrentPage(), page - 1);
    // This is the value of a new job: the choice "on error" is set while ACT_EMAIL itself is not,
    // which is why the mail frame starts unchecked.
    QCOMPARE(job.settings->dwActions, ACT_EMAIL_ON_ERROR);
    QVERIFY(FieldText(job.settings->szProgramBefore).empty());
    QVERIFY(sheet.GoTo(page));
    QCOMPARE(job.Find<QLineEdit>("runBeforeProgram")->text(), QStringLiteral("/usr/bin/mount /mnt/backup"));

    QTest::mouseClick(sheet.FinishButton(), Qt::LeftButton);
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    // ACT_WAIT_AFTER is missing because its box was not clicked, and ACT_EMAIL_ALWAYS has replaced
    // ACT_EMAIL_ON_ERROR because the two radio buttons exclude each other.
    QCOMPARE(job.settings->dwActions, ACT_RUN_BEFORE | ACT_WAIT_BEFORE | ACT_RUN_AFTER | ACT_EMAIL | ACT_EMAIL_ALWAYS);
    QCOMPARE(FieldString(FieldText(job.settings->szProgramBefore)), QStringLiteral("/usr/bin/mount /mnt/backup"));
    QCOMPARE(FieldString(FieldText(job.settings->szProgramAfter)), QStringLiteral("/usr/bin/umount /mnt/backup"));
  }

  void WithoutAMailServerTheNoticeIsGreyedAndKeptAsStored() {
    SheetDriver job(JOB_BACKUP);
    job.options.front()->dwMailFlags = MAIL_LOGIN_NONE;
    job.settings->nJobId = 6;
    job.settings->dwActions = ACT_EMAIL | ACT_EMAIL_ALWAYS | ACT_RUN_AFTER | ACT_WAIT_AFTER;
    SetFieldText(job.settings->szProgramAfter, "/home/anna/bin/notify");
    CJobSheet& sheet = job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Run Task")));
    auto* email = job.Find<QGroupBox>("emailNotification");
    QCOMPARE(email->title(), QStringLiteral("Configure your mail server settting from the Preference section"));
    QVERIFY(!email->isEnabled());
    // The stored flags still show in the greyed frame. Storing therefore gives the same four flags
    // back instead of dropping the mail ones.
    QVERIFY(email->isChecked());
    QVERIFY(!job.Find<QRadioButton>("emailAlways")->isEnabled());
    QVERIFY(!job.Find<QRadioButton>("emailOnError")->isEnabled());
    QVERIFY(job.Find<QRadioButton>("emailAlways")->isChecked());
    ClickFrameBox(email);  // a greyed box does not change
    QVERIFY(email->isChecked());
    QVERIFY(job.Find<QGroupBox>("runAfter")->isChecked());
    QVERIFY(job.Find<QCheckBox>("runAfterWait")->isChecked());
    QCOMPARE(job.Find<QLineEdit>("runAfterProgram")->text(), QStringLiteral("/home/anna/bin/notify"));
    sheet.accept();
    QCOMPARE(job.settings->dwActions, ACT_EMAIL | ACT_EMAIL_ALWAYS | ACT_RUN_AFTER | ACT_WAIT_AFTER);
  }

  void BrowsingPicksAProgramThatRunsWithBlanksInItsName() {
    SheetDriver job(JOB_BACKUP);
    // Switches the frame on through the record, so the browse button is enabled without a click on
    // the caption.
    job.settings->dwActions = ACT_RUN_BEFORE;
    SetFieldText(job.settings->szProgramBefore, "/home/anna/bin");
    job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Run Task")));
    auto* edit = job.Find<QLineEdit>("runBeforeProgram");
    // One answer per dialog, in this order; the empty string stands for a cancelled dialog.
    job.prompter.paths = {QStringLiteral("/home/anna/My Scripts/before.sh"), QString(), QStringLiteral("/usr/bin/true")};
    auto* browse = job.Find<QPushButton>("runBeforeBrowse");
    QTest::mouseClick(browse, Qt::LeftButton);
    // The quotes keep a path with blanks together as one word of the program line. The path
    // without blanks further down is entered bare.
    QCOMPARE(edit->text(), QStringLiteral("'/home/anna/My Scripts/before.sh'"));
    QTest::mouseClick(browse, Qt::LeftButton);  // cancelled: the text stays
    QCOMPARE(edit->text(), QStringLiteral("'/home/anna/My Scripts/before.sh'"));
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(edit->text(), QStringLiteral("/usr/bin/true"));
    QCOMPARE(job.prompter.dialogTitles, (QStringList{QStringLiteral("Select "), QStringLiteral("Select "), QStringLiteral("Select ")}));
    QCOMPARE(job.prompter.folders[0], QStringLiteral("/home/anna/bin"));  // from the edit's text
    QVERIFY(!job.Find<QPushButton>("runAfterBrowse")->isEnabled());       // inside a frame that is off
  }

  void AProgramLineLongerThanItsFieldIsRefused() {
    SheetDriver job(JOB_BACKUP);
    CJobSheet& sheet = job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Run Task")));
    ClickFrameBox(job.Find<QGroupBox>("runAfter"));
    auto* edit = job.Find<QLineEdit>("runAfterProgram");
    // The start is 14 bytes and each added character takes 2 in UTF-8, so the loop ends at 14 +
    // 123 * 2 = 260 bytes, the shortest length it can reach above the limit. That is only 137
    // characters, so a check that counted characters would let it pass.
    QString wide = QStringLiteral("/usr/bin/echo ");
    while (wide.toUtf8().size() <= 259) wide += QChar(0x00E9);
    edit->setText(wide);
    // Takes the focus off the edit, so that finding it there again proves the refusal moved it
    // back.
    sheet.FinishButton()->setFocus();
    QTest::mouseClick(sheet.FinishButton(), Qt::LeftButton);
    QCOMPARE(job.prompter.texts,
             QStringList{QStringLiteral("The program to run after the job is too long: at most 259 bytes (UTF-8), not 260")});
    QCOMPARE(sheet.result(), 0);
    QTRY_VERIFY(edit->hasFocus());
    // A refused line is not stored in shortened form either.
    QVERIFY(FieldText(job.settings->szProgramAfter).empty());
    edit->setText(QStringLiteral("/usr/bin/echo done"));
    QTest::mouseClick(sheet.FinishButton(), Qt::LeftButton);
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    QCOMPARE(FieldString(FieldText(job.settings->szProgramAfter)), QStringLiteral("/usr/bin/echo done"));
  }

  // Pictures of the page for a person to look at: OSTRANA_SCREENSHOT_DIR=<folder>.
  void SavesScreenshotsWhenAsked() {
    const QString folder = qEnvironmentVariable("OSTRANA_SCREENSHOT_DIR");
    // An unset variable and an empty one both read as an empty string, so both skip the test.
    if (folder.isEmpty()) QSKIP("OSTRANA_SCREENSHOT_DIR is not set");
    for (const bool mail : {true, false}) {
      SheetDriver job(JOB_BACKUP);
      if (!mail) job.options.front()->dwMailFlags = 0;
      job.settings->dwActions = ACT_RUN_BEFORE | ACT_WAIT_BEFORE | ACT_EMAIL | ACT_EMAIL_ON_ERROR;
      SetFieldText(job.settings->szProgramBefore, "/usr/bin/mount /mnt/backup");
      job.Open();
      QVERIFY(job.GoToPage(QStringLiteral("Run Task")));
      QTest::qWait(100);
      // save() returns false when the picture cannot be written, for instance because the folder
      // does not exist, and the test then fails.
      QVERIFY(job.sheet->grab().save(folder + (mail ? QStringLiteral("/run-task.png") : QStringLiteral("/run-task-no-mail.png"))));
    }
  }
};

// Provides main() for this test program. The .moc include after it is needed because a class with
// Q_OBJECT is defined in a source file.
QTEST_MAIN(JobActionPageTest)
#include "job_action_page_test.moc"
