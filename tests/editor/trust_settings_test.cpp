// The Trust frame of the Advanced Settings dialog, driven through its widgets.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include "app/support/recording_prompter.h"
#include "editor/advanced_settings_dialog.h"
#include "editor/job_file_settings_page.h"
#include "editor/job_sync_settings_page.h"
#include "engine/run/destination_identity.h"
#include "store/job_extras.h"
#include "store/new_job.h"

using Values = std::map<std::string, std::string>;

// Opens real dialogs and pages on a job settings record and a JobExtras, works their widgets by
// object name, and then compares the whole map of keys and values left in the extras, so a key
// written or lost by accident fails a test as surely as a wrong value. Qt Test calls init before
// each test function, so no test sees what another stored. Set refills m_extras in place and Trust
// hands out its address; a dialog passes its choices on at accept, a page at Store.
class TrustSettingsTest : public QObject {
  Q_OBJECT

  RecordingPrompter m_prompter;
  std::unique_ptr<JobSettingsRecord> m_settings;
  JobExtras m_extras;

  // Searches all descendants of the parent. A missing widget ends the whole run through qFatal,
  // because QVERIFY returns without a value and cannot stand in a function that returns a pointer;
  // callers can use the result without a null check.
  template <typename T>
  static T* Find(QObject* parent, const char* name) {
    T* widget = parent->findChild<T*>(QString::fromLatin1(name));
    if (!widget) qFatal("no widget %s", name);
    return widget;
  }
  // Goes through the engine's own formatter, so the stored text is in the form the dialog parses.
  // The blank in the mount point has to survive that round trip, as the label tests expect to see
  // it.
  static std::string Disk() {
    FileSystemIdentity identity;
    identity.uuid = "0b9e-44d1";
    identity.fsid = 0x1234;
    identity.mountPoint = "/media/backup disk";
    identity.type = "ext4";
    return FormatDestinationIdentity(identity);
  }
  // Replaces whatever the extras held. A refused value is recorded as a failure, but QVERIFY only
  // leaves this helper and the calling test goes on.
  void Set(const Values& values) {
    m_extras = JobExtras();
    for (const auto& [key, value] : values) QVERIFY(m_extras.SetString(key, value));
  }
  AdvancedTrust Trust(bool stamped = true, bool incremental = false) { return {&m_extras, stamped, incremental}; }

 private slots:
  void init() {
    m_prompter = RecordingPrompter();
    m_settings = NewJobSettings("Docs", JOB_BACKUP, DateTimeStamp::FromParts({2026, 12, 19, 9, 0, 0}));
    m_settings->dwOptions = JOBOPT_PASSWORD;
    SetFieldText(m_settings->szPassword, "pw");
    m_extras = JobExtras();
  }

  void OkWritesTheChoicesAndKeepsUnknownKeysCancelLeavesThem() {
    Set({{"verify.enabled", "true"}, {"disk.check", "true"}, {"disk.identity", Disk()}, {"x.other", "kept"}});
    const Values before = m_extras.Values();
    {
      CAdvancedSettingsDlg dialog(*m_settings, true, m_prompter, nullptr, nullptr, Trust());
      QVERIFY(Find<QCheckBox>(&dialog, "verifyBackup")->isChecked());
      QVERIFY(Find<QCheckBox>(&dialog, "diskCheck")->isChecked());
      QCOMPARE(Find<QLabel>(&dialog, "rememberedDisk")->text(),
               QStringLiteral("Remembered: UUID 0b9e-44d1 (ext4 at /media/backup disk)"));
      // If OK followed, these three changes would set verify.enabled to false, drop disk.identity
      // and add retention.keep; the comparison after the block shows that reject passes none of
      // them on.
      Find<QCheckBox>(&dialog, "verifyBackup")->setChecked(false);
      Find<QPushButton>(&dialog, "forgetDisk")->click();
      Find<QCheckBox>(&dialog, "keepNewest")->setChecked(true);
      dialog.reject();
    }
    QCOMPARE(m_extras.Values(), before);

    CAdvancedSettingsDlg dialog(*m_settings, true, m_prompter, nullptr, nullptr, Trust());
    Find<QCheckBox>(&dialog, "verifyBackup")->setChecked(false);
    // The job has a password but no zip.encryption key, so the box opens on the traditional choice
    // and index 0 is a real change that OK must write.
    Find<QComboBox>(&dialog, "zipEncryption")->setCurrentIndex(0);  // AES-256
    Find<QPushButton>(&dialog, "forgetDisk")->click();
    QVERIFY(!Find<QPushButton>(&dialog, "forgetDisk")->isEnabled());
    QVERIFY(!Find<QSpinBox>(&dialog, "keepCount")->isEnabled());
    Find<QCheckBox>(&dialog, "keepNewest")->setChecked(true);
    Find<QSpinBox>(&dialog, "keepCount")->setValue(5);
    // A count alone does not open the minimum; it takes part once a limit in days is ticked as
    // well.
    QVERIFY(!Find<QSpinBox>(&dialog, "keepMinimum")->isEnabled());
    Find<QCheckBox>(&dialog, "keepDays")->setChecked(true);
    Find<QSpinBox>(&dialog, "keepDaysCount")->setValue(30);
    Find<QSpinBox>(&dialog, "keepMinimum")->setValue(2);
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(m_extras.Values(), (Values{{"disk.check", "true"},
                                        {"retention.days", "30"},
                                        {"retention.keep", "5"},
                                        {"retention.minimum", "2"},
                                        {"verify.enabled", "false"},
                                        {"x.other", "kept"},
                                        {"zip.encryption", "aes256"}}));

    // Turning retention off again takes all three keys away.
    CAdvancedSettingsDlg again(*m_settings, true, m_prompter, nullptr, nullptr, Trust());
    QVERIFY(Find<QCheckBox>(&again, "keepDays")->isChecked());
    QCOMPARE(Find<QSpinBox>(&again, "keepMinimum")->value(), 2);
    // keepDays is still ticked at this point, yet its key and the minimum go too, since retention
    // hangs on keepNewest.
    Find<QCheckBox>(&again, "keepNewest")->setChecked(false);
    again.accept();
    QCOMPARE(m_extras.Values(), (Values{{"disk.check", "true"},
                                        {"verify.enabled", "false"},
                                        {"x.other", "kept"},
                                        {"zip.encryption", "aes256"}}));
  }

  // OK on options left alone writes nothing: not a default over a missing key, nor a value over one
  // this program cannot read.
  void OptionsLeftAloneAreNotWritten() {
    // No keys at all, then text that no option can show, then a readable count of 3 beside an
    // identity that does not parse and a limit of 0 days.
    const Values cases[] = {
        {},
        {{"zip.encryption", "chacha"}, {"retention.keep", "many"}, {"disk.check", "maybe"}},
        {{"disk.identity", "garbage"}, {"retention.keep", "3"}, {"retention.days", "0"}},
    };
    for (const Values& values : cases) {
      Set(values);
      CAdvancedSettingsDlg dialog(*m_settings, true, m_prompter, nullptr, nullptr, Trust());
      dialog.accept();
      QCOMPARE(m_extras.Values(), values);
    }
    Set({{"disk.identity", "garbage"}});
    CAdvancedSettingsDlg dialog(*m_settings, true, m_prompter, nullptr, nullptr, Trust());
    QCOMPARE(Find<QLabel>(&dialog, "rememberedDisk")->text(), QStringLiteral("Remembered: (not readable, reset it)"));
    QVERIFY(Find<QPushButton>(&dialog, "forgetDisk")->isEnabled());
    QCOMPARE(Find<QComboBox>(&dialog, "zipEncryption")->currentText(), QStringLiteral("Traditional ZIP password"));
  }

  void TheEncryptionChoiceCountsOnlyWithAPassword() {
    // A job protected before the setting existed writes traditional entries; a password set now is
    // offered AES-256, and OK keeps that choice.
    m_settings->dwOptions = 0;
    SetFieldText(m_settings->szPassword, "");
    {
      CAdvancedSettingsDlg dialog(*m_settings, true, m_prompter, nullptr, nullptr, Trust());
      QComboBox* encryption = Find<QComboBox>(&dialog, "zipEncryption");
      QVERIFY(!encryption->isEnabled());
      QCOMPARE(encryption->currentText(), QStringLiteral("AES-256"));
      dialog.accept();
      // AES-256 was on show but disabled, and without a password it has no effect, so OK must not
      // store it.
      QVERIFY(m_extras.Empty());
    }
    CAdvancedSettingsDlg dialog(*m_settings, true, m_prompter, nullptr, nullptr, Trust());
    Find<QGroupBox>(&dialog, "passwordProtect")->setChecked(true);
    QVERIFY(Find<QComboBox>(&dialog, "zipEncryption")->isEnabled());
    Find<QLineEdit>(&dialog, "password")->setText(QStringLiteral("s3cret"));
    Find<QLineEdit>(&dialog, "confirmPassword")->setText(QStringLiteral("s3cret"));
    dialog.accept();
    // The test never touched the encryption box. Setting a first password is what turns the
    // offered AES-256 into a stored choice, unlike an option left alone on a job that already had
    // its password.
    QCOMPARE(m_extras.Values(), (Values{{"zip.encryption", "aes256"}}));

    // Copies have no password to encrypt with: the choice cannot be made and is kept.
    Set({{"zip.encryption", "traditional"}});
    CAdvancedSettingsDlg copies(*m_settings, false, m_prompter, nullptr, nullptr, Trust());
    QVERIFY(!Find<QComboBox>(&copies, "zipEncryption")->isEnabled());
    copies.accept();
    QCOMPARE(m_extras.Values(), (Values{{"zip.encryption", "traditional"}}));
  }

  void RetentionNeedsTimeStampedNamesAndNoIncrementalBackup() {
    struct Case {
      bool stamped, incremental, allowed;
    };
    for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
      Set({{"retention.keep", "4"}});
      CAdvancedSettingsDlg dialog(*m_settings, true, m_prompter, nullptr, nullptr, Trust(c.stamped, c.incremental));
      QCOMPARE(Find<QCheckBox>(&dialog, "keepNewest")->isEnabled(), c.allowed);
      QCOMPARE(Find<QSpinBox>(&dialog, "keepCount")->value(), 4);
      // setChecked works on a disabled box too, so the two cases where retention is not allowed
      // also reach OK unticked and show that accept looks at more than the tick.
      Find<QCheckBox>(&dialog, "keepNewest")->setChecked(false);
      dialog.accept();
      // Where retention cannot be set, what the job holds stays.
      QCOMPARE(m_extras.Has("retention.keep"), !c.allowed);
    }
  }

  void WithoutExtrasThereIsNoTrustFrame() {
    CAdvancedSettingsDlg dialog(*m_settings, true, m_prompter, nullptr);
    QVERIFY(!dialog.findChild<QGroupBox*>(QStringLiteral("trust")));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  // The page hands over the time stamp it shows, not the one the record held when it was loaded.
  void ThePageOpensTheFrameOnTheJobsExtras() {
    OptionsList options;
    options.push_back(NewZeroRecord<OptionsRecord>());
    FileItemList items;
    JobEditing editing{*m_settings, items, *options.front(), m_prompter, {}, &m_extras};
    CJobFileSettings page(editing, nullptr);
    page.EnsureLoaded();
    page.show();
    // Retention is stored only for stamped names, so the retention.keep expected at the end
    // depends on the stamp the page hands over.
    Find<QComboBox>(&page, "timeStamp")->setCurrentIndex(4);  // yyyy_mm_dd
    bool answered = false;
    // The click below opens the dialog modally and does not return until it closes, so the answer
    // has to be queued beforehand; the timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, this, [&] {
      auto* dialog = qobject_cast<CAdvancedSettingsDlg*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      Find<QCheckBox>(dialog, "keepNewest")->setChecked(true);
      Find<QSpinBox>(dialog, "keepCount")->setValue(7);
      dialog->accept();
      answered = true;
    });
    Find<QPushButton>(&page, "advancedSettings")->click();
    // A QVERIFY that fails inside the lambda leaves only the lambda, so this flag tells whether
    // the dialog was found and accepted.
    QVERIFY(answered);
    QCOMPARE(m_extras.Values(), (Values{{"retention.keep", "7"}}));
  }

  // A synchronize shows the disks of both folders; a page stored twice (a wizard page left, then
  // changed back) gives an option left alone the value it had.
  void ASynchronizeChecksTheDisksOfBothFolders() {
    OptionsList options;
    options.push_back(NewZeroRecord<OptionsRecord>());
    FileItemList items;
    auto sync = NewJobSettings("Mirror", JOB_SYNCHRONIZE, DateTimeStamp::FromParts({2026, 12, 19, 9, 0, 0}));
    Set({{"disk.check", "true"}, {"disk.identity", Disk()}, {"x.other", "kept"}});
    JobEditing editing{*sync, items, *options.front(), m_prompter, {}, &m_extras};
    CJobSyncSettings page(editing);
    page.EnsureLoaded();
    QVERIFY(!page.findChild<QCheckBox*>(QStringLiteral("verifyBackup")));
    QCOMPARE(Find<QLabel>(&page, "rememberedDisk")->text(),
             QStringLiteral("First folder: none remembered\nSecond folder: UUID 0b9e-44d1 (ext4 at /media/backup disk)"));
    Find<QCheckBox>(&page, "diskCheck")->setChecked(false);
    page.Store();
    QCOMPARE(m_extras.Values(), (Values{{"disk.check", "false"}, {"disk.identity", Disk()}, {"x.other", "kept"}}));
    // The first Store has already put "false" in the extras. Ticking the box brings back the value
    // it was loaded with, so a comparison with that value alone would see no change and leave
    // "false" behind; the second Store has to write "true" again.
    Find<QCheckBox>(&page, "diskCheck")->setChecked(true);
    Find<QPushButton>(&page, "forgetDisk")->click();
    page.Store();
    QCOMPARE(m_extras.Values(), (Values{{"disk.check", "true"}, {"x.other", "kept"}}));

    // Without extras the page has no Trust frame.
    JobEditing none{*sync, items, *options.front(), m_prompter};
    CJobSyncSettings plain(none);
    plain.EnsureLoaded();
    QVERIFY(!plain.findChild<QGroupBox*>(QStringLiteral("trust")));
  }
};

// Supplies main with the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(TrustSettingsTest)
#include "trust_settings_test.moc"
