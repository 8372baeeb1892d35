/*
 * Checks three editor pages against records held in memory, with no sheet around them: the restore
 * file tree, the restore settings and the synchronize settings. A page is built on a JobEditing
 * that refers to the test's settings, items, options and prompter, then EnsureLoaded fills its
 * controls. The tests work those controls and compare the records afterwards. Ticks and path edits
 * on the tree reach the items at once, while the two settings pages write to the record in Store.
 * Refusals are read from the recording prompter, so no message box has to be answered.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QtTest>

#include "app/support/recording_prompter.h"
#include "editor/file_path_dialog.h"
#include "editor/job_file_restore_page.h"
#include "editor/job_restore_settings_page.h"
#include "editor/job_sync_settings_page.h"
#include "engine/backupset/backup_index.h"
#include "store/new_job.h"

namespace {

std::unique_ptr<FileItem> RestoreItem(const std::string& restoreAs, const std::string& storedAs, bool include = true) {
  auto item = std::make_unique<FileItem>();
  item->dwFlags = ITEM_FILE | (include ? ITEM_INCLUDE : 0);
  // The place to restore to comes first and the stored place second. FormatIndexLine codes a "|"
  // inside a name, so the bare one between the halves stays the separator.
  item->strPath = FormatIndexLine(restoreAs, storedAs);
  return item;
}

// Answers the next modal "Folder & File Path" dialog with `restoreAs` (OK), once it is open.
void AnswerFilePath(const QString& restoreAs, QStringList* seen = nullptr) {
  // Queue this before EditSelected: that call blocks in the dialog's own event loop, and the zero
  // timer fires from there. `seen` is kept as a bare pointer, so the list has to outlive the
  // dialog.
  QTimer::singleShot(0, [restoreAs, seen] {
    auto* dialog = qobject_cast<CFilePathDlg*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("restoreAs"));
    // Read before the new text goes in, so `seen` holds what the dialog opened with: restore
    // place, then stored place.
    if (seen) *seen << edit->text() << dialog->findChild<QLineEdit*>(QStringLiteral("storedAs"))->text();
    edit->setText(restoreAs);
    dialog->accept();
    // A refused accept leaves the dialog open, and without this reject EditSelected would not
    // return and the test would hang.
    if (dialog->isVisible()) dialog->reject();  // refused: the test sees the item unchanged
  });
}

}  // namespace

class JobRestorePagesTest : public QObject {
  Q_OBJECT

  RecordingPrompter m_prompter;
  OptionsList m_options;
  FileItemList m_items;
  std::unique_ptr<JobSettingsRecord> m_settings;
  // Refers to the record in m_settings, so replacing m_settings leaves this one dangling until it
  // is built again.
  std::unique_ptr<JobEditing> m_editing;

  // Decodes the item itself, not the text in the tree. A bad line ends the run with qFatal because
  // QVERIFY returns without a value and cannot stand in a function that returns one.
  IndexLine Parts(int index) {
    IndexLine line;
    std::string error;
    if (!ParseIndexLine(m_items[index]->strPath, line, error)) qFatal("bad item");
    return line;
  }
  // A partly ticked folder counts as not ticked here, so it goes to Checked.
  void Click(QTreeWidgetItem* node) {
    node->setCheckState(0, node->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }

 private slots:
  // Qt Test calls this before each test function, so ticks and moved paths do not leak into the
  // next one. The settings record is made before the JobEditing that refers to it.
  void init() {
    m_prompter = RecordingPrompter();
    m_options.clear();
    m_options.push_back(NewZeroRecord<OptionsRecord>());
    m_items.clear();
    m_items.push_back(RestoreItem("/home/ann/docs/a.txt", "home/ann/docs/a.txt"));
    m_items.push_back(RestoreItem("/home/ann/docs/README", "home/ann/docs/README"));
    // Excluded from the start and with a "|" in its name: it serves both the tick tests and the
    // index coding tests.
    m_items.push_back(RestoreItem("/home/ann/pics/x|y.png", "home/ann/pics/x|y.png", false));
    m_settings = NewJobSettings("Back", JOB_RESTORE, DateTimeStamp::FromParts({2026, 12, 19, 9, 0, 0}));
    m_editing = std::make_unique<JobEditing>(JobEditing{*m_settings, m_items, *m_options.front(), m_prompter});
  }

  void FilesAreGroupedByTheFolderTheyAreStoredIn() {
    CJobFileRestore page(*m_editing);
    page.EnsureLoaded();
    QTreeWidget* tree = page.Tree();
    QCOMPARE(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* docs = tree->topLevelItem(0);
    QCOMPARE(docs->text(0), QStringLiteral("home/ann/docs/"));
    QVERIFY(docs->font(0).bold());
    QVERIFY(docs->isExpanded());
    QCOMPARE(docs->childCount(), 2);
    QCOMPARE(docs->child(1)->text(0), QStringLiteral("/home/ann/docs/README"));
    // A "|" in a name is shown as it is, not as the index writes it.
    QCOMPARE(tree->topLevelItem(1)->child(0)->text(0), QStringLiteral("/home/ann/pics/x|y.png"));
    QCOMPARE(tree->topLevelItem(1)->child(0)->checkState(0), Qt::Unchecked);
    QCOMPARE(page.WizardButtons(), int(WIZARD_KEEP));
  }

  void TicksGoIntoTheItemsAndAFolderTicksAllItsFiles() {
    CJobFileRestore page(*m_editing);
    page.EnsureLoaded();
    QTreeWidgetItem* docs = page.Tree()->topLevelItem(0);
    Click(docs->child(0));
    // No Store is called in this test: the flag follows the click directly.
    QVERIFY(!(m_items[0]->dwFlags & ITEM_INCLUDE));
    QCOMPARE(docs->checkState(0), Qt::PartiallyChecked);
    Click(docs->child(0));
    QVERIFY(m_items[0]->dwFlags & ITEM_INCLUDE);
    QCOMPARE(docs->checkState(0), Qt::Checked);
    // The folder's first file is ticked: a click clears them all, the next ticks them all.
    Click(docs);
    QVERIFY(!(m_items[0]->dwFlags & ITEM_INCLUDE));
    QVERIFY(!(m_items[1]->dwFlags & ITEM_INCLUDE));
    Click(docs);
    QVERIFY((m_items[0]->dwFlags & ITEM_INCLUDE) && (m_items[1]->dwFlags & ITEM_INCLUDE));
    // The file of the other folder was excluded before and stays so; a folder's click reaches its
    // own children only.
    QCOMPARE(m_items[2]->dwFlags & ITEM_INCLUDE, 0u);
  }

  void EditingAFolderMovesEachOfItsFilesAndABlankPlaceIsRefused() {
    CJobFileRestore page(*m_editing);
    page.EnsureLoaded();
    QTreeWidgetItem* docs = page.Tree()->topLevelItem(0);
    page.Tree()->setCurrentItem(docs);
    QStringList seen;
    AnswerFilePath(QStringLiteral("/srv/new"), &seen);
    page.EditSelected();
    // A folder has no single restore place to show, so its edit opens with one blank.
    QCOMPARE(seen, (QStringList{QStringLiteral(" "), QStringLiteral("home/ann/docs/")}));
    // Folder typed, a slash added, then the file's own name: "/srv/new" and "a.txt" give
    // "/srv/new/a.txt".
    QCOMPARE(Parts(0).path, std::string("/srv/new/a.txt"));
    QCOMPARE(Parts(1).path, std::string("/srv/new/README"));  // no extension, no trailing dot
    QCOMPARE(Parts(0).location, std::string("home/ann/docs/a.txt"));
    QCOMPARE(docs->child(0)->text(0), QStringLiteral("/srv/new/a.txt"));
    QCOMPARE(Parts(2).path, std::string("/home/ann/pics/x|y.png"));  // another folder: unchanged

    // The single blank left as it is would restore into the root folder: refused.
    AnswerFilePath(QStringLiteral(" "));
    page.EditSelected();
    // The message came once, and the earlier, accepted move put nothing in the prompter.
    QCOMPARE(m_prompter.texts.size(), 1);
    QCOMPARE(Parts(0).path, std::string("/srv/new/a.txt"));
  }

  void EditingAFileKeepsItsStoredPlaceAndTheIndexCoding() {
    CJobFileRestore page(*m_editing);
    page.EnsureLoaded();
    QTreeWidgetItem* node = page.Tree()->topLevelItem(1)->child(0);
    page.Tree()->setCurrentItem(node);
    AnswerFilePath(QStringLiteral("  /tmp/restored|copy.png  "));
    page.EditSelected();
    // The blanks around the typed path are dropped; the "|" inside it is kept.
    QCOMPARE(Parts(2).path, std::string("/tmp/restored|copy.png"));
    QCOMPARE(Parts(2).location, std::string("home/ann/pics/x|y.png"));
    // The raw line has "%7C" for the bar in both names, which leaves one bare "|" to split at.
    QCOMPARE(m_items[2]->strPath, std::string("/tmp/restored%7Ccopy.png|home/ann/pics/x%7Cy.png"));
    QCOMPARE(node->text(0), QStringLiteral("/tmp/restored|copy.png"));
  }

  void RestoreSettingsFollowTheBackupsPassword() {
    m_settings->dwOptions = JOBOPT_OVERWRITE | JOBOPT_PASSWORD;
    {
      // The block ends this page before the record is changed for the second one, which has to
      // load the new options itself.
      CJobFileResetting page(*m_editing);
      page.EnsureLoaded();
      QVERIFY(page.findChild<QCheckBox*>(QStringLiteral("overwrite"))->isChecked());
      auto* password = page.findChild<QLineEdit*>(QStringLiteral("password"));
      QVERIFY(password->isEnabled());
      // The password option is on and nothing has been typed yet, so the page refuses.
      QVERIFY(!page.Validate());
      QCOMPARE(m_prompter.texts, QStringList{QStringLiteral("Please enter a password")});
      password->setText(QStringLiteral("pw"));
      page.findChild<QCheckBox*>(QStringLiteral("overwrite"))->setChecked(false);
      QVERIFY(page.Validate());
      page.Store();
      // Clearing the box removed JOBOPT_OVERWRITE and left the password bit alone.
      QCOMPARE(m_settings->dwOptions, JOBOPT_PASSWORD);
      QCOMPARE(std::string(FieldText(m_settings->szPassword)), std::string("pw"));
    }
    m_settings->dwOptions = 0;
    SetFieldText(m_settings->szPassword, "");
    CJobFileResetting page(*m_editing);
    page.EnsureLoaded();
    QVERIFY(!page.findChild<QLineEdit*>(QStringLiteral("password"))->isEnabled());
    // With the option off the edit is disabled, and an empty password passes.
    QVERIFY(page.Validate());
  }

  void BothFoldersClearsAndDisablesDeletion() {
    m_settings = NewJobSettings("Mirror", JOB_SYNCHRONIZE, DateTimeStamp::FromParts({2026, 12, 19, 9, 0, 0}));
    m_settings->dwOptions = JOBOPT_DELETE_ORPHANS;
    // The record made in init is gone after the assignment above, so m_editing cannot be used
    // here; a local JobEditing refers to the new record.
    JobEditing editing{*m_settings, m_items, *m_options.front(), m_prompter};
    CJobSyncSettings page(editing);
    page.EnsureLoaded();
    auto* orphans = page.findChild<QCheckBox*>(QStringLiteral("deleteOrphans"));
    QVERIFY(page.findChild<QRadioButton*>(QStringLiteral("firstToSecond"))->isChecked());
    QVERIFY(orphans->isChecked());
    page.findChild<QRadioButton*>(QStringLiteral("bothFolders"))->click();
    QVERIFY(!orphans->isChecked());
    QVERIFY(!orphans->isEnabled());
    page.Store();
    QCOMPARE(m_settings->nMode, 2);
    // The tick was cleared along with the choice of both folders, so Store drops
    // JOBOPT_DELETE_ORPHANS from the record.
    QCOMPARE(m_settings->dwOptions, 0u);
    page.findChild<QRadioButton*>(QStringLiteral("secondToFirst"))->click();
    QVERIFY(orphans->isEnabled());
  }
};

QTEST_MAIN(JobRestorePagesTest)
#include "job_restore_pages_test.moc"
