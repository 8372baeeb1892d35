/*
 * Tests the page that edits a job's list of included and excluded paths, together with its picker
 * dialog, its context menu and its behaviour inside a job sheet. The page works directly on
 * m_items: typing, picking, dropping, toggling and removing change that list at once, so tests
 * compare the visible rows with the items without storing first. init() makes a new record, an
 * empty list and a real temporary folder tree for each test, because whether a path exists decides
 * how it is added. Picker dialogs are handed to a runner function set by the test, whose result
 * stands for OK or Cancel.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <cstring>

#include "app/support/recording_prompter.h"
#include "editor/item_picker_dialog.h"
#include "editor/job_files_page.h"
#include "editor/job_sheet.h"
#include "store/new_job.h"
#include "support/test_tree.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The path is used exactly as given, so a folder has to be passed with its trailing slash, the
// form in which the page itself adds folders.
std::unique_ptr<FileItem> Item(uint32_t flags, const std::string& path) {
  return std::make_unique<FileItem>(FileItem{flags, path});
}

}  // namespace

class JobFilesPageTest : public QObject {
  Q_OBJECT

  RecordingPrompter m_prompter;
  OptionsList m_options;
  // The page edits this list in place; it is also where a test puts the items that should be there
  // on loading.
  FileItemList m_items;
  std::unique_ptr<JobSettingsRecord> m_settings;
  std::unique_ptr<testsupport::TempDir> m_dir;
  QString m_root;

  // The JobEditing must live as long as the page that was given it, so it is on the heap and
  // deleted by the page's destroyed signal. That signal comes from the QObject base, after the
  // page's own destructor has run. Add items before calling this, as EnsureLoaded builds the rows
  // from them.
  std::unique_ptr<CJobFiles> Page() {
    auto* editing = new JobEditing{*m_settings, m_items, *m_options.front(), m_prompter};
    auto page = std::make_unique<CJobFiles>(*editing);
    connect(page.get(), &QObject::destroyed, [editing] { delete editing; });
    page->EnsureLoaded();
    page->show();
    return page;
  }

  // A trailing slash in the argument is kept, which matters because "Docs" and "Docs/" mean
  // different things to the tests.
  QString Path(const char* relative) const { return m_root + QLatin1Char('/') + QLatin1String(relative); }

  static QStringList Rows(CJobFiles& page) {
    QStringList rows;
    for (int i = 0; i < page.List()->topLevelItemCount(); ++i) rows << page.List()->topLevelItem(i)->text(0);
    return rows;
  }
  // The expected numbers follow from an item's flags: 1 for include, plus 2 for a file, plus 4 for
  // sub-folders. An included folder with sub-folders gives 1 + 4 = 5, an excluded file gives 2,
  // and a plain excluded folder 0.
  static QList<int> Pictures(CJobFiles& page) {
    QList<int> pictures;
    for (int i = 0; i < page.List()->topLevelItemCount(); ++i)
      pictures << page.List()->topLevelItem(i)->data(0, CJobFiles::PictureRole).toInt();
    return pictures;
  }
  // Gives the rows from top to bottom, whatever the order in which they were clicked.
  static QList<int> SelectedRows(CJobFiles& page) {
    QList<int> rows;
    for (int i = 0; i < page.List()->topLevelItemCount(); ++i)
      if (page.List()->topLevelItem(i)->isSelected()) rows << i;
    return rows;
  }
  // Reads the items, not the rows, so it also shows an item that has no row because its path is a
  // duplicate.
  QStringList ItemPaths() const {
    QStringList paths;
    for (const auto& item : m_items) paths << Q(item->strPath);
    return paths;
  }
  QList<uint32_t> ItemFlags() const {
    QList<uint32_t> flags;
    for (const auto& item : m_items) flags << item->dwFlags;
    return flags;
  }

  // Selects rows as the user does: a click on the first, Ctrl+click on the others.
  static void Select(CJobFiles& page, const QList<int>& rows) {
    QTreeWidget* list = page.List();
    // Makes an empty list of rows mean "nothing selected".
    list->clearSelection();
    for (int i = 0; i < rows.size(); ++i) {
      const QRect rect = list->visualItemRect(list->topLevelItem(rows[i]));
      // A plain click replaces the selection and Ctrl+click adds to it. The click needs the row's
      // rectangle on screen, so the page must be shown.
      QTest::mouseClick(list->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier, rect.center());
    }
  }

  static QStringList MenuTexts(QMenu* menu) {
    QStringList texts;
    // Separators are turned into "-", so that their places are compared along with the texts.
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
  }
  static void Trigger(QMenu* menu, const char* name) {
    QAction* action = menu->findChild<QAction*>(QString::fromLatin1(name));
    // A failure here returns only from this helper; the test is marked as failed but the caller
    // runs on.
    QVERIFY2(action, name);
    action->trigger();
  }

  // Ticks (or clears) the box of `path` in the picker with the Space key, once the tree has it.
  static void Tick(CItemPickerDlg& picker, const QString& path) {
    QModelIndex index;
    // The model may not know the path until its folder has been read, so the lookup is repeated
    // until it succeeds or the wait runs out.
    QTRY_VERIFY((index = picker.Model()->index(path)).isValid());
    // Space acts on the current row, so the row has to be made current first.
    picker.Tree()->setCurrentIndex(index);
    QTest::keyClick(picker.Tree(), Qt::Key_Space);
  }

  // The names the picker lists in `folder` now.
  static QStringList Listed(CItemPickerDlg& picker, const QString& folder) {
    CItemPickerModel* model = picker.Model();
    const QModelIndex parent = model->index(folder);
    QStringList names;
    for (int row = 0; row < model->rowCount(parent); ++row) names << model->fileName(model->index(row, 0, parent));
    // Sorting makes the result independent of the model's row order. Capitals come before small
    // letters here, so expected lists must be written like ".hidden", "Docs", "Music", "a.txt".
    names.sort();
    return names;
  }
  // Waits until the picker lists exactly `names` in `folder` (it reads folders on its own thread).
  static void ExpectListed(CItemPickerDlg& picker, const QString& folder, const QStringList& names) {
    // Asks for the folder to be read; without this a folder nobody has expanded could stay empty.
    picker.Model()->fetchMore(picker.Model()->index(folder));
    QTRY_COMPARE(Listed(picker, folder), names);
  }

  // Sends both events to the page directly, and the drop even when the entry was not accepted. The
  // drop handler must therefore turn down unsuitable data by itself. The caller keeps ownership of
  // the data, and sendEvent finishes before it returns.
  void Drop(CJobFiles& page, QMimeData* data, bool* entered = nullptr) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &enter);
    if (entered) *entered = enter.isAccepted();
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &drop);
  }

 private slots:
  void init() {
    m_prompter = RecordingPrompter();
    m_options.clear();
    m_options.push_back(NewZeroRecord<OptionsRecord>());
    m_items.clear();
    m_settings = NewJobSettings("Docs", JOB_BACKUP, DateTimeStamp::FromParts({2026, 12, 19, 9, 0, 0}));
    m_dir = std::make_unique<testsupport::TempDir>();
    // Has to follow the new TempDir, as each one has a path of its own.
    m_root = Q(m_dir->path());
    testsupport::MakeTree(m_dir->path(), {{"Docs/letter.doc", "x"},
                                          {"Docs/Old/older.doc", "x"},
                                          {"Music/song.ogg", "x"},
                                          {"a.txt", "x"},
                                          {".hidden", "x"}});
  }

  // Loads a list whose last item repeats the path of the first. The repetition is reported and
  // gets no row, but it is not removed from the items.
  void LoadShowsOneRowPerItemWithItsPictureAndSkipsDuplicates() {
    const std::string root = m_dir->path();
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_FOLDER, root + "/Docs/"));
    m_items.push_back(Item(ITEM_SUBFOLDERS | ITEM_FOLDER, root + "/Docs/Old/"));
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_FILE, root + "/*.txt"));
    m_items.push_back(Item(ITEM_FILE, root + "/a.txt"));
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_SUBFOLDERS | ITEM_FOLDER, root + "/Music/"));
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_SUBFOLDERS | ITEM_FILE, root + "/*.ogg"));
    m_items.push_back(Item(ITEM_FOLDER, root + "/Docs/"));  // a second item of one path
    auto page = Page();
    QCOMPARE(page->Caption(), QStringLiteral("File List"));
    // As this is not the wizard's last page, it asks for Back and Next and not for Finish.
    QCOMPARE(page->WizardButtons(), int(WIZARD_BACK | WIZARD_NEXT));
    QCOMPARE(page->List()->headerItem()->text(0), QStringLiteral("Folders & Files"));
    QCOMPARE(page->List()->header()->sectionSize(0), 400);
    QCOMPARE(page->List()->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(Rows(*page), (QStringList{Path("Docs/"), Path("Docs/Old/"), Path("*.txt"), Path("a.txt"), Path("Music/"),
                                       Path("*.ogg")}));
    QCOMPARE(Pictures(*page), (QList<int>{1, 4, 3, 2, 5, 7}));
    QCOMPARE(m_prompter.texts, QStringList{Path("Docs/") + QStringLiteral(" is already in the list")});
    QCOMPARE(m_items.size(), size_t(7));  // the duplicate stays in the list
    QCOMPARE(SelectedRows(*page), QList<int>{0});
    QCOMPARE(page->RememberedFolder(), Path("Docs"));  // the folder part of the first row
    QCOMPARE(page->RememberedRow(), 0);
    for (int i = 0; i < page->List()->topLevelItemCount(); ++i)
      QVERIFY(!page->List()->topLevelItem(i)->icon(0).isNull());
    // The tool tip spells out the flags under the path, giving in words what the picture shows.
    QCOMPARE(page->List()->topLevelItem(4)->toolTip(0), Path("Music/") + QStringLiteral("\nIncluded folder with all its sub-folders"));
    QCOMPARE(page->List()->topLevelItem(3)->toolTip(0), Path("a.txt") + QStringLiteral("\nExcluded file"));
  }

  void TheTemplateAddsOneItem() {
    // An empty message means that none may appear. An empty remembered folder marks a text that is
    // refused outright, as opposed to a duplicate, which is also not added but still updates the
    // remembered folder.
    struct Case {
      QString text;
      bool include;
      QString path;  // empty: nothing is added
      uint32_t flags;
      int picture;
      QString message;
      QString remembered;
    };
    // 264 bytes: more than one record's path field; the store chains it over two records.
    const QString longPath = QLatin1Char('/') + QString(131, QChar(0x00E9)) + QLatin1Char('/');
    // The remembered folder is what stands before the last slash of the typed text, not of the
    // stored path. "Docs" is stored as "Docs/" because the folder exists, yet the root is
    // remembered; typed as "Docs/", it is Docs that is remembered. A final slash makes a folder
    // item even when nothing of that name exists, as "docs/" shows.
    const Case cases[] = {
        {Path("Docs/"), true, Path("Docs/"), ITEM_INCLUDE | ITEM_FOLDER, 1, {}, Path("Docs")},
        {Path("Docs"), true, Path("Docs/"), ITEM_INCLUDE | ITEM_FOLDER, 1, {}, m_root},  // the folder exists
        {Path("Papers"), true, Path("Papers"), ITEM_INCLUDE | ITEM_FILE, 3, {}, m_root},  // it does not
        {Path("Docs/*.doc"), true, Path("Docs/*.doc"), ITEM_INCLUDE | ITEM_FILE, 3, {}, Path("Docs")},
        {QStringLiteral("  ") + Path("a.txt") + QStringLiteral(" "), false, Path("a.txt"), ITEM_FILE, 2, {}, m_root},
        {Path("Music/"), false, Path("Music/"), ITEM_FOLDER, 0, {}, Path("Music")},
        // Paths compare as the file system does: exactly.
        {Path("docs/"), true, Path("docs/"), ITEM_INCLUDE | ITEM_FOLDER, 1, {}, Path("docs")},
        {Path("Listed/"), true, {}, 0, 0, Path("Listed/") + QStringLiteral(" is already in the list"), Path("Listed")},
        {QStringLiteral("Docs/"), true, {}, 0, 0, QStringLiteral("Docs/ is not a full path: a path begins with \"/\""), {}},
        {longPath, true, longPath, ITEM_INCLUDE | ITEM_FOLDER, 1, {}, longPath.chopped(1)},
    };
    for (const Case& c : cases) {
      // Lets events still pending from the previous case run before the next page is made.
      QTest::qWait(0);
      // Kept in a variable because the check macros and the runner below use its characters as a
      // message.
      const QByteArray trace = c.text.toUtf8();
      m_items.clear();
      // Each case starts with this one item, so a new row is always row 1 and the "Listed/" case
      // has something to collide with.
      m_items.push_back(Item(ITEM_INCLUDE | ITEM_FOLDER, Path("Listed/").toStdString()));
      m_prompter.texts.clear();
      auto page = Page();
      // With text in the template the buttons add that text, so the picker must not open. If it
      // does, the run ends with the text that caused it.
      page->SetPickerRunner([&](CItemPickerDlg&) -> bool {
        qFatal("the picker opened for %s", trace.constData());
        return false;
      });
      const bool ascii = std::all_of(c.text.begin(), c.text.end(), [](QChar ch) { return ch.unicode() < 0x80; });
      if (ascii) QTest::keyClicks(page->Template(), c.text);
      else page->Template()->setText(c.text);  // typed by an input method
      QTest::mouseClick(page->findChild<QPushButton*>(c.include ? "includeItems" : "excludeItems"), Qt::LeftButton);
      QVERIFY2(m_prompter.texts == (c.message.isEmpty() ? QStringList() : QStringList{c.message}), trace);
      if (c.path.isEmpty()) {
        QVERIFY2(Rows(*page) == QStringList{Path("Listed/")}, trace);
        QVERIFY2(m_items.size() == 1, trace);
        // A refused text stays for putting right; a duplicate's is done with.
        const bool refused = c.remembered.isEmpty();
        QVERIFY2(page->Template()->text() == (refused ? c.text : QString()), trace);
        // After a refusal the folder is still the one remembered from the first row on loading.
        QVERIFY2(page->RememberedFolder() == (refused ? Path("Listed") : c.remembered), trace);
        continue;
      }
      QVERIFY2(Rows(*page) == (QStringList{Path("Listed/"), c.path}), trace);
      QVERIFY2(m_items.size() == 2 && Q(m_items[1]->strPath) == c.path && m_items[1]->dwFlags == c.flags, trace);
      QVERIFY2(Pictures(*page).last() == c.picture, trace);
      // The new row is selected alone, in place of the row selected on loading.
      QVERIFY2(SelectedRows(*page) == QList<int>{1}, trace);
      QVERIFY2(page->RememberedRow() == 1, trace);
      QVERIFY2(page->RememberedFolder() == c.remembered, trace);
      QVERIFY2(page->Template()->text().isEmpty(), trace);
    }
  }

  void TheTemplateCompletesPathsOfTheFileSystem() {
    auto page = Page();
    QCompleter* completer = page->Template()->completer();
    QVERIFY(completer);
    page->activateWindow();
    // Keyboard focus and the completer's popup need an active window, so typing must wait for it.
    QVERIFY(QTest::qWaitForWindowActive(page.get()));
    page->Template()->setFocus();
    QTest::keyClicks(page->Template(), Path("Do"));
    // The completer looks names up while the file system is being read, so the answer can come
    // late and is polled. The suggestion for a folder has no trailing slash.
    QTRY_COMPARE(completer->currentCompletion(), Path("Docs"));
    QTRY_VERIFY(completer->popup()->isVisible());
    page->Template()->clear();
    QTest::keyClicks(page->Template(), Path(".hi"));
    QTRY_COMPARE(completer->currentCompletion(), Path(".hidden"));  // hidden files too
    page->Template()->clear();
    QTest::keyClicks(page->Template(), Path("Docs/O"));
    QTRY_COMPARE(completer->currentCompletion(), Path("Docs/Old"));
  }

  // Entries are added in the order of their last tick, and one choice about sub-folders applies to
  // them all.
  void ThePickerAddsTheTickedEntriesInTheirOrder() {
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_FOLDER, Path("Music/").toStdString()));
    auto page = Page();
    page->List()->clearSelection();
    // Filled inside the runner and checked after it: QCOMPARE contains a plain return, which does
    // not compile in a function that returns bool.
    QString title, start;
    page->SetPickerRunner([&](CItemPickerDlg& picker) {
      title = picker.windowTitle();
      start = picker.StartEntry();
      ExpectListed(picker, m_root, {".hidden", "Docs", "Music", "a.txt"});  // hidden ones too
      Tick(picker, Path("a.txt"));
      Tick(picker, Path("Docs"));
      Tick(picker, Path("Music"));       // listed already
      Tick(picker, Path("a.txt"));       // cleared...
      Tick(picker, Path("Docs/Old"));
      Tick(picker, Path("a.txt"));       // ...and ticked again: now the last
      // Clicked after the entries were ticked, yet it holds for each added one, including the file
      // a.txt, whose picture becomes 2 + 4 = 6.
      QTest::mouseClick(picker.findChild<QCheckBox*>("includeSubfolders"), Qt::LeftButton);
      return true;
    });
    QTest::mouseClick(page->findChild<QPushButton*>("excludeItems"), Qt::LeftButton);
    // The helpers used in the runner return only from themselves when they fail, so the test has
    // to stop here.
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(title, QStringLiteral("Files & Folders Exclude List"));
    QCOMPARE(start, Path("Music"));  // no row selected: the remembered folder
    // Unlike a drop, the picker goes on after a duplicate: Music is reported, and Docs/Old and
    // a.txt are still added.
    QCOMPARE(m_prompter.texts, QStringList{Path("Music/") + QStringLiteral(" is already in the list")});
    QCOMPARE(Rows(*page), (QStringList{Path("Music/"), Path("Docs/"), Path("Docs/Old/"), Path("a.txt")}));
    QCOMPARE(ItemFlags(), (QList<uint32_t>{ITEM_INCLUDE | ITEM_FOLDER, ITEM_SUBFOLDERS | ITEM_FOLDER,
                                           ITEM_SUBFOLDERS | ITEM_FOLDER, ITEM_SUBFOLDERS | ITEM_FILE}));
    QCOMPARE(Pictures(*page), (QList<int>{1, 4, 4, 6}));
    // Of several added rows only the last is selected.
    QCOMPARE(SelectedRows(*page), QList<int>{3});
    // Adding from the picker clears the remembered folder, where adding typed text sets it.
    QVERIFY(page->RememberedFolder().isEmpty());

    // Cancel adds nothing, whatever was ticked; the selected row is where the picker opens.
    Select(*page, {1});
    page->SetPickerRunner([&](CItemPickerDlg& picker) {
      start = picker.StartEntry();
      Tick(picker, Path("Docs/letter.doc"));
      return false;
    });
    QTest::mouseClick(page->findChild<QPushButton*>("includeItems"), Qt::LeftButton);
    QCOMPARE(start, Path("Docs"));
    // The count is still the one item from the start plus the three picked ones.
    QCOMPARE(m_items.size(), size_t(4));
    QCOMPARE(m_prompter.texts.size(), 1);
  }

  void ThePickerOpensOnItsStartingPathAndShowsProperties() {
    // Far down its folder, so that the tree must scroll to show it.
    for (int i = 0; i < 60; ++i) testsupport::WriteFile(m_dir->path() + "/Docs/f" + std::to_string(100 + i) + "/x", "x");
    // Sorts after f100 to f159, so this folder lies well below the visible part of the tree.
    testsupport::WriteFile(m_dir->path() + "/Docs/zz/deep.txt", "x");
    struct Case { QString start; QString entry; };
    const Case cases[] = {
        {Path("Docs/zz/"), Path("Docs/zz")},
        {Path("Docs/*.doc"), Path("Docs")},  // a pattern: its folder
        {Path("Gone/Deeper/"), m_root},       // the nearest folder that exists
        {QString(), QDir::homePath()},
    };
    for (const Case& c : cases) {
      CItemPickerDlg picker(true, c.start, false, m_prompter);
      picker.show();
      QCOMPARE(picker.windowTitle(), QStringLiteral("Files & Folders Include List"));
      QCOMPARE(picker.StartEntry(), c.entry);
      QTreeView* tree = picker.Tree();
      // The current entry must be right at once, while scrolling to it may take until the folders
      // are read; hence a plain check here and a waiting one after it.
      QCOMPARE(picker.Model()->filePath(tree->currentIndex()), c.entry);
      // In sight once the folders above it are read and sorted.
      QTRY_VERIFY(tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex()).center()));
    }
    CItemPickerDlg picker(true, Path("a.txt"), false, m_prompter);
    picker.show();
    QCOMPARE(picker.SelectedPath(), Path("a.txt"));
    QTest::mouseClick(picker.findChild<QPushButton*>("properties"), Qt::LeftButton);
    QCOMPARE(m_prompter.texts.size(), 1);
    const QStringList lines = m_prompter.texts.front().split(QLatin1Char('\n'));
    // Looks for single lines, so neither their order nor additional lines matter.
    QVERIFY(lines.contains(QStringLiteral("Name: a.txt")));
    QVERIFY(lines.contains(QStringLiteral("Location: ") + m_root));
    QVERIFY(lines.contains(QStringLiteral("Type: File")));
    // The tree's files each hold the single character "x".
    QVERIFY(lines.contains(QStringLiteral("Size: 1 bytes")));
    QVERIFY(CItemPickerDlg::PropertiesText(Path("Docs/")).contains(QStringLiteral("Type: Folder")));
  }

  // After a removal the row before the first removed one is selected. With rows 2 and 3 of five
  // gone, that is row 1; with row 0 gone there is none before it, so the new first row is taken.
  void RemovingRowsRemovesTheirItemsAndSelectsTheRowBefore() {
    for (const char* name : {"a/", "b/", "c/", "d/", "e/"})
      m_items.push_back(Item(ITEM_INCLUDE | ITEM_FOLDER, Path(name).toStdString()));
    auto page = Page();
    Select(*page, {2, 3});
    QTest::mouseClick(page->findChild<QPushButton*>("removeItems"), Qt::LeftButton);
    QCOMPARE(Rows(*page), (QStringList{Path("a/"), Path("b/"), Path("e/")}));
    QCOMPARE(ItemPaths(), Rows(*page));
    QCOMPARE(SelectedRows(*page), QList<int>{1});
    QCOMPARE(page->RememberedRow(), 1);

    Select(*page, {0});
    // The Delete key must do the same as the button.
    QTest::keyClick(page->List(), Qt::Key_Delete);
    QCOMPARE(Rows(*page), (QStringList{Path("b/"), Path("e/")}));
    QCOMPARE(ItemPaths(), Rows(*page));
    QCOMPARE(SelectedRows(*page), QList<int>{0});
  }

  // Removal goes by path, not by row. If the second item stayed behind, the removed folder would
  // reappear as a row the next time the list is loaded.
  void RemovingARowAlsoRemovesAnUnseenSecondItemOfItsPath() {
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_FOLDER, Path("Docs/").toStdString()));
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_FILE, Path("a.txt").toStdString()));
    m_items.push_back(Item(ITEM_FOLDER, Path("Docs/").toStdString()));
    auto page = Page();
    QCOMPARE(Rows(*page), (QStringList{Path("Docs/"), Path("a.txt")}));
    Select(*page, {0});
    QTest::mouseClick(page->findChild<QPushButton*>("removeItems"), Qt::LeftButton);
    QCOMPARE(ItemPaths(), QStringList{Path("a.txt")});
  }

  // With no row selected the menu offers only the add entries. One row gets entries worded by its
  // own flags, and several rows get the add entries plus toggles worded neutrally, because their
  // flags may differ.
  void TheContextMenuOffersWhatFitsTheSelection() {
    m_items.push_back(Item(ITEM_FOLDER, Path("Docs/").toStdString()));
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_SUBFOLDERS | ITEM_FOLDER, Path("Music/").toStdString()));
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_FILE, Path("a.txt").toStdString()));
    // A file with the sub-folder flag: its menu still has no sub-folder entry, since that is
    // offered for folder rows only.
    m_items.push_back(Item(ITEM_FILE | ITEM_SUBFOLDERS, Path("*.doc").toStdString()));
    auto page = Page();
    const QStringList adds{"Include Folder", "Include File", "Include Sub-folder", "-",
                           "Exclude Folder", "Exclude File", "Exclude Sub-folder"};
    struct Case { QList<int> rows; QStringList texts; };
    const Case cases[] = {
        {{}, adds},
        {{0}, {"Include this item", "Include Sub-folders"}},
        {{1}, {"Exclude this item", "Exclude Sub-Folders"}},
        {{2}, {"Exclude this item"}},
        {{3}, {"Include this item"}},
        {{0, 2}, adds + QStringList{"-", "Include/Exclude", "Folder/Sub-folder"}},
    };
    for (const Case& c : cases) {
      Select(*page, c.rows);
      // The menu is also a child of the page. Deleting it here first is fine, because a destroyed
      // child takes itself off its parent's list.
      std::unique_ptr<QMenu> menu(page->MakeContextMenu(page.get()));
      QCOMPARE(MenuTexts(menu.get()), c.texts);
      for (QAction* action : menu->actions()) QVERIFY(action->isSeparator() || !action->icon().isNull());
    }
  }

  // A toggle flips each selected row by itself and does not bring them all to one state: the
  // included folder becomes excluded while the excluded file becomes included.
  void TheTogglesChangeTheItemsAndTheirPictures() {
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_FOLDER, Path("Docs/").toStdString()));
    m_items.push_back(Item(ITEM_FILE, Path("a.txt").toStdString()));
    m_items.push_back(Item(ITEM_SUBFOLDERS | ITEM_FOLDER, Path("Music/").toStdString()));
    auto page = Page();
    Select(*page, {0, 1});
    std::unique_ptr<QMenu> menu(page->MakeContextMenu(page.get()));
    Trigger(menu.get(), "toggleInclude");
    QCOMPARE(ItemFlags(), (QList<uint32_t>{ITEM_FOLDER, ITEM_INCLUDE | ITEM_FILE, ITEM_SUBFOLDERS | ITEM_FOLDER}));
    QCOMPARE(Pictures(*page), (QList<int>{0, 3, 4}));
    QCOMPARE(SelectedRows(*page), (QList<int>{0, 1}));  // the selection stays
    QCOMPARE(page->RememberedRow(), 0);

    // Sub-folders: folder rows only; one row's menu does the same with its own entries.
    Select(*page, {1, 2});
    // The menu is built for the current selection, so it is made anew after each change of rows.
    menu.reset(page->MakeContextMenu(page.get()));
    Trigger(menu.get(), "toggleSubfolders");
    QCOMPARE(ItemFlags(), (QList<uint32_t>{ITEM_FOLDER, ITEM_INCLUDE | ITEM_FILE, ITEM_FOLDER}));
    QCOMPARE(Pictures(*page), (QList<int>{0, 3, 0}));
    QCOMPARE(page->RememberedRow(), 0);
    Select(*page, {2});
    menu.reset(page->MakeContextMenu(page.get()));
    Trigger(menu.get(), "toggleSubfolders");
    // The same menu serves both toggles, although the item's flags changed in between: picture 0
    // becomes 4, then 5.
    Trigger(menu.get(), "toggleInclude");
    QCOMPARE(m_items[2]->dwFlags, ITEM_INCLUDE | ITEM_SUBFOLDERS | ITEM_FOLDER);
    QCOMPARE(Pictures(*page).last(), 5);
    // The remembered row is the one before the first selected row, but not below 0: rows 0 and 1
    // gave 0, rows 1 and 2 gave 0, and row 2 gives 1.
    QCOMPARE(page->RememberedRow(), 1);
  }

  void ARightClickShowsTheMenuAtTheRowAndItsEntriesWork() {
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_FOLDER, Path("Docs/").toStdString()));
    auto page = Page();
    QStringList shown;
    // Must be queued before the event is sent, because the open menu holds up the test until it is
    // closed. The timer fires while the menu is showing, uses an entry and closes it.
    QTimer::singleShot(0, this, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      // Without a menu the list of texts stays empty, and the comparison below fails.
      if (!menu) return;
      shown = MenuTexts(menu);
      menu->findChild<QAction*>("toggleInclude")->trigger();
      menu->close();
    });
    const QPoint at = page->List()->visualItemRect(page->List()->topLevelItem(0)).center();
    // Carries both the position within the viewport, which finds the row, and the one on the
    // screen, where a menu is placed.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, page->List()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(page->List()->viewport(), &click);
    QCOMPARE(shown, (QStringList{"Exclude this item", "Include Sub-folders"}));
    QCOMPARE(m_items[0]->dwFlags, ITEM_FOLDER);

    // An add entry starts the add with its side and sub-folder choice.
    page->List()->clearSelection();
    bool subfolders = false;
    QString title;
    // Returning false cancels the picker, so only the values it was opened with are tested.
    page->SetPickerRunner([&](CItemPickerDlg& picker) {
      subfolders = picker.IncludeSubfolders();
      title = picker.windowTitle();
      return false;
    });
    std::unique_ptr<QMenu> menu(page->MakeContextMenu(page.get()));
    Trigger(menu.get(), "excludeSubfolder");
    QVERIFY(subfolders);
    QCOMPARE(title, QStringLiteral("Files & Folders Exclude List"));
  }

  void DroppedFilesBecomeIncludeItemsUntilTheFirstOneListed() {
    testsupport::WriteFile(m_dir->path() + "/with space.txt", "x");
    auto page = Page();
    auto data = std::make_unique<QMimeData>();
    // As a file manager puts it: text/uri-list, percent-encoded, CR LF between the lines.
    const QByteArray uris = QUrl::fromLocalFile(Path("Docs")).toEncoded() + "\r\n" +
                            QUrl::fromLocalFile(Path("with space.txt")).toEncoded() + "\r\n" +
                            "https://example.org/remote.txt\r\n" + QUrl::fromLocalFile(Path("missing")).toEncoded() +
                            "\r\n" + QUrl::fromLocalFile(Path("a.txt")).toEncoded() + "\r\n";
    // Set as raw bytes and not through setUrls, so that decoding the escaped blank and splitting
    // the lines are tested too.
    data->setData(QStringLiteral("text/uri-list"), uris);
    bool entered = false;
    Drop(*page, data.get(), &entered);
    QVERIFY(entered);
    // Five lines give three rows. The web link and the missing path are passed over silently, and
    // the file after them is still added.
    QCOMPARE(Rows(*page), (QStringList{Path("Docs/"), Path("with space.txt"), Path("a.txt")}));
    // A dropped folder is included without its sub-folders.
    QCOMPARE(ItemFlags(), (QList<uint32_t>{ITEM_INCLUDE | ITEM_FOLDER, ITEM_INCLUDE | ITEM_FILE, ITEM_INCLUDE | ITEM_FILE}));
    QCOMPARE(Pictures(*page), (QList<int>{1, 3, 3}));
    QVERIFY(m_prompter.texts.isEmpty());

    // The first path already listed ends the drop, without a message.
    auto again = std::make_unique<QMimeData>();
    // Music is new and is added, a.txt is listed and ends the drop, and .hidden is not reached
    // although it is new.
    again->setUrls({QUrl::fromLocalFile(Path("Music")), QUrl::fromLocalFile(Path("a.txt")),
                    QUrl::fromLocalFile(Path(".hidden"))});
    Drop(*page, again.get());
    QCOMPARE(Rows(*page).mid(3), QStringList{Path("Music/")});
    QVERIFY(m_prompter.texts.isEmpty());

    // Neither plain text nor links to elsewhere are taken.
    auto text = std::make_unique<QMimeData>();
    text->setText(Path("Music/Old"));
    Drop(*page, text.get(), &entered);
    QVERIFY(!entered);
    auto remote = std::make_unique<QMimeData>();
    remote->setUrls({QUrl(QStringLiteral("https://example.org/Music/"))});
    Drop(*page, remote.get(), &entered);
    QVERIFY(!entered);
    // The three rows of the first drop and Music: the two unsuitable drops added nothing, even
    // though their drop events were sent.
    QCOMPARE(m_items.size(), size_t(4));
  }

  // Paths longer than one record's path field are taken whole from the picker and from a drop:
  // the store keeps a long path over several records.
  void LongPickedOrDroppedPathsAreTakenWhole() {
    const std::string root = m_dir->path();
    // This path is 262 bytes long, or 263 with the slash a folder gets, one less than the 264
    // bytes typed in the template test. The root must be 6 to 260 bytes long: with a shorter one
    // the name would exceed the usual limit of 255 bytes, and with a longer one the unsigned
    // subtraction would wrap.
    const std::string shorter = root + "/" + std::string(263 - root.size() - 2, 'f');
    // Two levels of 200 bytes, because a single name of 400 would be more than common file systems
    // accept.
    const std::string longer = root + "/" + std::string(200, 'o') + "/" + std::string(200, 'p');
    // Writing a file inside makes the path a real folder, so it is added with a trailing slash.
    testsupport::WriteFile(shorter + "/x", "x");
    testsupport::WriteFile(longer + "/x", "x");
    auto page = Page();
    page->SetPickerRunner([&](CItemPickerDlg& picker) {
      Tick(picker, Q(longer));
      Tick(picker, Q(shorter));
      return true;
    });
    QTest::mouseClick(page->findChild<QPushButton*>("includeItems"), Qt::LeftButton);
    QVERIFY(m_prompter.texts.isEmpty());
    QCOMPARE(ItemPaths(), (QStringList{Q(longer + "/"), Q(shorter + "/")}));

    m_items.clear();
    // Clearing the items behind the page's back leaves its old rows in place, so a new page is
    // needed.
    page = Page();
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(Q(longer)), QUrl::fromLocalFile(Path("a.txt"))});
    Drop(*page, data.get());
    QVERIFY(m_prompter.texts.isEmpty());
    QCOMPARE(ItemPaths(), (QStringList{Q(longer + "/"), Path("a.txt")}));
  }

  // The empty list is refused on Back, on Finish and on a change of tab, both in the wizard of a
  // new job and in the tabs of a stored one.
  void LeavingThePageWithAnEmptyListIsRefused() {
    // Declared before the three sheets that use it, so it is destroyed after them.
    JobEditing editing{*m_settings, m_items, *m_options.front(), m_prompter};
    CJobSheet sheet(editing);
    sheet.show();
    sheet.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&sheet));
    QVERIFY(sheet.GoTo(1));
    auto* page = qobject_cast<CJobFiles*>(sheet.Page(1));
    QVERIFY(page);
    QVERIFY(sheet.BackButton()->isEnabled());
    QTest::mouseClick(sheet.BackButton(), Qt::LeftButton);
    QCOMPARE(sheet.CurrentPage(), 1);
    sheet.accept();  // Finish, or Next while later pages come after this one
    QCOMPARE(sheet.result(), 0);
    // One message for each of the two refused attempts.
    QCOMPARE(m_prompter.texts, QStringList(2, QStringLiteral("Please select your Files or Folders")));
    QTRY_COMPARE(QApplication::focusWidget(), page->List());

    page->Template()->setText(Path("Docs/"));
    QTest::mouseClick(page->findChild<QPushButton*>("includeItems"), Qt::LeftButton);
    QTest::mouseClick(sheet.BackButton(), Qt::LeftButton);
    QCOMPARE(sheet.CurrentPage(), 0);
    QCOMPARE(m_items.size(), size_t(1));

    // A stored job: a tab change away from an emptied list is refused; the list is edited in
    // place, and Cancel does not put it back.
    m_settings->nJobId = 5;
    const auto before = std::make_unique<JobSettingsRecord>(*m_settings);
    // Prepares the one difference expected later: accepting the sheet on page 1 records that page
    // as the last one used.
    before->nLastPage = 1;
    m_prompter.texts.clear();
    CJobSheet properties(editing, 1);
    properties.show();
    QVERIFY(QTest::qWaitForWindowExposed(&properties));
    auto* tabs = properties.findChild<QTabWidget*>("pages");
    auto* filesPage = qobject_cast<CJobFiles*>(properties.Page(1));
    QCOMPARE(tabs->tabText(1), QStringLiteral("File List"));
    Select(*filesPage, {0});
    // Deleting the last row is allowed; the empty list matters only when the page is left.
    QTest::keyClick(filesPage->List(), Qt::Key_Delete);
    tabs->setCurrentIndex(0);
    // The tab widget must be put back on the file list after the refused change.
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(m_prompter.texts, QStringList{QStringLiteral("Please select your Files or Folders")});
    filesPage->Template()->setText(Path("a.txt"));
    QTest::mouseClick(filesPage->findChild<QPushButton*>("includeItems"), Qt::LeftButton);
    properties.accept();
    QCOMPARE(properties.result(), int(QDialog::Accepted));
    QCOMPARE(ItemPaths(), QStringList{Path("a.txt")});
    // The page stores nothing in the settings: OK wrote only the page showing.
    QVERIFY(std::memcmp(before.get(), m_settings.get(), sizeof(JobSettingsRecord)) == 0);

    // Cancel leaves the list as the page made it.
    CJobSheet cancelled(editing, 1);
    cancelled.show();
    auto* cancelledPage = qobject_cast<CJobFiles*>(cancelled.Page(1));
    cancelledPage->Template()->setText(Path("Music/"));
    QTest::mouseClick(cancelledPage->findChild<QPushButton*>("includeItems"), Qt::LeftButton);
    cancelled.reject();
    QCOMPARE(ItemPaths(), (QStringList{Path("a.txt"), Path("Music/")}));
  }

  // Hiding and showing stands for leaving the page and coming back: the lost selection is restored
  // from the remembered row.
  void TheRememberedRowIsSelectedWhenThePageBecomesCurrent() {
    for (const char* name : {"a/", "b/", "c/"}) m_items.push_back(Item(ITEM_INCLUDE | ITEM_FOLDER, Path(name).toStdString()));
    auto page = Page();
    Select(*page, {2});
    QTest::keyClick(page->List(), Qt::Key_Delete);
    // Row 2 was removed, so the row before it is remembered.
    QCOMPARE(page->RememberedRow(), 1);
    page->List()->clearSelection();
    page->hide();
    page->show();
    QCOMPARE(SelectedRows(*page), QList<int>{1});
  }

  // Pictures of the page and the picker for a person to look at: OSTRANA_SCREENSHOT_DIR=<folder>.
  void SavesScreenshotsWhenAsked() {
    const QString folder = qEnvironmentVariable("OSTRANA_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("OSTRANA_SCREENSHOT_DIR is not set");
    // These six items show pictures 5, 4, 1, 0, 3 and 2.
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_SUBFOLDERS | ITEM_FOLDER, Path("Docs/").toStdString()));
    m_items.push_back(Item(ITEM_SUBFOLDERS | ITEM_FOLDER, Path("Docs/Old/").toStdString()));
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_FOLDER, Path("Music/").toStdString()));
    m_items.push_back(Item(ITEM_FOLDER, Path("Music/Old/").toStdString()));
    m_items.push_back(Item(ITEM_INCLUDE | ITEM_FILE, Path("*.txt").toStdString()));
    m_items.push_back(Item(ITEM_FILE, Path("Docs/*.tmp").toStdString()));
    m_settings->nJobId = 3;
    JobEditing editing{*m_settings, m_items, *m_options.front(), m_prompter};
    CJobSheet sheet(editing, 1);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QTest::qWait(200);
    QVERIFY(sheet.grab().save(folder + QStringLiteral("/file-list.png")));

    CItemPickerDlg picker(true, Path("Docs/"), true, m_prompter);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    Tick(picker, Path("Docs/letter.doc"));
    QTest::qWait(500);  // the folders on the way are read and sorted
    // Done after the wait, since folders being read and sorted would move the row again.
    picker.Tree()->scrollTo(picker.Tree()->currentIndex(), QAbstractItemView::PositionAtCenter);
    QTest::qWait(100);
    QVERIFY(picker.grab().save(folder + QStringLiteral("/item-picker.png")));

    auto* filesPage = qobject_cast<CJobFiles*>(sheet.Page(1));
    // Two rows are selected to get the longest form of the menu, with the add entries and the
    // toggles.
    Select(*filesPage, {0, 4});
    std::unique_ptr<QMenu> menu(filesPage->MakeContextMenu(&sheet));
    // popup() returns at once, so the picture can be taken while the menu is open.
    menu->popup(sheet.geometry().center());
    QTest::qWait(200);
    QVERIFY(menu->grab().save(folder + QStringLiteral("/file-list-menu.png")));
  }
};

// Provides main() for this test program; the .moc include must stay below the class it belongs to.
QTEST_MAIN(JobFilesPageTest)
#include "job_files_page_test.moc"
