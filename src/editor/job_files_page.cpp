/*
 * Runs the page that edits a backup's list of included and excluded files and folders. Paths come
 * from the picker, the Template field or a drop, are turned into an ItemChoice by the job rules,
 * and reach the list through Offer, which turns away a path already shown. Adding, removing and
 * toggling change the row and the job's item together. A row holds no pointer to its item: the two
 * are matched by path text, so that text must stay equal to strPath. m_rememberedRow and
 * m_rememberedFolder carry the place to return to from one action to the next.
 */
#include "editor/job_files_page.h"

#include <algorithm>

#include <QCompleter>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ui/icons.h"
#include "app/ui/prompter.h"
#include "editor/item_picker_dialog.h"
#include "store/job_rules.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }
std::string Bytes(const QString& text) { return text.toStdString(); }

QIcon PictureIcon(int picture) { return ProgramIcon(QString::fromLatin1(ItemPictureName(picture))); }

// What an item does, in words, for the row's hover text.
QString ItemDescription(uint32_t dwFlags) {
  QString text = (dwFlags & ITEM_INCLUDE) ? QStringLiteral("Included ") : QStringLiteral("Excluded ");
  if (dwFlags & ITEM_FOLDER)
    return text + ((dwFlags & ITEM_SUBFOLDERS) ? QStringLiteral("folder with all its sub-folders") : QStringLiteral("folder"));
  return text + ((dwFlags & ITEM_SUBFOLDERS) ? QStringLiteral("file, also looked for in all sub-folders") : QStringLiteral("file"));
}

}  // namespace

CJobFiles::CJobFiles(JobEditing& editing, QWidget* parent) : CJobPage(editing, parent) {
  setObjectName(QStringLiteral("jobFilesPage"));
  setAcceptDrops(true);
  // AddItems shows the picker through this function and needs just the answer: true for OK, false
  // for a closed or cancelled dialog.
  m_runPicker = [](CItemPickerDlg& picker) { return picker.exec() == QDialog::Accepted; };

  auto* intro = new QLabel(QStringLiteral("Select the list of files and folders that you would like to backup. You can "
                                          "also specify the files and folders to exclude from the backup."),
                           this);
  intro->setWordWrap(true);

  m_list = new QTreeWidget(this);
  m_list->setObjectName(QStringLiteral("items"));
  m_list->setColumnCount(1);
  m_list->setHeaderLabels({QStringLiteral("Folders & Files")});
  m_list->header()->setStretchLastSection(false);
  m_list->header()->resizeSection(0, 400);
  m_list->setRootIsDecorated(false);
  m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setIconSize(QSize(16, 16));
  m_list->setTextElideMode(Qt::ElideMiddle);  // a long path keeps its last part in sight
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  m_list->installEventFilter(this);
  connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The menu is made anew for each request because its entries depend on the selection. exec()
    // returns after the chosen entry has run, so the menu can be deleted then.
    QMenu* menu = MakeContextMenu(this);
    menu->exec(m_list->viewport()->mapToGlobal(at));
    delete menu;
  });

  m_template = new QLineEdit(this);
  m_template->setObjectName(QStringLiteral("template"));
  auto* templateLabel = new QLabel(QStringLiteral("Template"), this);
  templateLabel->setBuddy(m_template);
  // Completes paths as they are typed; the completer's model reads folders on its own thread.
  auto* completer = new QCompleter(this);
  completer->setObjectName(QStringLiteral("templateCompleter"));
  auto* paths = new QFileSystemModel(completer);
  paths->setFilter(QDir::AllDirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  paths->setRootPath(QString());
  completer->setModel(paths);
  completer->setCaseSensitivity(Qt::CaseSensitive);
  m_template->setCompleter(completer);
  // The completer walks only folders the model has read: ask for the one being typed in; the
  // completer completes again when it arrives.
  connect(m_template, &QLineEdit::textEdited, paths, [paths](const QString& text) {
    // "/home/us" asks for "/home", "/ho" for "/"; text without a "/" names no folder to read.
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return;
    const QModelIndex folder = paths->index(slash == 0 ? QStringLiteral("/") : text.left(slash));
    // A folder already read has nothing more to fetch, so further keystrokes in it cost no new
    // reading.
    if (folder.isValid() && paths->canFetchMore(folder)) paths->fetchMore(folder);
  });

  auto* include = new QPushButton(QStringLiteral("Include Items..."), this);
  include->setObjectName(QStringLiteral("includeItems"));
  auto* exclude = new QPushButton(QStringLiteral("Exclude Items..."), this);
  exclude->setObjectName(QStringLiteral("excludeItems"));
  auto* remove = new QPushButton(QStringLiteral("Remove Items"), this);
  remove->setObjectName(QStringLiteral("removeItems"));
  // Enter in the Template field could otherwise press one of these in a dialog.
  for (QPushButton* button : {include, exclude, remove}) button->setAutoDefault(false);
  connect(include, &QPushButton::clicked, this, [this] { AddItems(true); });
  connect(exclude, &QPushButton::clicked, this, [this] { AddItems(false); });
  connect(remove, &QPushButton::clicked, this, &CJobFiles::RemoveSelectedItems);

  auto* templateRow = new QHBoxLayout;
  templateRow->addWidget(templateLabel);
  templateRow->addWidget(m_template, 1);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch(1);
  buttonRow->addWidget(include);
  buttonRow->addWidget(exclude);
  buttonRow->addWidget(remove);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(m_list, 1);
  layout->addLayout(templateRow);
  layout->addLayout(buttonRow);
}

// Rows are made with AddRow and not with Offer, because the items are already in the job and Offer
// would append them again.
void CJobFiles::Load() {
  m_list->clear();
  for (const auto& item : m_editing.items) {
    const QString path = Text(item->strPath);
    // A second item of one path gets no row; it stays in the list.
    if (!m_list->findItems(path, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
      m_editing.prompter.Tell(this, Text(DuplicateItemMessage(item->strPath)), Prompter::Icon::Warning);
      continue;
    }
    AddRow(*item);
  }
  if (m_list->topLevelItemCount() > 0) {
    // The first row gives the picker's start folder until an add changes it. An empty list leaves
    // both remembered values alone.
    m_rememberedFolder = Text(RememberedFolderOf(Bytes(m_list->topLevelItem(0)->text(0))));
    m_rememberedRow = 0;
    SelectRow(0);
  }
}

bool CJobFiles::Validate() {
  // The page edits the item list in place: every item has a row, and every row an item.
  const JobRuleProblem problem = CheckItemList(m_editing.items);
  if (!problem.Refused()) return true;
  Refuse(Text(problem.rule), m_list);
  return false;
}

void CJobFiles::showEvent(QShowEvent* event) {
  CJobPage::showEvent(event);
  // Becoming current: the remembered row is selected when nothing is.
  if (m_list->selectedItems().isEmpty() && m_rememberedRow < m_list->topLevelItemCount()) SelectRow(m_rememberedRow);
}

void CJobFiles::Refuse(const QString& message, QWidget* focus) {
  m_editing.prompter.Tell(this, message, Prompter::Icon::Warning);
  focus->setFocus();
}

QTreeWidgetItem* CJobFiles::AddRow(const FileItem& item) {
  auto* row = new QTreeWidgetItem(m_list, {Text(item.strPath)});
  ShowPicture(row, item.dwFlags);
  return row;
}

// The hover text starts with the row's path, so the text has to be set before this is called; the
// toggles call it again after changing flags.
void CJobFiles::ShowPicture(QTreeWidgetItem* row, uint32_t dwFlags) {
  const int picture = ItemPicture(dwFlags);
  row->setData(0, PictureRole, picture);
  row->setIcon(0, PictureIcon(picture));
  row->setToolTip(0, row->text(0) + QLatin1Char('\n') + ItemDescription(dwFlags));
}

int CJobFiles::RowOf(QTreeWidgetItem* row) const { return m_list->indexOfTopLevelItem(row); }

// Walking the rows gives them from top to bottom, whatever order they were selected in. Callers
// rely on it: front() is the topmost row.
QList<QTreeWidgetItem*> CJobFiles::SelectedRows() const {
  QList<QTreeWidgetItem*> rows;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    if (m_list->topLevelItem(i)->isSelected()) rows << m_list->topLevelItem(i);
  return rows;
}

void CJobFiles::SelectRow(int index) {
  QTreeWidgetItem* row = m_list->topLevelItem(index);
  // A row number past the end, as after the last row is removed, does nothing.
  if (!row) return;
  m_list->clearSelection();
  m_list->setCurrentItem(row);
  row->setSelected(true);
  m_list->scrollToItem(row);
  m_list->setFocus();
}

// Adds the item as a row and to the job, or returns false when its path already has a row;
// `silent` leaves out the message. Case counts, so /data/A and /data/a are two items.
bool CJobFiles::Offer(const FileItem& item, bool silent) {
  const QString path = Text(item.strPath);
  if (!m_list->findItems(path, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) {
    if (!silent) m_editing.prompter.Tell(this, Text(DuplicateItemMessage(item.strPath)), Prompter::Icon::Warning);
    return false;
  }
  m_list->clearSelection();
  QTreeWidgetItem* row = AddRow(item);
  m_rememberedRow = RowOf(row);
  SelectRow(m_rememberedRow);
  // The job gets its own copy, so the caller's item may go; the new row and the new item are both
  // last.
  m_editing.items.push_back(std::make_unique<FileItem>(item));
  return true;
}

void CJobFiles::AddItems(bool include, bool subfolders) {
  const QList<QTreeWidgetItem*> selected = SelectedRows();
  const QString startPath = selected.isEmpty() ? m_rememberedFolder : selected.front()->text(0);
  const std::string typed(TrimBlanks(Bytes(m_template->text())));

  if (typed.empty()) {
    CItemPickerDlg picker(include, startPath, subfolders, m_editing.prompter, this);
    const bool accepted = m_runPicker(picker);
    // Cleared on Cancel as well: unless a row is selected, the next picker starts with an empty
    // path, which it takes as the home folder.
    m_rememberedFolder.clear();  // the folder part of the empty Template
    m_template->clear();
    if (!accepted) return;
    for (const QString& path : picker.ChosenPaths()) {
      // The sub-folder choice is read back from the picker, as the user may have changed the
      // preset. Each path is judged on its own: a refused one is reported and the rest go on, and
      // a kEmpty verdict is passed over silently.
      const ItemChoice choice = ItemFromPickedPath(Bytes(path), include, picker.IncludeSubfolders());
      if (choice.verdict == ItemVerdict::kItem) Offer(choice.item, false);
      else if (choice.verdict != ItemVerdict::kEmpty)
        m_editing.prompter.Tell(this, Text(ItemRefusalMessage(choice.verdict, Bytes(path))), Prompter::Icon::Warning);
    }
    return;
  }

  // The `subfolders` argument has no part in this branch; the item comes from the text and
  // `include`.
  const ItemChoice choice = ItemFromTemplate(typed, include);
  if (choice.verdict != ItemVerdict::kItem) {
    // Kept in the field, so that it can be put right.
    Refuse(Text(ItemRefusalMessage(choice.verdict, choice.item.strPath)), m_template);
    return;
  }
  // A path already listed is reported by Offer, and the field is cleared in that case too.
  Offer(choice.item, false);
  m_rememberedFolder = Text(RememberedFolderOf(typed));
  m_template->clear();
}

void CJobFiles::RemoveSelectedItems() {
  const QList<QTreeWidgetItem*> selected = SelectedRows();
  if (selected.isEmpty()) return;
  const int first = RowOf(selected.front());
  for (auto row = selected.rbegin(); row != selected.rend(); ++row) {
    // The path is copied before the row goes. The item is looked up again after each erase, as the
    // indexes behind it have moved; the loop ends when none is found.
    const std::string path = Bytes((*row)->text(0));
    // Every item of the path goes: a second one has no row of its own and would otherwise stay in
    // the job unseen.
    for (int at = FindItemByPath(m_editing.items, path); at >= 0; at = FindItemByPath(m_editing.items, path))
      m_editing.items.erase(m_editing.items.begin() + at);
    delete *row;
  }
  // Removing rows 3 and 4 selects row 2; removing row 0 selects the new row 0, if there is one.
  RememberRowBefore(first);
  SelectRow(m_rememberedRow);
  m_list->setFocus();
}

void CJobFiles::RememberRowBefore(int firstSelected) { m_rememberedRow = std::max(firstSelected - 1, 0); }

void CJobFiles::ToggleInclude() {
  const QList<QTreeWidgetItem*> selected = SelectedRows();
  if (selected.isEmpty()) return;
  for (QTreeWidgetItem* row : selected) {
    const int at = FindItemByPath(m_editing.items, Bytes(row->text(0)));
    if (at < 0) continue;
    FileItem& item = *m_editing.items[at];
    // Each item is flipped by itself, so a mixed selection swaps sides: an included and an
    // excluded row become excluded and included.
    item.dwFlags ^= ITEM_INCLUDE;
    ShowPicture(row, item.dwFlags);
  }
  // Nothing is selected here; the number serves showEvent when the page comes back without a
  // selection.
  RememberRowBefore(RowOf(selected.front()));
  m_list->setFocus();
}

void CJobFiles::ToggleSubfolders() {
  const QList<QTreeWidgetItem*> selected = SelectedRows();
  if (selected.isEmpty()) return;
  for (QTreeWidgetItem* row : selected) {
    const int at = FindItemByPath(m_editing.items, Bytes(row->text(0)));
    if (at < 0 || !(m_editing.items[at]->dwFlags & ITEM_FOLDER)) continue;  // file rows stay as they are
    FileItem& item = *m_editing.items[at];
    item.dwFlags ^= ITEM_SUBFOLDERS;
    ShowPicture(row, item.dwFlags);
  }
  RememberRowBefore(RowOf(selected.front()));
  m_list->setFocus();
}

// Drops are taken in order and stop without a message at the first path already listed: dropping
// A, B and C with just B listed adds A alone. A path refused by the rules gets a message and the
// rest go on.
void CJobFiles::AddDroppedPaths(const QStringList& paths) {
  for (const QString& path : paths) {
    const ItemChoice choice = ItemFromDroppedPath(Bytes(path));
    if (choice.verdict == ItemVerdict::kEmpty) continue;  // its status cannot be read
    if (choice.verdict != ItemVerdict::kItem) {
      m_editing.prompter.Tell(this, Text(ItemRefusalMessage(choice.verdict, choice.item.strPath)),
                              Prompter::Icon::Warning);
      continue;
    }
    if (!Offer(choice.item, true)) break;  // the first one already listed ends the drop
  }
}

// One selected row gets entries that change it; with none or several, the add entries are offered,
// and several rows also get the two toggles.
QMenu* CJobFiles::MakeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("itemMenu"));
  auto add = [menu](const QString& caption, const char* name, int picture, auto&& run) {
    QAction* action = menu->addAction(PictureIcon(picture), caption);
    action->setObjectName(QString::fromLatin1(name));
    QObject::connect(action, &QAction::triggered, menu, run);
    return action;
  };
  const QList<QTreeWidgetItem*> selected = SelectedRows();

  if (selected.size() == 1) {
    const int at = FindItemByPath(m_editing.items, Bytes(selected.front()->text(0)));
    // A row whose item is not found counts as flags 0, which offers "Include" and no sub-folder
    // entry.
    const uint32_t flags = at >= 0 ? m_editing.items[at]->dwFlags : 0;
    // The picture shows the state after the click: an included folder offers "Exclude" with the
    // picture of an excluded one.
    add(QString::fromLatin1(flags & ITEM_INCLUDE ? "Exclude" : "Include") + QStringLiteral(" this item"), "toggleInclude",
        ItemPicture(flags ^ ITEM_INCLUDE), [this] { ToggleInclude(); });
    if (flags & ITEM_FOLDER)
      add(flags & ITEM_SUBFOLDERS ? QStringLiteral("Exclude Sub-Folders") : QStringLiteral("Include Sub-folders"),
          "toggleSubfolders", ItemPicture(flags ^ ITEM_SUBFOLDERS), [this] { ToggleSubfolders(); });
    return menu;
  }

  // The add entries start the add operation with the side and the sub-folder choice preset.
  struct Entry { const char* caption; const char* name; bool include; bool subfolders; uint32_t flags; };
  // The flags here choose the picture alone. Folder and file entries make the same AddItems call,
  // as the picker lists both; a null caption is a separator.
  const Entry entries[] = {
      {"Include Folder", "includeFolder", true, false, ITEM_INCLUDE | ITEM_FOLDER},
      {"Include File", "includeFile", true, false, ITEM_INCLUDE | ITEM_FILE},
      {"Include Sub-folder", "includeSubfolder", true, true, ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS},
      {nullptr, nullptr, false, false, 0},
      {"Exclude Folder", "excludeFolder", false, false, ITEM_FOLDER},
      {"Exclude File", "excludeFile", false, false, ITEM_FILE},
      {"Exclude Sub-folder", "excludeSubfolder", false, true, ITEM_FOLDER | ITEM_SUBFOLDERS},
  };
  for (const Entry& entry : entries) {
    if (!entry.caption) {
      menu->addSeparator();
      continue;
    }
    // Copied out because the action runs after this method has returned and `entries` is gone.
    const bool include = entry.include, subfolders = entry.subfolders;
    add(QString::fromLatin1(entry.caption), entry.name, ItemPicture(entry.flags),
        [this, include, subfolders] { AddItems(include, subfolders); });
  }
  if (selected.size() >= 2) {
    menu->addSeparator();
    add(QStringLiteral("Include/Exclude"), "toggleInclude", ItemPicture(ITEM_INCLUDE | ITEM_FOLDER),
        [this] { ToggleInclude(); });
    add(QStringLiteral("Folder/Sub-folder"), "toggleSubfolders", ItemPicture(ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS),
        [this] { ToggleSubfolders(); });
  }
  return menu;
}

// Returning true keeps the Delete key from the list's own handling; other events go on to the base
// class.
bool CJobFiles::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_list && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    RemoveSelectedItems();
    return true;
  }
  return CJobPage::eventFilter(watched, event);
}

namespace {

// A drag of file URLs (text/uri-list) with at least one local file in it.
bool CarriesFiles(const QMimeData* data) {
  // One local file among web links is enough; dropEvent leaves the others out.
  if (!data || !data->hasUrls()) return false;
  const QList<QUrl> urls = data->urls();
  return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

}  // namespace

void CJobFiles::dragEnterEvent(QDragEnterEvent* event) {
  // Without acceptance here Qt sends the page neither moves nor the drop.
  if (CarriesFiles(event->mimeData())) event->acceptProposedAction();
}

void CJobFiles::dragMoveEvent(QDragMoveEvent* event) {
  if (CarriesFiles(event->mimeData())) event->acceptProposedAction();
}

void CJobFiles::dropEvent(QDropEvent* event) {
  if (!CarriesFiles(event->mimeData())) return;
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();  // other places have no status to read here
  // The drop counts as accepted even when AddDroppedPaths then refuses its paths.
  event->acceptProposedAction();
  AddDroppedPaths(paths);
}
