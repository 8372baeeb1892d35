/*
 * Tests the file settings page and the advanced settings dialog on their own, without a sheet
 * around them. Before each test, init() builds a fresh backup job record and a JobEditing that
 * ties it to the items, options and prompter. A test alters the record, creates the page or dialog
 * from it, works the widgets by object name and calls Validate, Store, accept or reject itself.
 * Refusals are read from the recording prompter's texts, and stored values from the record.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

#include "app/support/recording_prompter.h"
#include "editor/advanced_settings_dialog.h"
#include "editor/job_file_settings_page.h"
#include "store/new_job.h"

class JobFileSettingsPageTest : public QObject {
  Q_OBJECT

  RecordingPrompter m_prompter;
  OptionsList m_options;
  FileItemList m_items;
  std::unique_ptr<JobSettingsRecord> m_settings;
  // Refers to the members above, so init() has to renew it whenever it replaces m_settings.
  std::unique_ptr<JobEditing> m_editing;

  // Call this after the record is prepared, since EnsureLoaded fills the controls from it. Nothing
  // goes back to the record until the test calls Store.
  std::unique_ptr<CJobFileSettings> Page() {
    auto page = std::make_unique<CJobFileSettings>(*m_editing, nullptr);
    page->EnsureLoaded();
    page->show();
    return page;
  }
  // A missing name ends the whole run through qFatal and prints that name, so callers can use the
  // result without a null check.
  template <typename T>
  static T* Find(QObject* parent, const char* name) {
    T* widget = parent->findChild<T*>(QString::fromLatin1(name));
    if (!widget) qFatal("no widget %s", name);
    return widget;
  }
  // Finds the label through its neighbour: the first QLabel under the parent of the title edit. A
  // label placed ahead of it in that parent would be returned instead.
  static QLabel* TitleLabel(QWidget* page) {
    return qobject_cast<QLabel*>(Find<QLineEdit>(page, "title")->parentWidget()->findChildren<QLabel*>().front());
  }

 private slots:
  void init() {
    m_prompter = RecordingPrompter();
    m_options.clear();
    m_options.push_back(NewZeroRecord<OptionsRecord>());
    // A fixed time stamp keeps the record independent of the clock.
    m_settings = NewJobSettings("Docs", JOB_BACKUP, DateTimeStamp::FromParts({2026, 12, 19, 9, 0, 0}));
    m_editing = std::make_unique<JobEditing>(JobEditing{*m_settings, m_items, *m_options.front(), m_prompter});
  }

  void ANewBackupJobShowsItsDefaults() {
    auto page = Page();
    QVERIFY(Find<QRadioButton>(page.get(), "full")->isChecked());
    QVERIFY(Find<QRadioButton>(page.get(), "singleFile")->isChecked());
    QCOMPARE(Find<QSlider>(page.get(), "compressionLevel")->value(), 0);
    QCOMPARE(Find<QComboBox>(page.get(), "timeStamp")->currentText(), QStringLiteral("None"));
    // The order matters as well as the texts, because the record stores the index: choosing entry
    // 5, "yyyy_mm", stores nTimeStampFormat 5.
    QCOMPARE(TimeStampNames(), (QStringList{"None", "yyyy_mm_dd_hh:mm:ss_a/p", "yyyy_mm_dd_hh:mm", "yyyy_mm_dd_hh",
                                            "yyyy_mm_dd", "yyyy_mm"}));
    QCOMPARE(TitleLabel(page.get())->text(), QStringLiteral("File Title"));
  }

  // Follows the compression mode through its effects: the slider is off for plain copying, and the
  // title is called "File Title" for a single file but "Folder Title" for the other two modes.
  void TheCompressionRuleAndTheTitle() {
    m_settings->nCompressionLevel = 2;
    auto page = Page();
    auto* slider = Find<QSlider>(page.get(), "compressionLevel");
    Find<QRadioButton>(page.get(), "noCompression")->click();
    QVERIFY(!slider->isEnabled());
    QCOMPARE(slider->value(), 2);
    QCOMPARE(TitleLabel(page.get())->text(), QStringLiteral("Folder Title"));
    page->Store();
    QCOMPARE(m_settings->nMode, 0);
    QCOMPARE(m_settings->nCompressionLevel, 2);  // kept while the slider is off
    Find<QRadioButton>(page.get(), "multipleFiles")->click();
    QVERIFY(slider->isEnabled());
    QCOMPARE(TitleLabel(page.get())->text(), QStringLiteral("Folder Title"));

    // A single file needs its title; multiple files may go without.
    Find<QRadioButton>(page.get(), "singleFile")->click();
    // Blanks alone count as no title. The same text passes below once multiple files are chosen.
    Find<QLineEdit>(page.get(), "title")->setText(QStringLiteral("  "));
    QVERIFY(!page->Validate());
    QCOMPARE(m_prompter.texts, QStringList{QStringLiteral("Please enter a File Title")});
    Find<QRadioButton>(page.get(), "multipleFiles")->click();
    QVERIFY(page->Validate());
    Find<QComboBox>(page.get(), "timeStamp")->setCurrentIndex(5);
    Find<QRadioButton>(page.get(), "incremental")->setChecked(true);
    page->Store();
    QCOMPARE(m_settings->nMode, 2);
    QCOMPARE(m_settings->nTimeStampFormat, 5);
    QCOMPARE(m_settings->nBackupType, 2);
  }

  // The password flag comes from the record and the mode from the page, so the conflict only
  // appears when Validate looks at both.
  void ACopyCannotKeepItsPasswordProtection() {
    m_settings->dwOptions = JOBOPT_PASSWORD;
    SetFieldText(m_settings->szPassword, "pw");
    auto page = Page();
    Find<QRadioButton>(page.get(), "noCompression")->click();
    QVERIFY(!page->Validate());
    QCOMPARE(m_prompter.texts,
             QStringList{QStringLiteral("Password protection needs a compression mode: copied files cannot be protected")});
  }

  // No radio button matches mode 7, so none is checked, and Store leaves the number alone instead
  // of replacing it with a default.
  void AValueOutOfRangeSelectsNoButtonAndStoringKeepsIt() {
    m_settings->nMode = 7;
    auto page = Page();
    QVERIFY(!Find<QRadioButton>(page.get(), "noCompression")->isChecked());
    QVERIFY(!Find<QRadioButton>(page.get(), "singleFile")->isChecked());
    page->Store();
    QCOMPARE(m_settings->nMode, 7);
  }

  void AdvancedSettingsSetTheFlagsAndCheckThePassword() {
    m_settings->dwOptions = JOBOPT_NO_TOC;
    {
      // The inner block destroys the cancelled dialog before a second one is built on the same
      // record. The second argument says whether the job compresses, which decides if a password
      // can be set.
      CAdvancedSettingsDlg dialog(*m_settings, true, m_prompter, nullptr);
      QVERIFY(Find<QCheckBox>(&dialog, "noToc")->isChecked());
      Find<QCheckBox>(&dialog, "deleteSource")->setChecked(true);
      dialog.reject();
    }
    QCOMPARE(m_settings->dwOptions, JOBOPT_NO_TOC);  // Cancel leaves the record as it was

    CAdvancedSettingsDlg dialog(*m_settings, true, m_prompter, nullptr);
    Find<QCheckBox>(&dialog, "deleteSource")->setChecked(true);
    Find<QCheckBox>(&dialog, "noToc")->setChecked(false);
    Find<QCheckBox>(&dialog, "excludeHidden")->setChecked(true);
    // Protection is on but no password is typed yet, so the first accept is refused. The second is
    // refused because the two texts differ in their last character, and the third succeeds.
    Find<QGroupBox>(&dialog, "passwordProtect")->setChecked(true);
    dialog.accept();
    QCOMPARE(m_prompter.texts.last(), QStringLiteral("Please enter a password"));
    Find<QLineEdit>(&dialog, "password")->setText(QStringLiteral("s3cret"));
    Find<QLineEdit>(&dialog, "confirmPassword")->setText(QStringLiteral("s3cre7"));
    dialog.accept();
    QCOMPARE(m_prompter.texts.last(),
             QStringLiteral("The password and its confirmation do not agree. Please type them again."));
    QCOMPARE(dialog.result(), 0);
    Find<QLineEdit>(&dialog, "confirmPassword")->setText(QStringLiteral("s3cret"));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // ACT on the whole word: the ticked options and the password flag are set, and JOBOPT_NO_TOC,
    // which the record had at the start, is gone.
    QCOMPARE(m_settings->dwOptions, JOBOPT_DELETE_SOURCE | JOBOPT_EXCLUDE_HIDDEN | JOBOPT_PASSWORD);
    QCOMPARE(QString::fromLatin1(FieldText(m_settings->szPassword).data(), 6), QStringLiteral("s3cret"));
    QCOMPARE(Find<QLineEdit>(&dialog, "password")->maxLength(), 19);
  }

  // Pictures for a person to look at: OSTRANA_SCREENSHOT_DIR=<folder>.
  void SavesScreenshotsWhenAsked() {
    const QString folder = qEnvironmentVariable("OSTRANA_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("OSTRANA_SCREENSHOT_DIR is not set");
    SetFieldText(m_settings->szFileName, "Documents");
    auto page = Page();
    page->resize(560, 520);
    QTest::qWait(50);
    QVERIFY(page->grab().save(folder + QStringLiteral("/editor-backup-settings.png")));
    CAdvancedSettingsDlg dialog(*m_settings, true, m_prompter, nullptr);
    // show() returns at once, where exec() would wait for someone to close the dialog.
    dialog.show();
    QTest::qWait(50);
    QVERIFY(dialog.grab().save(folder + QStringLiteral("/editor-advanced-settings.png")));
  }

  // A greyed password frame must not erase what the record holds, while clearing the frame where
  // it is enabled removes both the flag and the password text.
  void WithoutCompressionThePasswordCannotBeSetAndIsKept() {
    m_settings->dwOptions = JOBOPT_PASSWORD;
    SetFieldText(m_settings->szPassword, "kept");
    CAdvancedSettingsDlg dialog(*m_settings, false, m_prompter, nullptr);
    // The false passed above greys the frame, so accept has no new choice to store for it.
    QVERIFY(!Find<QGroupBox>(&dialog, "passwordProtect")->isEnabled());
    dialog.accept();
    QCOMPARE(m_settings->dwOptions, JOBOPT_PASSWORD);
    QCOMPARE(std::string(FieldText(m_settings->szPassword)), std::string("kept"));

    // Protection cleared where it can be set: no password is kept for it.
    CAdvancedSettingsDlg compressed(*m_settings, true, m_prompter, nullptr);
    Find<QGroupBox>(&compressed, "passwordProtect")->setChecked(false);
    compressed.accept();
    QCOMPARE(m_settings->dwOptions, 0u);
    QVERIFY(FieldText(m_settings->szPassword).empty());
  }
};

// Provides main() for this test program, separate from those of the other test files.
QTEST_MAIN(JobFileSettingsPageTest)
#include "job_file_settings_page_test.moc"
