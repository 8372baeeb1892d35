/*
 * Drives the Location page of the job sheet through its real widgets for backup, restore and
 * synchronize jobs, checking messages, focus and what reaches the job's settings and items. Most
 * tests open the sheet through a SheetDriver, go to the page, type into its edits and click Next
 * or accept the sheet. The driver's prompter records the messages and dialogs and answers browse
 * dialogs from a queue of paths. The slow index test builds the page itself, so that it can pass
 * in a file system that blocks one path; that object is shared, so each case resets it first and
 * releases and drains it afterwards.
 */
#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "editor/job_location_page.h"
#include "editor/sheet_driver.h"
#include "engine/backupset/backup_index.h"
#include "support/test_tree.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Opens of one path wait until the test lets them go, like a folder on a server that hangs.
class HangingFileSystem : public ForwardingFileSystem {
 public:
  // Read without the mutex, so it must be set while no open is running; the slow index test does
  // so before it creates a page.
  std::string hangs;

  // The lock ends with the block, so the real open below runs without it. Opens of other paths
  // never touch the mutex, and a held open still reads the real file once it is let go.
  bool OpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err) override {
    if (path == hangs) {
      std::unique_lock<std::mutex> lock(m_mutex);
      ++m_waiting;
      m_changed.notify_all();
      // The condition covers a Release that came before this open as well as spurious wakeups;
      // either way the flag decides, not the notification.
      m_changed.wait(lock, [this] { return m_released; });
      --m_waiting;
      m_changed.notify_all();
    }
    return ForwardingFileSystem::OpenForRead(path, file, err);
  }
  // The flag stays set, so later opens of the path pass straight through until Reset.
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  // Waits until no open is held up any more.
  void WaitUntilNoneWaits() {
    // Needs a Release first if an open is held, or it blocks forever. It returns at once when the
    // count is zero, and the count drops before the forwarded open runs, so that open may still be
    // under way.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waiting == 0; });
  }
  // Call this only after WaitUntilNoneWaits: a held thread that has been notified but has not yet
  // rechecked the flag would see it cleared and go back to waiting.
  void Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = false;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Opens now held up; guarded by m_mutex, like m_released.
  int m_waiting = 0;
  bool m_released = false;
};

// Outlives every read the pages start.
HangingFileSystem& Hanging() {
  // A cancelled read can still be inside OpenForRead after Store has returned, so the object must
  // not live on a test's stack.
  static HangingFileSystem files;
  return files;
}

// Builds a whole index file: the header line, then one line per source and location pair, each
// ended by a newline. The options end up in the restored job: the tests pass 128 and expect
// JOBOPT_PASSWORD, or pass 0 and expect JOBOPT_OVERWRITE alone.
std::string IndexText(uint32_t options, const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string text = FormatIndexHeader(3, 1, DateTimeStamp::FromParts({2026, 5, 17, 14, 5, 0}), options) + "\n";
  for (const auto& [source, location] : lines) text += FormatIndexLine(source, location) + "\n";
  return text;
}

}  // namespace

// Qt Test runs each private slot as a separate test. A failed QCOMPARE or QVERIFY returns from the
// function it stands in, so the remaining steps and table rows of that test are skipped.
class JobLocationPageTest : public QObject {
  Q_OBJECT

 private slots:
  void BackupFormRefusesWhatCannotBeTheDestinationAndFocusesTheEdit() {
    SheetDriver job(JOB_BACKUP);
    // The first item is included and the second, lacking ITEM_INCLUDE, is an exclude item; only
    // the first may block a destination with the same path.
    job.AddItem(ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, "/home/anna/Documents/");
    job.AddItem(ITEM_FOLDER, "/home/anna/Backup/");
    SetFieldText(job.settings->szFileName, "Documents");  // the page after it needs a title to be left
    CJobSheet& sheet = job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Location")));
    const int page = sheet.CurrentPage();
    QCOMPARE(sheet.Page(page)->Caption(), QStringLiteral("Location"));
    QVERIFY(sheet.BackButton()->isEnabled());
    QVERIFY(sheet.NextButton()->isVisible() && sheet.NextButton()->isEnabled());
    auto* edit = job.Find<QLineEdit>("destinationFolder");
    QVERIFY(edit && edit->isVisible());
    QCOMPARE(edit->maxLength(), 259);
    QVERIFY(!job.Find<QLineEdit>("secondFolder"));  // the backup form has one folder

    QString wide;  // 130 characters of two bytes each: fits the edit, not the field
    // U+00E9 takes two bytes in UTF-8, so 130 of them make 260, one more than the 259 allowed. The
    // edit's limit counts characters and lets them in, so only the check on Next can refuse them.
    for (int i = 0; i < 130; ++i) wide += QChar(0x00E9);
    TempDir files;
    testsupport::WriteFile(files / "afile", "x");
    struct Case { QString typed; QString message; };
    // The two Documents rows differ from the item's path in the trailing slash and in blanks
    // around it, so the comparison has to ignore both.
    const Case refused[] = {
        {QString::fromStdString(files / "afile"), QStringLiteral("The Folder Location names a file, not a folder.")},
        {QString(), QStringLiteral("Please enter the Folder Location")},
        {QStringLiteral("    "), QStringLiteral("Please enter the Folder Location")},
        {QStringLiteral("/home/anna/Documents"), QStringLiteral("The destination folder cannot be included in the folder list.")},
        {QStringLiteral(" /home/anna/Documents/ "), QStringLiteral("The destination folder cannot be included in the folder list.")},
        {wide, QStringLiteral("The Folder Location is too long: at most 259 bytes (UTF-8), not 260")},
    };
    for (const Case& c : refused) {
      // The bytes need a named variable, because constData points into them. The quotes in the
      // output make an empty or blank row visible when it fails.
      const QByteArray trace = c.typed.toUtf8();
      qInfo("typed: '%s'", trace.constData());
      job.prompter.texts.clear();
      // Takes the focus away from the edit, so that finding it there afterwards proves the refusal
      // moved it.
      sheet.NextButton()->setFocus();
      edit->setText(c.typed);
      QTest::mouseClick(sheet.NextButton(), Qt::LeftButton);
      QCOMPARE(job.prompter.texts, QStringList{c.message});
      QCOMPARE(sheet.CurrentPage(), page);
      // Polled, since a focus change may need the event loop to run first.
      QTRY_VERIFY(edit->hasFocus());
      QCOMPARE(FieldString(FieldText(job.settings->szFirstFolder)), QString());  // nothing stored
    }
    // Inside an included folder, or the path of an exclude item, is accepted and stored as typed.
    for (const QString& typed : {QStringLiteral("/home/anna/Backup/"), QStringLiteral(" /home/anna/Documents/Backups")}) {
      job.prompter.texts.clear();
      edit->setText(typed);
      QTest::mouseClick(sheet.NextButton(), Qt::LeftButton);
      QCOMPARE(job.prompter.texts, QStringList());
      QCOMPARE(sheet.CurrentPage(), page + 1);
      // The leading blank of the second path survives: blanks are ignored for the checks but not
      // removed from what is stored.
      QCOMPARE(FieldString(FieldText(job.settings->szFirstFolder)), typed);
      QVERIFY(sheet.GoTo(page));
    }
  }

  void BackupFormBrowsesForAFolderFromWhatIsTyped() {
    SheetDriver job(JOB_BACKUP);
    SetFieldText(job.settings->szFirstFolder, "/srv/old");
    // With an id set, the sheet is expected to open outside wizard mode, so the test saves with
    // accept instead of Next.
    job.settings->nJobId = 4;
    CJobSheet& sheet = job.Open();
    QVERIFY(!sheet.WizardMode());
    QVERIFY(job.GoToPage(QStringLiteral("Location")));
    auto* edit = job.Find<QLineEdit>("destinationFolder");
    QCOMPARE(edit->text(), QStringLiteral("/srv/old"));
    // Only one path is queued: the first click takes it, and the second finds the queue empty,
    // which counts as cancelling the dialog.
    job.prompter.paths = {QStringLiteral("/srv/backups")};
    QTest::mouseClick(job.Find<QPushButton>("browseDestination"), Qt::LeftButton);
    QCOMPARE(edit->text(), QStringLiteral("/srv/backups"));
    QTest::mouseClick(job.Find<QPushButton>("browseDestination"), Qt::LeftButton);  // cancelled
    QCOMPARE(edit->text(), QStringLiteral("/srv/backups"));
    QCOMPARE(job.prompter.dialogTitles, (QStringList{QStringLiteral("Select Folder"), QStringLiteral("Select Folder")}));
    // The second dialog starts at /srv/backups although nothing has been saved yet, so the start
    // folder comes from the edit and not from the settings.
    QCOMPARE(job.prompter.folders, (QStringList{QStringLiteral("/srv/old"), QStringLiteral("/srv/backups")}));
    sheet.accept();
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    QCOMPARE(FieldString(FieldText(job.settings->szFirstFolder)), QStringLiteral("/srv/backups"));
  }

  void FolderEditsCompleteFolderNamesAsTheyAreTyped() {
    TempDir dir;
    // Writing the picture also creates its folder. The text file beside it shares the typed prefix
    // "Pho", so only a filter on folders can keep it out of the list.
    WriteFile(dir / "Photos 2026/a.jpg", "x");
    WriteFile(dir / "Photocopies.txt", "x");
    SheetDriver job(JOB_SYNCHRONIZE);
    job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Location")));
    auto* edit = job.Find<QLineEdit>("secondFolder");
    QVERIFY(edit->completer());
    edit->setFocus();
    // Typed key by key because a QCompleter reacts to edits by the user; setText would not bring
    // up the popup.
    QTest::keyClicks(edit, QString::fromStdString(dir / "Pho"));
    QCompleter* completer = edit->completer();
    QTRY_VERIFY(completer->popup()->isVisible());
    QStringList offered;
    // setCurrentRow returns false past the last completion, which ends the loop.
    for (int row = 0; completer->setCurrentRow(row); ++row) offered << completer->currentCompletion();
    QCOMPARE(offered, QStringList{QString::fromStdString(dir / "Photos 2026")});  // folders only
  }

  void RestoreFormReadsTheIndexOfANewJobOnce() {
    TempDir dir;
    // Two lines and options 128 here, one line and options 0 in the other index, so the job shows
    // which of them was read.
    WriteFile(dir / "Docs.oix", IndexText(128, {{"/home/anna/a.txt", "home/anna/a.txt"}, {"/home/anna/b.txt", "home/anna/b.txt"}}));
    WriteFile(dir / "Other.oix", IndexText(0, {{"/home/anna/c.txt", "home/anna/c.txt"}}));
    SheetDriver job(JOB_RESTORE);
    CJobSheet& sheet = job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Location")));
    const int page = sheet.CurrentPage();
    QCOMPARE(page, 1);
    auto* edit = job.Find<QLineEdit>("indexFile");
    QVERIFY(!edit->isReadOnly());
    QCOMPARE(edit->maxLength(), 259);

    edit->setText(QStringLiteral("  "));
    QTest::mouseClick(sheet.NextButton(), Qt::LeftButton);
    QCOMPARE(job.prompter.texts, QStringList{QStringLiteral("Please enter the Index File Location")});
    QTRY_VERIFY(edit->hasFocus());
    QCOMPARE(sheet.CurrentPage(), page);
    QVERIFY(job.items.empty());

    // Browsing opens in the folder of what is typed, offering index files first.
    edit->setText(QString::fromStdString(dir / "Old.oix"));
    job.prompter.paths = {QString::fromStdString(dir / "Docs.oix")};
    QTest::mouseClick(job.Find<QPushButton>("browseIndexFile"), Qt::LeftButton);
    QCOMPARE(job.prompter.dialogTitles, QStringList{QStringLiteral("Select File")});
    // Old.oix does not exist; the dialog gets just the folder part of the typed path.
    QCOMPARE(job.prompter.folders, QStringList{QString::fromStdString(dir.path())});
    QCOMPARE(job.prompter.filters, QStringList{QStringLiteral("Index Files (*.oix);;All Files (*)")});
    QCOMPARE(edit->text(), QString::fromStdString(dir / "Docs.oix"));

    QTest::mouseClick(sheet.NextButton(), Qt::LeftButton);
    QCOMPARE(sheet.CurrentPage(), page + 1);
    QCOMPARE(FieldString(FieldText(job.settings->szFirstFolder)), QString::fromStdString(dir / "Docs.oix"));
    QCOMPARE(job.settings->nMode, 1);
    // Overwrite is set for any index that was read, as the tests with options 0 show; the password
    // option comes from the 128 in the header.
    QCOMPARE(job.settings->dwOptions, JOBOPT_OVERWRITE | JOBOPT_PASSWORD);
    QCOMPARE(job.items.size(), size_t(2));
    QCOMPARE(job.items[0]->dwFlags, ITEM_INCLUDE | ITEM_FILE);
    // An item's path is the source and the location joined by a bar, and items follow the order of
    // the index lines.
    QCOMPARE(job.items[1]->strPath, std::string("/home/anna/b.txt|home/anna/b.txt"));

    // Going back and choosing another index keeps the items of the first.
    QVERIFY(sheet.GoTo(page));
    edit->setText(QString::fromStdString(dir / "Other.oix"));
    QTest::mouseClick(sheet.NextButton(), Qt::LeftButton);
    // The new path is stored even though that index is not read: a read would have left one item,
    // or three if added, and no password option.
    QCOMPARE(FieldString(FieldText(job.settings->szFirstFolder)), QString::fromStdString(dir / "Other.oix"));
    QCOMPARE(job.items.size(), size_t(2));
    QCOMPARE(job.settings->dwOptions, JOBOPT_OVERWRITE | JOBOPT_PASSWORD);
  }

  void RestoreFormLeavesTheJobWithoutItemsWhenTheIndexCannotBeRead() {
    TempDir dir;
    WriteFile(dir / "letter.txt", "Dear Anna,\nthe backup is fine.\n");
    // One path does not exist and the other is a file that is no index; both must end the same
    // way, each with a fresh job.
    for (const std::string& path : {dir / "missing.oix", dir / "letter.txt"}) {
      SheetDriver job(JOB_RESTORE);
      CJobSheet& sheet = job.Open();
      QVERIFY(job.GoToPage(QStringLiteral("Location")));
      job.Find<QLineEdit>("indexFile")->setText(QString::fromStdString(path));
      QTest::mouseClick(sheet.NextButton(), Qt::LeftButton);
      // Unlike a blank path, an unreadable index does not hold the user on the page.
      QCOMPARE(sheet.CurrentPage(), 2);
      // The user is told which file and why: a job without items cannot restore anything.
      QCOMPARE(job.prompter.texts.size(), 1);
      QVERIFY2(job.prompter.texts[0].startsWith(QStringLiteral("The index file ") + QString::fromStdString(path) +
                                                QStringLiteral(" cannot be used: ")),
               qPrintable(job.prompter.texts[0]));
      QVERIFY(job.items.empty());
      // The failed read must leave the options untouched too, not just the items.
      QCOMPARE(job.settings->dwOptions, 0u);
      // A later try with a real index reads it, since the job has no items yet.
      WriteFile(dir / "Docs.oix", IndexText(0, {{"/a", "a"}}));
      QVERIFY(sheet.GoTo(1));
      job.Find<QLineEdit>("indexFile")->setText(QString::fromStdString(dir / "Docs.oix"));
      QTest::mouseClick(sheet.NextButton(), Qt::LeftButton);
      QCOMPARE(job.items.size(), size_t(1));
      QCOMPARE(job.settings->dwOptions, JOBOPT_OVERWRITE);
    }
  }

  void RestoreFormOfAStoredJobKeepsItsIndexFile() {
    TempDir dir;
    WriteFile(dir / "Docs.oix", IndexText(0, {{"/a", "a"}, {"/b", "b"}}));
    SheetDriver job(JOB_RESTORE);
    job.settings->nJobId = 9;
    SetFieldText(job.settings->szFirstFolder, dir / "Docs.oix");
    // One item against two lines in the index, and without the ITEM_INCLUDE that a read sets, so a
    // second read would show in both the count and the flags.
    job.AddItem(ITEM_FILE, "/a|a");
    CJobSheet& sheet = job.Open(1);
    auto* edit = job.Find<QLineEdit>("indexFile");
    QCOMPARE(edit->text(), QString::fromStdString(dir / "Docs.oix"));
    QVERIFY(edit->isReadOnly());
    QVERIFY(!job.Find<QPushButton>("browseIndexFile")->isEnabled());
    sheet.accept();
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    QCOMPARE(job.items.size(), size_t(1));  // not read again
    QCOMPARE(job.items[0]->dwFlags, ITEM_FILE);
  }

  void ASlowIndexShowsAWayOutAndCancelLeavesTheJobWithoutItems() {
    TempDir dir;
    WriteFile(dir / "Slow.oix", IndexText(128, {{"/a", "a"}}));
    HangingFileSystem& files = Hanging();
    files.hangs = dir / "Slow.oix";
    struct Case { bool cancel; size_t items; };
    // The cancelled case leaves its read blocked, so the release and wait at the end of the loop
    // are what allow the next case to reset the shared file system.
    for (const Case c : {Case{true, 0}, Case{false, 1}}) {
      files.Reset();
      SheetDriver job(JOB_RESTORE);
      JobEditing editing{*job.settings, job.items, *job.options.front(), job.prompter};
      CJobLocation page(editing, nullptr, files);
      page.show();
      page.EnsureLoaded();
      page.findChild<QLineEdit*>(QStringLiteral("indexFile"))->setText(QString::fromStdString(dir / "Slow.oix"));
      bool sawProgress = false;
      // Store does not return while the read is held, but it keeps processing events, so a timer
      // is how the test can act in the meantime.
      QTimer watch;
      watch.setInterval(20);
      connect(&watch, &QTimer::timeout, &page, [&] {
        auto* progress = page.findChild<QProgressDialog*>(QStringLiteral("indexReadProgress"));
        // The dialog can exist before it is visible, so ticks are ignored until it shows. The flag
        // makes the test act once, however many ticks follow.
        if (!progress || !progress->isVisible() || sawProgress) return;
        sawProgress = true;
        QCOMPARE(progress->labelText(), QStringLiteral("Reading the index file..."));
        if (c.cancel) progress->cancel();
        else files.Release();
      });
      watch.start();
      page.Store();  // returns once the read is done or given up
      watch.stop();
      QVERIFY(sawProgress);
      QCOMPARE(job.items.size(), c.items);
      QCOMPARE(job.settings->dwOptions, c.cancel ? 0u : (JOBOPT_OVERWRITE | JOBOPT_PASSWORD));
      // Lets go of the read that a cancelled case abandoned; in the other case the timer has
      // already done it and this changes nothing.
      files.Release();
      files.WaitUntilNoneWaits();
    }
  }

  void SyncFormRefusesMissingOrEqualFoldersAndFocusesTheOneAtFault() {
    SheetDriver job(JOB_SYNCHRONIZE);
    CJobSheet& sheet = job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Location")));
    auto* first = job.Find<QLineEdit>("firstFolder");
    auto* second = job.Find<QLineEdit>("secondFolder");
    QVERIFY(first->isVisible() && second->isVisible());
    QCOMPARE(second->maxLength(), 259);
    QString wide;
    for (int i = 0; i < 130; ++i) wide += QChar(0x00E9);
    TempDir files;
    testsupport::WriteFile(files / "afile", "x");
    const QString afile = QString::fromStdString(files / "afile");
    struct Case { QString first; QString second; QString message; QLineEdit* focus; };
    // Each row names the edit that must get the focus. Equal folders, here differing only in a
    // trailing slash, are blamed on the first one.
    const Case refused[] = {
        {QString(), QStringLiteral("/b"), QStringLiteral("Please enter the First Folder Location"), first},
        {QStringLiteral("/a"), QStringLiteral("   "), QStringLiteral("Please enter the Second Folder Location"), second},
        {QStringLiteral("/data"), QStringLiteral("/data/"), QStringLiteral("The First and Second Folder Location cannot be the same."), first},
        {QStringLiteral("/a"), wide, QStringLiteral("The Second Folder Location is too long: at most 259 bytes (UTF-8), not 260"), second},
        {afile, QStringLiteral("/b"), QStringLiteral("The First Folder Location names a file, not a folder."), first},
        {QStringLiteral("/a"), afile, QStringLiteral("The Second Folder Location names a file, not a folder."), second},
    };
    for (const Case& c : refused) {
      qInfo("%s", c.message.toUtf8().constData());
      job.prompter.texts.clear();
      sheet.NextButton()->setFocus();
      first->setText(c.first);
      second->setText(c.second);
      QTest::mouseClick(sheet.NextButton(), Qt::LeftButton);
      QCOMPARE(job.prompter.texts, QStringList{c.message});
      QTRY_VERIFY(c.focus->hasFocus());
      QCOMPARE(sheet.CurrentPage(), 1);
    }
    QVERIFY(FieldText(job.settings->szFirstFolder).empty());
    // Each browse button fills its own edit; the names may differ only in letter case.
    first->setText(QStringLiteral("/data"));
    second->setText(QStringLiteral("/a"));
    // Handed out in the order of the clicks, so the first edit gets Data and the second data.
    job.prompter.paths = {QStringLiteral("/home/anna/Data"), QStringLiteral("/home/anna/data")};
    QTest::mouseClick(job.Find<QPushButton>("browseFirstFolder"), Qt::LeftButton);
    QTest::mouseClick(job.Find<QPushButton>("browseSecondFolder"), Qt::LeftButton);
    QCOMPARE(job.prompter.dialogTitles, (QStringList{QStringLiteral("Select Folder"), QStringLiteral("Select Folder")}));
    // Each dialog started from the text of its own edit, which a button wired to the wrong edit
    // would not do.
    QCOMPARE(job.prompter.folders, (QStringList{QStringLiteral("/data"), QStringLiteral("/a")}));
    job.prompter.texts.clear();
    QTest::mouseClick(sheet.NextButton(), Qt::LeftButton);
    QCOMPARE(job.prompter.texts, QStringList());
    QCOMPARE(sheet.CurrentPage(), 2);
    QCOMPARE(FieldString(FieldText(job.settings->szFirstFolder)), QStringLiteral("/home/anna/Data"));
    QCOMPARE(FieldString(FieldText(job.settings->szSecondFolder)), QStringLiteral("/home/anna/data"));
  }

  // Pictures of the three forms for a person to look at: OSTRANA_SCREENSHOT_DIR=<folder>.
  void SavesScreenshotsWhenAsked() {
    const QString folder = qEnvironmentVariable("OSTRANA_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("OSTRANA_SCREENSHOT_DIR is not set");
    const struct { int type; const char* name; } forms[] = {
        {JOB_BACKUP, "location-backup.png"}, {JOB_RESTORE, "location-restore.png"}, {JOB_SYNCHRONIZE, "location-synchronize.png"}};
    for (const auto& form : forms) {
      SheetDriver job(form.type);
      // A restore job keeps its index file in the field that holds the folder for the other types.
      SetFieldText(job.settings->szFirstFolder, form.type == JOB_RESTORE ? "/home/anna/Backups/Docs_2026_12_19.oix" : "/home/anna/Backups");
      SetFieldText(job.settings->szSecondFolder, "/media/anna/USB/Backups");
      job.Open();
      QVERIFY(job.GoToPage(QStringLiteral("Location")));
      // Runs the event loop for a moment so that the page is laid out and painted before it is
      // grabbed.
      QTest::qWait(100);
      // save returns false when the picture cannot be written, for instance if the folder does not
      // exist, and that fails the test.
      QVERIFY(job.sheet->grab().save(folder + QLatin1Char('/') + QString::fromLatin1(form.name)));
    }
  }
};

// Supplies main with a QApplication, which the widgets need. The moc include after it is required
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(JobLocationPageTest)
#include "job_location_page_test.moc"
