/*
 * Shows the backed-up files of a restore job as a tree of two levels, stored-as folders with their
 * files beneath, and writes ticks and edited paths straight into the items. Each file node carries
 * the index of its item in m_editing.items, so the tree has to be built again when that list
 * changes its order or length. Restore paths are read from and written to the item's index line
 * through PartsOf and SetParts. Changes made by the code raise the same signal as a user's tick,
 * and m_updating tells the two apart.
 */
#include "editor/job_file_restore_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/ui/prompter.h"
#include "editor/file_path_dialog.h"
#include "engine/backupset/backup_index.h"

namespace {

constexpr int kItemRole = Qt::UserRole;  // the file node's index in the item list; -1 for a folder

// The folder a stored-as path lies in: up to and including its last "/", empty without one.
QString FolderOf(const QString& storedAs) {
  // "docs/a.txt" gives "docs/"; a bare "a.txt" gives an empty folder, so such files meet under one
  // node without a caption.
  const qsizetype slash = storedAs.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : storedAs.left(slash + 1);
}

// Without a "/" lastIndexOf gives -1, so mid starts at 0 and the whole path is the name.
QString NameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

}  // namespace

CJobFileRestore::CJobFileRestore(JobEditing& editing, QWidget* parent) : CJobPage(editing, parent) {
  setObjectName(QStringLiteral("restoreFilesPage"));
  m_tree = new QTreeWidget(this);
  m_tree->setObjectName(QStringLiteral("restoreTree"));
  m_tree->setHeaderHidden(true);
  m_tree->setUniformRowHeights(true);
  auto* edit = new QPushButton(QStringLiteral("Edit"), this);
  edit->setObjectName(QStringLiteral("edit"));
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(edit);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select files to be restored."), this));
  layout->addWidget(m_tree, 1);
  layout->addLayout(row);
  connect(edit, &QPushButton::clicked, this, &CJobFileRestore::EditSelected);
  connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelected(); });
  // itemChanged fires for a new text or font as well as for a tick, also when code makes the
  // change; m_updating keeps those out of Ticked.
  connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node) {
    if (!m_updating) Ticked(node);
  });
}

CJobFileRestore::Parts CJobFileRestore::PartsOf(int index) const {
  const std::string& text = m_editing.items[index]->strPath;
  IndexLine line;
  std::string error;
  // A line that does not parse is shown whole as its restore path; its empty stored-as path puts
  // it under the empty folder.
  if (!ParseIndexLine(text, line, error)) return {QString::fromStdString(text), QString()};
  return {QString::fromStdString(line.path), QString::fromStdString(line.location)};
}

void CJobFileRestore::SetParts(int index, const QString& restoreAs, const QString& storedAs) {
  m_editing.items[index]->strPath = FormatIndexLine(restoreAs.toStdString(), storedAs.toStdString());
}

void CJobFileRestore::Load() { BuildTree(); }

void CJobFileRestore::BuildTree() {
  m_updating = true;
  m_tree->clear();
  QHash<QString, QTreeWidgetItem*> folders;
  for (int index = 0; index < static_cast<int>(m_editing.items.size()); ++index) {
    const Parts parts = PartsOf(index);
    const QString folder = FolderOf(parts.storedAs);
    // operator[] adds a null entry for a new folder, and the reference lets the node made below
    // land in the hash; files of one folder therefore need not be neighbours in the list.
    QTreeWidgetItem*& folderNode = folders[folder];
    if (!folderNode) {
      folderNode = new QTreeWidgetItem(m_tree, QStringList{folder});
      folderNode->setData(0, kItemRole, -1);
      folderNode->setFlags(folderNode->flags() | Qt::ItemIsUserCheckable);
      QFont bold = folderNode->font(0);
      bold.setBold(true);
      folderNode->setFont(0, bold);
    }
    auto* node = new QTreeWidgetItem(folderNode, QStringList{parts.restoreAs});
    node->setData(0, kItemRole, index);
    node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
    node->setCheckState(0, (m_editing.items[index]->dwFlags & ITEM_INCLUDE) ? Qt::Checked : Qt::Unchecked);
    node->setToolTip(0, parts.storedAs);
  }
  // Folder states are counted from the children, so this waits until the files are in place.
  for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
    m_tree->topLevelItem(i)->setExpanded(true);
    ShowFolderState(m_tree->topLevelItem(i));
  }
  if (m_tree->topLevelItemCount() > 0) m_tree->scrollToItem(m_tree->topLevelItem(0));
  m_updating = false;
}

// A folder node is tied to no item: it shows whether all, some or none of its files are restored.
void CJobFileRestore::ShowFolderState(QTreeWidgetItem* folder) {
  // Two ticked of three show as partial, three of three as checked; zero is tested first, so a
  // folder without children would show as unchecked.
  int ticked = 0;
  for (int i = 0; i < folder->childCount(); ++i) ticked += folder->child(i)->checkState(0) == Qt::Checked;
  // Both callers are in the middle of an update themselves, so the flag goes back to its earlier
  // value and not to false.
  const bool wasUpdating = m_updating;
  m_updating = true;
  folder->setCheckState(0, ticked == 0                      ? Qt::Unchecked
                           : ticked == folder->childCount() ? Qt::Checked
                                                            : Qt::PartiallyChecked);
  m_updating = wasUpdating;
}

void CJobFileRestore::Ticked(QTreeWidgetItem* node) {
  m_updating = true;
  const int index = node->data(0, kItemRole).toInt();
  auto include = [this](QTreeWidgetItem* file, bool on) {
    file->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    FileItem& item = *m_editing.items[file->data(0, kItemRole).toInt()];
    if (on) item.dwFlags |= ITEM_INCLUDE;
    else item.dwFlags &= ~ITEM_INCLUDE;
  };
  if (index >= 0) {
    include(node, node->checkState(0) == Qt::Checked);
    ShowFolderState(node->parent());
  } else if (node->childCount() > 0) {
    // Every file of the folder takes one state: ticked when its first file was not.
    const bool on = node->child(0)->checkState(0) != Qt::Checked;
    for (int i = 0; i < node->childCount(); ++i) include(node->child(i), on);
    ShowFolderState(node);
  }
  m_updating = false;
}

void CJobFileRestore::EditSelected() {
  QTreeWidgetItem* node = m_tree->currentItem();
  if (!node) return;
  const int index = node->data(0, kItemRole).toInt();
  if (index >= 0) EditFile(node, index);
  else EditFolder(node);
}

void CJobFileRestore::EditFile(QTreeWidgetItem* node, int index) {
  const Parts parts = PartsOf(index);
  CFilePathDlg dialog(CFilePathDlg::Mode::File, parts.restoreAs, parts.storedAs, m_editing.prompter, m_editing.help,
                      this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The stored-as path goes back as it was, since it says where the file lies in the backup.
  SetParts(index, dialog.RestoreAs(), parts.storedAs);
  m_updating = true;
  node->setText(0, dialog.RestoreAs());
  m_updating = false;
}

void CJobFileRestore::EditFolder(QTreeWidgetItem* folder) {
  CFilePathDlg dialog(CFilePathDlg::Mode::Folder, QStringLiteral(" "), folder->text(0), m_editing.prompter,
                      m_editing.help, this);
  if (dialog.exec() != QDialog::Accepted) return;
  QString target = dialog.RestoreAs();
  if (!target.endsWith(QLatin1Char('/'))) target += QLatin1Char('/');
  m_updating = true;
  for (int i = 0; i < folder->childCount(); ++i) {
    QTreeWidgetItem* node = folder->child(i);
    const int index = node->data(0, kItemRole).toInt();
    const Parts parts = PartsOf(index);
    // Only the folder part changes: with target "/new/", "/data/docs/a.txt" becomes "/new/a.txt".
    // The node groups files by where they are stored, so files that had different restore folders
    // share one afterwards.
    const QString restoreAs = (target + NameOf(parts.restoreAs)).trimmed();
    SetParts(index, restoreAs, parts.storedAs);
    node->setText(0, restoreAs);
  }
  m_updating = false;
}
