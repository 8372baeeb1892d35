/*
 * Checks the dialog that asks for a new job's name and type, the defaults of a new settings
 * record, and the sheet's two ways of working. A sheet made without a page number runs as a wizard
 * with Next and Finish; one made with a page number shows the properties of an existing job. In
 * both, the edits stay in the controls until the sheet accepts them. The tests then compare the
 * record itself and the messages the prompter has recorded.
 */
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include "app/support/recording_prompter.h"
#include "editor/job_sheet.h"
#include "editor/new_job_dialog.h"
#include "store/new_job.h"

class JobSheetTest : public QObject {
  Q_OBJECT

  RecordingPrompter m_prompter;
  OptionsList m_options;
  // Stays empty in all the tests here: they use the sheet's name page, which needs no files.
  FileItemList m_items;

  // An id of 0 stands for a job not stored yet; the property test passes 7 for one that exists.
  std::unique_ptr<JobSettingsRecord> Settings(uint32_t id, const char* name) {
    auto settings = NewJobSettings(name, JOB_BACKUP, DateTimeStamp::FromParts({2026, 12, 19, 9, 0, 0}));
    settings->nJobId = id;
    return settings;
  }

 private slots:
  void init() {
    m_prompter = RecordingPrompter();
    m_options.clear();
    m_options.push_back(NewZeroRecord<OptionsRecord>());
  }

  void NewJobDialogGivesTheNameAndTheChosenType() {
    int helped = 0;
    // The callback takes the place of the help window and keeps the context number, so the Help
    // button can be checked without opening anything.
    CNewJobDlg dialog(QStringLiteral("New Job 1"), JOB_BACKUP, [&](int context) { helped = context; });
    QCOMPARE(dialog.Name(), QStringLiteral("New Job 1"));
    QCOMPARE(dialog.JobType(), int(JOB_BACKUP));
    QVERIFY(dialog.findChild<QRadioButton*>(QStringLiteral("backupJob"))->isChecked());
    QTest::mouseClick(dialog.findChild<QRadioButton*>(QStringLiteral("synchronizeJob")), Qt::LeftButton);
    QCOMPARE(dialog.JobType(), int(JOB_SYNCHRONIZE));
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("jobName"));
    name->clear();
    QTest::keyClicks(name, QString(70, QLatin1Char('x')));
    // 70 keys were sent and the edit stopped at 59, the limit of the name in characters.
    QCOMPARE(dialog.Name().size(), 59);  // typing more is impossible
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Help), Qt::LeftButton);
    QCOMPARE(helped, 131221);
  }

  void NewJobDefaults() {
    const DateTimeStamp now = DateTimeStamp::FromParts({2026, 12, 19, 9, 30, 0});
    auto backup = NewJobSettings("Docs", JOB_BACKUP, now);
    QCOMPARE(backup->nJobId, 0u);
    QCOMPARE(backup->nMode, 1);
    QCOMPARE(backup->dwActions, ACT_EMAIL_ON_ERROR);
    QCOMPARE(double(backup->dtScheduleStart.dtDate), double(now.dtDate));
    // Only a backup starts with mode 1; the other two types start with 0.
    QCOMPARE(NewJobSettings("Mirror", JOB_SYNCHRONIZE, now)->nMode, 0);
    QCOMPARE(NewJobSettings("Back", JOB_RESTORE, now)->nMode, 0);
  }

  void TheNamePageRefusesBlanksAndKeepsLeadingOnes() {
    auto settings = Settings(0, "New Job 1");
    JobEditing editing{*settings, m_items, *m_options.front(), m_prompter};
    CJobSheet sheet(editing);
    sheet.show();
    QVERIFY(sheet.WizardMode());
    QVERIFY(sheet.NextButton()->isVisible());  // the first page of several goes on
    QVERIFY(!sheet.FinishButton()->isVisible());
    QCOMPARE(sheet.windowTitle(), QStringLiteral("Job Properties"));
    auto* name = sheet.findChild<QLineEdit*>(QStringLiteral("jobName"));
    QCOMPARE(name->text(), QStringLiteral("New Job 1"));
    name->setText(QStringLiteral("   "));
    QTest::mouseClick(sheet.NextButton(), Qt::LeftButton);
    QCOMPARE(m_prompter.texts, QStringList{QStringLiteral("Please enter a Job Name")});
    QCOMPARE(sheet.CurrentPage(), 0);
    // Still 0, as the refused Next neither closed the sheet nor gave it a result.
    QCOMPARE(sheet.result(), 0);
    name->setText(QStringLiteral("  Daily Docs"));
    // Accepts from the first page: the name is stored without going through the other pages.
    sheet.accept();
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    // A name of blanks alone is refused, but blanks in front of a real name are not trimmed.
    QCOMPARE(QString::fromStdString(std::string(FieldText(settings->szName))), QStringLiteral("  Daily Docs"));
  }

  void ANameOfManyByteCharactersIsRefusedNotCut() {
    auto settings = Settings(0, "x");
    JobEditing editing{*settings, m_items, *m_options.front(), m_prompter};
    CJobSheet sheet(editing);
    // The edit counts characters, so 30 letters fit; in UTF-8 each takes 2 bytes, and the limit is
    // on bytes.
    sheet.findChild<QLineEdit*>(QStringLiteral("jobName"))->setText(QString(30, QChar(0x00E9)));  // 60 bytes
    sheet.accept();
    QCOMPARE(m_prompter.texts, QStringList{QStringLiteral("The Job Name is too long: at most 59 bytes can be kept")});
    QCOMPARE(QString::fromStdString(std::string(FieldText(settings->szName))), QStringLiteral("x"));
  }

  void PropertyModeStoresOnlyOnOkAndRemembersThePage() {
    auto settings = Settings(7, "Nightly");
    JobEditing editing{*settings, m_items, *m_options.front(), m_prompter};
    {
      // The block destroys the cancelled sheet before a second one is opened on the same record.
      CJobSheet sheet(editing, 0);
      QVERIFY(!sheet.WizardMode());
      sheet.findChild<QLineEdit*>(QStringLiteral("jobName"))->setText(QStringLiteral("Weekly"));
      sheet.reject();
    }
    // reject() dropped the typed name together with the sheet, so the record still has the old
    // one.
    QCOMPARE(QString::fromStdString(std::string(FieldText(settings->szName))), QStringLiteral("Nightly"));
    CJobSheet sheet(editing, 0);
    sheet.findChild<QLineEdit*>(QStringLiteral("jobName"))->setText(QStringLiteral("Weekly"));
    sheet.accept();
    QCOMPARE(QString::fromStdString(std::string(FieldText(settings->szName))), QStringLiteral("Weekly"));
    QCOMPARE(settings->nLastPage, 0);
  }
};

QTEST_MAIN(JobSheetTest)
#include "job_sheet_test.moc"
