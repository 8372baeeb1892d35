/*
 * Checks the tip dialog against a small tips file and an ini profile, both in a temporary folder.
 * The dialog takes its place in the file from the profile and stores the next one there, so the
 * tests open it several times and watch which tip comes up. A change in the file's modification
 * time sends it back to the first tip, which is why the tests set that time themselves. The
 * start-up box, by contrast, is stored only through the Close button.
 */
#include <QCheckBox>
#include <QPushButton>
#include <QSettings>
#include <QtTest>
#include <utime.h>

#include "app/support/recording_prompter.h"
#include "prefs/dialogs/tip_dialog.h"
#include "support/test_tree.h"

class TipDialogTest : public QObject {
  Q_OBJECT

  testsupport::TempDir m_dir;
  RecordingPrompter m_prompter;
  QString m_tips;
  QString m_profile;

  // Opens the dialog, returns its tip, and closes it as `close` says (true: "&Close").
  QString OpenAndClose(bool close = true) {
    CTipOfTheDayDlg dialog(m_prompter, m_tips, m_profile);
    const QString tip = dialog.TipText();
    if (close) QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("close")), Qt::LeftButton);
    return tip;
  }
  // Sets a fixed time, so that two writes within the same clock tick still count as different
  // files.
  void SetModified(time_t when) {
    struct utimbuf times {when, when};
    QCOMPARE(utime(m_tips.toLocal8Bit().constData(), &times), 0);
  }

 private slots:
  void init() {
    m_prompter = RecordingPrompter();
    m_tips = QString::fromStdString(m_dir / "tips.txt");
    m_profile = QString::fromStdString(m_dir / "ostrana.ini");
    // The folder is shared by the tests, so a place or box state stored by an earlier one has to
    // go.
    QFile::remove(m_profile);
    // Holds just two tips: the comment, the empty line and the line that begins with a blank are
    // skipped.
    testsupport::WriteFile(m_tips.toStdString(), "; comment\n\nTip A\n not a tip\nTip B\n");
    SetModified(1000000);
  }

  void EachOpeningShowsTheNextTipAndNextTipGoesRound() {
    QCOMPARE(OpenAndClose(), QStringLiteral("Tip A"));
    QCOMPARE(OpenAndClose(false), QStringLiteral("Tip B"));  // closed another way: the place is kept too
    // The file has two tips, so the third opening wraps round to the first.
    QCOMPARE(OpenAndClose(), QStringLiteral("Tip A"));
    CTipOfTheDayDlg dialog(m_prompter, m_tips, m_profile);
    QCOMPARE(dialog.TipText(), QStringLiteral("Tip B"));
    auto* next = dialog.findChild<QPushButton*>(QStringLiteral("nextTip"));
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(dialog.TipText(), QStringLiteral("Tip A"));
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(dialog.TipText(), QStringLiteral("Tip B"));
    QVERIFY(m_prompter.texts.isEmpty());
  }

  void AFileSavedAnewStartsFromItsFirstTip() {
    QCOMPARE(OpenAndClose(), QStringLiteral("Tip A"));
    testsupport::WriteFile(m_tips.toStdString(), "Tip C\nTip D\n");
    // Differs from the time set in init(). With the same time the dialog would go on from the
    // stored place instead of starting at Tip C.
    SetModified(2000000);
    QCOMPARE(OpenAndClose(), QStringLiteral("Tip C"));
    QCOMPARE(OpenAndClose(), QStringLiteral("Tip D"));
  }

  void TheStartUpBoxIsStoredOnlyByClose() {
    {
      CTipOfTheDayDlg dialog(m_prompter, m_tips, m_profile);
      auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("showTipsOnStartUp"));
      // With nothing stored in the profile the box starts ticked.
      QVERIFY(box->isChecked());
      box->setChecked(false);
      dialog.reject();  // not "&Close": nothing stored
    }
    // The default of 0 makes a missing key and a stored 0 look alike; both mean the box is ticked.
    QCOMPARE(QSettings(m_profile, QSettings::IniFormat).value(QStringLiteral("Tip/StartUp"), 0).toInt(), 0);
    {
      CTipOfTheDayDlg dialog(m_prompter, m_tips, m_profile);
      dialog.findChild<QCheckBox*>(QStringLiteral("showTipsOnStartUp"))->setChecked(false);
      QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("close")), Qt::LeftButton);
    }
    // The stored sense is inverted: 1 means do not show tips at start-up.
    QCOMPARE(QSettings(m_profile, QSettings::IniFormat).value(QStringLiteral("Tip/StartUp")).toInt(), 1);
    CTipOfTheDayDlg dialog(m_prompter, m_tips, m_profile);
    QVERIFY(!dialog.findChild<QCheckBox*>(QStringLiteral("showTipsOnStartUp"))->isChecked());

    // Tied to the program's preference, the box shows it and hands back what the user chose.
    CTipOfTheDayDlg tied(m_prompter, m_tips, m_profile);
    // Overrides the stored 1, which would otherwise leave the box clear as in the dialog above.
    tied.ShowBoxAs(true);
    QVERIFY(tied.ShowAtStartup());
    tied.findChild<QCheckBox*>(QStringLiteral("showTipsOnStartUp"))->setChecked(false);
    // Tells the caller whether the user's choice counts: it turns true only once the button is
    // clicked.
    QVERIFY(!tied.ClosedWithClose());
    QTest::mouseClick(tied.findChild<QPushButton*>(QStringLiteral("close")), Qt::LeftButton);
    QVERIFY(tied.ClosedWithClose());
    QVERIFY(!tied.ShowAtStartup());
  }

  void MissingFileAndAFileWithoutTips() {
    QFile::remove(m_tips);
    {
      CTipOfTheDayDlg dialog(m_prompter, m_tips, m_profile);
      // The message takes the place of a tip, and with no file there is nothing to step to.
      QCOMPARE(dialog.TipText(), QStringLiteral("Tips file does not exist in the prescribed directory"));
      QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("nextTip"))->isEnabled());
    }
    // Opening without a file must not store a place, which would have no file to belong to.
    QVERIFY(!QSettings(m_profile, QSettings::IniFormat).contains(QStringLiteral("Tip/FilePos")));

    testsupport::WriteFile(m_tips.toStdString(), "; only comments\n\n  indented\n");
    CTipOfTheDayDlg dialog(m_prompter, m_tips, m_profile);
    QCOMPARE(dialog.TipText(), QStringLiteral("The tips file holds no tip."));
    // The search for a tip has to end after going round the file once, or this click would not
    // return.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("nextTip")), Qt::LeftButton);
    QCOMPARE(dialog.TipText(), QStringLiteral("The tips file holds no tip."));
  }

  // A picture of the dialog for a person to look at: OSTRANA_SCREENSHOT_DIR=<folder>.
  void SavesAScreenshotWhenAsked() {
    const QString folder = qEnvironmentVariable("OSTRANA_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("OSTRANA_SCREENSHOT_DIR is not set");
    testsupport::WriteFile(m_tips.toStdString(),
                           "A job that is queued or running cannot be deleted or saved: stop it first, then try again.\n");
    CTipOfTheDayDlg dialog(m_prompter, m_tips, m_profile);
    dialog.show();
    QTest::qWait(100);
    QVERIFY(dialog.grab().save(folder + QStringLiteral("/tip-of-the-day.png")));
  }

  void AStoredPlaceBeyondTheFileIsTrouble() {
    QCOMPARE(OpenAndClose(), QStringLiteral("Tip A"));
    // The temporary settings object writes the value out when it is destroyed at the end of this
    // statement, before the dialog reads it. The tips file is 34 bytes long and its time is
    // unchanged, so the place is used and lies past the end.
    QSettings(m_profile, QSettings::IniFormat).setValue(QStringLiteral("Tip/FilePos"), 100000);
    CTipOfTheDayDlg dialog(m_prompter, m_tips, m_profile);
    QCOMPARE(m_prompter.texts, QStringList{QStringLiteral("Trouble reading the tips file")});
    QCOMPARE(dialog.TipText(), QString());
  }
};

QTEST_MAIN(TipDialogTest)
#include "tip_dialog_test.moc"
