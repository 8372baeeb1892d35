/*
 * Drives the preferences dialog as a user would and checks the record it edits, the messages it
 * raises and the autostart entry it writes. A test fills an OptionsRecord, opens a sheet on it,
 * then changes widgets found by object name. Leaving a tab checks and stores that page in the
 * caller's record at once, while accepting also remembers the open page. Messages land in a
 * recording prompter shared by the tests, so a test that counts them clears the list first. The
 * last test sends mail to local servers while the event loop runs.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>
#include <cstring>

#include "app/support/recording_prompter.h"
#include "platform/mail/smtp_test_peers.h"
#include "prefs/dialogs/option_email_page.h"
#include "prefs/dialogs/option_sheet.h"
#include "store/job_records.h"
#include "support/test_tree.h"

namespace {

// Values are tab positions and also what nLastOptionsPage holds, so they must follow the order of
// the tabs.
enum Page { General = 0, Logs = 1, Email = 2 };

// Clearing the raw bytes also empties the text fields. This is valid only while OptionsRecord
// stays a plain record without members that have constructors of their own.
OptionsRecord ZeroOptions() {
  OptionsRecord options;
  std::memset(&options, 0, sizeof options);
  return options;
}

}  // namespace

// One object serves all the test functions, so the temporary folder, and an autostart entry left
// in it, outlives a single test; init() resets only the prompter and the settings.
class OptionSheetTest : public QObject {
  Q_OBJECT

  testsupport::TempDir m_dir;
  RecordingPrompter m_prompter;
  OptionSheetSettings m_settings;

  // The sheet writes into the caller's record while it is open, so the record must outlive the
  // sheet; the tests declare it first for that reason.
  std::unique_ptr<COptionSheet> Sheet(OptionsRecord& options) {
    auto sheet = std::make_unique<COptionSheet>(m_prompter, options, m_settings);
    sheet->show();
    return sheet;
  }
  // Matches both type and object name. A miss ends the whole test program with the name in the
  // message, so callers can use the result without a null check.
  template <typename T>
  static T* Find(QWidget* sheet, const char* name) {
    T* widget = sheet->findChild<T*>(QString::fromLatin1(name));
    if (!widget) qFatal("no widget %s", name);
    return widget;
  }
  QString EntryPath() const { return m_settings.autostartFolder + QStringLiteral("/MWBOstrana.desktop"); }

 private slots:
  void init() {
    m_prompter = RecordingPrompter();
    m_settings.programPath = QStringLiteral("/opt/ostrana/bin/ostrana");
    m_settings.autostartFolder = QString::fromStdString(m_dir / "autostart");
    // Short enough that the mail server that never answers is given up long before the 20 seconds
    // the mail test waits.
    m_settings.mailTimeout = std::chrono::milliseconds(1500);
  }

  void ZeroRecordShowsEverythingClearAndOpensOnGeneral() {
    OptionsRecord options = ZeroOptions();
    auto sheet = Sheet(options);
    QCOMPARE(sheet->windowTitle(), QStringLiteral("Preferences"));
    QCOMPARE(sheet->Tabs()->count(), 3);
    QCOMPARE(sheet->Tabs()->tabText(0), QStringLiteral("General"));
    QCOMPARE(sheet->Tabs()->tabText(1), QStringLiteral("Logs"));
    QCOMPARE(sheet->Tabs()->tabText(2), QStringLiteral("Email"));
    QCOMPARE(sheet->Tabs()->currentIndex(), 0);
    QVERIFY(!Find<QCheckBox>(sheet.get(), "runAtLogon")->isChecked());
    QVERIFY(!Find<QCheckBox>(sheet.get(), "minimizeAtStart")->isEnabled());
    QVERIFY(!Find<QGroupBox>(sheet.get(), "mailServer")->isChecked());
    // A zero record has no login flag set, not even the one for "None", so the box shows no choice
    // at all instead of its first entry.
    QCOMPARE(Find<QComboBox>(sheet.get(), "loginType")->currentIndex(), -1);
    QCOMPARE(Find<QLineEdit>(sheet.get(), "smtpPort")->text(), QStringLiteral("0"));
    QCOMPARE(Find<QCheckBox>(sheet.get(), "runAtLogon")->toolTip(), QStringLiteral("Run Ostrana on System startup"));
  }

  void StartupBoxesAndTheAutostartEntryForEachChoice() {
    OptionsRecord options = ZeroOptions();
    options.dwGeneralFlags = GEN_SHOW_TIPS;
    auto sheet = Sheet(options);
    auto* logon = Find<QCheckBox>(sheet.get(), "runAtLogon");
    auto* minimize = Find<QCheckBox>(sheet.get(), "minimizeAtStart");
    auto* tips = Find<QCheckBox>(sheet.get(), "showTips");

    // The order matters: the minimise box is disabled until the log-on box is ticked, and a click
    // on a disabled box would do nothing.
    QTest::mouseClick(logon, Qt::LeftButton);
    QVERIFY(minimize->isEnabled());
    QTest::mouseClick(minimize, Qt::LeftButton);
    QVERIFY(!tips->isChecked());
    QVERIFY(!tips->isEnabled());
    sheet->Tabs()->setCurrentIndex(Logs);  // leaving General writes the entry
    // GEN_SHOW_TIPS, set at the start, is gone: ticking minimise cleared the tips box, and leaving
    // the page stored that.
    QCOMPARE(options.dwGeneralFlags, GEN_RUN_AT_LOGON | GEN_MINIMIZE_AT_START);
    QVERIFY(testsupport::ReadFile(EntryPath().toStdString()).find("\nExec=\"/opt/ostrana/bin/ostrana\" /tray\n") !=
            std::string::npos);

    sheet->Tabs()->setCurrentIndex(General);
    // Unticks minimise with log-on still set, so the entry must be rewritten without the /tray
    // argument.
    QTest::mouseClick(minimize, Qt::LeftButton);
    sheet->Tabs()->setCurrentIndex(Logs);
    QVERIFY(testsupport::ReadFile(EntryPath().toStdString()).find("\nExec=\"/opt/ostrana/bin/ostrana\"\n") !=
            std::string::npos);

    // Clearing the log-on box clears and disables minimise, enables tips again, removes the entry.
    sheet->Tabs()->setCurrentIndex(General);
    // Ticks minimise again so that the click on the log-on box has something to clear.
    QTest::mouseClick(minimize, Qt::LeftButton);
    QTest::mouseClick(logon, Qt::LeftButton);
    QVERIFY(!minimize->isChecked());
    QVERIFY(!minimize->isEnabled());
    QVERIFY(tips->isEnabled());
    sheet->Tabs()->setCurrentIndex(Logs);
    // The tips box is enabled again but stays clear, so no flag is left; its earlier tick does not
    // come back.
    QCOMPARE(options.dwGeneralFlags, 0u);
    QVERIFY(!QFile::exists(EntryPath()));
  }

  void LogsPageRefusesACountOutOfRangeOnlyWhileRetentionIsOn() {
    OptionsRecord options = ZeroOptions();
    // The stored page decides which tab is open at the start.
    options.nLastOptionsPage = Logs;
    auto sheet = Sheet(options);
    QCOMPARE(sheet->Tabs()->currentIndex(), int(Logs));
    auto* retention = Find<QGroupBox>(sheet.get(), "logRetention");
    auto* count = Find<QSpinBox>(sheet.get(), "logsToKeep");
    retention->setChecked(true);
    // The values just outside 1 to 100. The spin box itself has to let them through, or the page's
    // own check would not be reached.
    for (int refused : {0, 101}) {
      count->setValue(refused);
      m_prompter.texts.clear();
      sheet->Tabs()->setCurrentIndex(Email);
      // The refused change puts the user back on Logs, where the value can be corrected.
      QCOMPARE(sheet->Tabs()->currentIndex(), int(Logs));
      QCOMPARE(m_prompter.texts, QStringList{QStringLiteral("The number of log files to keep must be between 1 and 100")});
      // Focus can be checked only if the window is active, which some platforms do not grant to a
      // test window.
      QVERIFY(count->hasFocus() || !sheet->isActiveWindow());
    }
    // With retention off any value is accepted and stored.
    retention->setChecked(false);
    // The spin box still holds 101 from the last pass of the loop, the value that was refused a
    // moment ago.
    sheet->Tabs()->setCurrentIndex(Email);
    QCOMPARE(sheet->Tabs()->currentIndex(), int(Email));
    QCOMPARE(options.nLogsToKeep, 101);
    QCOMPARE(options.dwLogFlags, 0u);
  }

  void CancelKeepsWhatLeavingAPageStoredAndOkRemembersThePage() {
    OptionsRecord options = ZeroOptions();
    options.nLastOptionsPage = Logs;
    {
      auto sheet = Sheet(options);
      Find<QGroupBox>(sheet.get(), "logRetention")->setChecked(true);
      Find<QSpinBox>(sheet.get(), "logsToKeep")->setValue(7);
      // This change of tab stores the Logs page; the reject() that follows does not take it back.
      sheet->Tabs()->setCurrentIndex(Email);
      sheet->reject();
    }
    QCOMPARE(options.dwLogFlags, LOG_RETENTION);
    QCOMPARE(options.nLogsToKeep, 7);
    // The sheet was cancelled on the Email tab, yet the record still names Logs: the page is
    // remembered on OK, not on a change of tab.
    QCOMPARE(options.nLastOptionsPage, int(Logs));
    {
      auto sheet = Sheet(options);
      sheet->Tabs()->setCurrentIndex(Email);
      sheet->accept();
      QCOMPARE(sheet->result(), int(QDialog::Accepted));
    }
    QCOMPARE(options.nLastOptionsPage, int(Email));
  }

  // The checks stop at the first problem, so each accept() below reports one message, and
  // correcting that field leads to the next.
  void EmailPageChecksFocusTheFieldAtFaultAndStoreTrimsThePassword() {
    OptionsRecord options = ZeroOptions();
    options.nLastOptionsPage = Email;
    auto sheet = Sheet(options);
    Find<QGroupBox>(sheet.get(), "mailServer")->setChecked(true);
    Find<QLineEdit>(sheet.get(), "smtpServer")->setText(QStringLiteral("smtp.example.org"));
    Find<QLineEdit>(sheet.get(), "smtpPort")->setText(QStringLiteral("65537"));
    auto* login = Find<QComboBox>(sheet.get(), "loginType");
    // This login type needs a user name, which is left empty here. The bad port is reported first
    // because the port is checked before the user.
    login->setCurrentIndex(2);
    sheet->accept();
    QCOMPARE(m_prompter.texts.last(), QStringLiteral("Port Number must be between 1 and 65536"));
    // A refused OK leaves the sheet open with the values as typed.
    QVERIFY(sheet->isVisible());
    Find<QLineEdit>(sheet.get(), "smtpPort")->setText(QStringLiteral("587"));
    sheet->accept();
    QCOMPARE(m_prompter.texts.last(), QStringLiteral("Please enter a User Name"));
    // With login type "None" the user name is neither editable nor required, so the next accept()
    // gets past that check.
    login->setCurrentIndex(0);
    QVERIFY(!Find<QLineEdit>(sheet.get(), "userName")->isEnabled());
    // The blanks on both sides must be gone from the record: ten characters typed, six stored.
    Find<QLineEdit>(sheet.get(), "password")->setText(QStringLiteral("  secret  "));
    Find<QLineEdit>(sheet.get(), "from")->setText(QStringLiteral("me@example.org"));
    Find<QLineEdit>(sheet.get(), "to")->setText(QStringLiteral("you@example.org"));
    sheet->accept();
    QCOMPARE(m_prompter.texts.last(), QStringLiteral("Please enter a SUBJECT for the email"));
    Find<QLineEdit>(sheet.get(), "subject")->setText(QStringLiteral("Backups"));
    sheet->accept();
    QCOMPARE(sheet->result(), int(QDialog::Accepted));
    QCOMPARE(options.dwMailFlags, MAIL_ENABLED | MAIL_LOGIN_NONE);
    QCOMPARE(options.nSmtpPort, 587u);
    QCOMPARE(QString::fromStdString(std::string(FieldText(options.szMailPassword))), QStringLiteral("secret"));
    QCOMPARE(QString::fromStdString(std::string(FieldText(options.szMailSubject))), QStringLiteral("Backups"));
  }

  // Pictures of the three pages for a person to look at: OSTRANA_SCREENSHOT_DIR=<folder>.
  void SavesScreenshotsWhenAsked() {
    const QString folder = qEnvironmentVariable("OSTRANA_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("OSTRANA_SCREENSHOT_DIR is not set");
    OptionsRecord options = ZeroOptions();
    // Log-on without minimise, since minimise would clear and disable the tips box in the picture.
    options.dwGeneralFlags = GEN_RUN_AT_LOGON | GEN_SHOW_TIPS;
    options.dwLogFlags = LOG_DETAILED | LOG_RETENTION;
    options.nLogsToKeep = 10;
    options.dwMailFlags = MAIL_ENABLED | MAIL_LOGIN_SECURE;
    options.nSmtpPort = 587;
    SetFieldText(options.szSmtpServer, "smtp.example.org");
    SetFieldText(options.szMailUser, "anna");
    SetFieldText(options.szMailFrom, "anna@example.org");
    SetFieldText(options.szMailTo, "anna@example.org");
    SetFieldText(options.szMailSubject, "Ostrana backup report");
    auto sheet = Sheet(options);
    const char* names[] = {"preferences-general.png", "preferences-logs.png", "preferences-email.png"};
    for (int page = 0; page < 3; ++page) {
      sheet->Tabs()->setCurrentIndex(page);
      // Runs the event loop for a moment so that the new page is laid out and painted before it is
      // grabbed.
      QTest::qWait(100);
      QVERIFY(sheet->grab().save(folder + QLatin1Char('/') + QString::fromLatin1(names[page])));
    }
  }

  void TestMailSucceedsAgainstARealServerAndFailsWithinTheTimeoutWhileTheWindowStaysResponsive() {
    smtptest::PythonSmtpServer server({});
    // Two ways to fail: a connection to this port is refused at once, while the silent one below
    // connects and then waits for a greeting until the timeout. Both must give the same message.
    const int closed = smtptest::ClosedPort();
    int silentPort = 0;
    const int silent = smtptest::ListenOnFreePort(silentPort);  // accepts into its backlog, never greets

    // Only the start of the message is compared, as more text may follow it.
    struct Case { int port; bool sent; const char* starts; };
    const Case cases[] = {
        {server.Port(), true, "Test message successfully sent."},
        {closed, false, "Couldn't connect to server!"},
        {silentPort, false, "Couldn't connect to server!"},
    };
    for (const Case& c : cases) {
      OptionsRecord options = ZeroOptions();
      options.nLastOptionsPage = Email;
      auto sheet = Sheet(options);
      Find<QGroupBox>(sheet.get(), "mailServer")->setChecked(true);
      Find<QLineEdit>(sheet.get(), "smtpServer")->setText(QStringLiteral("127.0.0.1"));
      Find<QLineEdit>(sheet.get(), "smtpPort")->setText(QString::number(c.port));
      Find<QComboBox>(sheet.get(), "loginType")->setCurrentIndex(0);
      Find<QLineEdit>(sheet.get(), "from")->setText(QStringLiteral("me@example.org"));
      Find<QLineEdit>(sheet.get(), "to")->setText(QStringLiteral("you@example.org"));
      Find<QLineEdit>(sheet.get(), "subject")->setText(QStringLiteral("Test"));
      // Keeps the count of messages below to those of this case.
      m_prompter.texts.clear();
      // Has to listen before the click, or a quick result could be missed.
      QSignalSpy done(sheet->EmailPage(), &COptionEmail::TestEmailDone);
      QTest::mouseClick(Find<QPushButton>(sheet.get(), "sendTestEmail"), Qt::LeftButton);
      // The click has returned with the mail still under way, so sending does not block the
      // caller.
      QVERIFY(sheet->EmailPage()->Sending());
      // The event loop keeps running while the mail is under way.
      int ticks = 0;
      // Ticks every 10 ms only if the event loop runs; a send that blocked the window's thread
      // would hold the ticks back.
      QTimer ticker;
      connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
      ticker.start(10);
      // Waits by running the event loop, which the ticker and the finished signal both need. The
      // 20 seconds are only an upper bound.
      QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 20000);
      QVERIFY(ticks > 0);
      QCOMPARE(m_prompter.texts.size(), 1);
      QVERIFY2(m_prompter.texts[0].startsWith(QString::fromLatin1(c.starts)), qPrintable(m_prompter.texts[0]));
      // The sheet was neither accepted nor moved to another tab, so sending the test mail must
      // itself have stored the page.
      QCOMPARE(options.nSmtpPort, uint32_t(c.port));  // stored before sending
    }
    ::close(silent);
    // Shows that the mail reached the server, beyond the dialog's own claim of success.
    QCOMPARE(server.Message(0).empty(), false);
  }
};

// The widgets need the application object this macro creates; the moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(OptionSheetTest)
#include "option_sheet_test.moc"
