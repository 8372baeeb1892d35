/*
 * Shows the file system as a tree with a check box on each name and collects the ticked paths in
 * the order they were ticked. The model keeps the ticks as a set of paths and reports each real
 * change through Ticked; the dialog turns these into its m_chosen list, which ChosenPaths() reads
 * after OK. Folders are reported with a trailing "/", which tells them from files. Loading runs in
 * the background, so the dialog scrolls to its start entry again as folders arrive.
 */
#include "editor/item_picker_dialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/ui/prompter.h"

CItemPickerModel::CItemPickerModel(QObject* parent) : QFileSystemModel(parent) {
  setFilter(QDir::AllDirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  // Ticks still work, since setData() handles them before the base class sees them.
  setReadOnly(true);
  // Folders are read on the model's own thread; the tree fills in as they arrive.
  setRootPath(QStringLiteral("/"));
}

// The base model offers no check boxes; the flag is added for the name column alone, matching the
// column tests in data() and setData().
Qt::ItemFlags CItemPickerModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = QFileSystemModel::flags(index);
  if (index.isValid() && index.column() == 0) result |= Qt::ItemIsUserCheckable;
  return result;
}

QVariant CItemPickerModel::data(const QModelIndex& index, int role) const {
  // Looked up by exact path, so ticking a folder does not show the entries below it as ticked.
  if (role == Qt::CheckStateRole && index.isValid() && index.column() == 0)
    return m_checked.contains(filePath(index)) ? Qt::Checked : Qt::Unchecked;
  return QFileSystemModel::data(index, role);
}

// Takes over check states of the name column and leaves the rest to the base class. The set is
// changed before the signals go out, so a view that asks again at once gets the new state.
bool CItemPickerModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0)
    return QFileSystemModel::setData(index, value, role);
  const QString path = filePath(index);
  const bool checked = value.toInt() == Qt::Checked;
  // Setting the state an entry already has counts as done but sends no signal; otherwise the path
  // would be listed twice in the dialog.
  if (checked == m_checked.contains(path)) return true;
  if (checked) m_checked.insert(path);
  else m_checked.remove(path);
  emit dataChanged(index, index, {Qt::CheckStateRole});
  // The set keeps the path as filePath() gives it, and only the report gets the slash: /srv/data
  // is sent as /srv/data/, while the root "/" is not doubled.
  emit Ticked(isDir(index) && !path.endsWith(QLatin1Char('/')) ? path + QLatin1Char('/') : path, checked);
  return true;
}

namespace {

// The entry to open on: `path` without a trailing "/", or the nearest folder above it that
// exists; the home folder for an empty or relative path.
QString StartEntryFor(const QString& path) {
  // With /srv/data/old/ the slash goes first; if /srv/data/old is missing, /srv/data is tried
  // next, then /srv. The climb ends at "/" at the latest, since a path of one character is not
  // tested. A link whose target is gone counts as missing.
  QString entry = path;
  if (entry.size() > 1 && entry.endsWith(QLatin1Char('/'))) entry.chop(1);
  if (!entry.startsWith(QLatin1Char('/'))) entry = QDir::homePath();
  while (entry.size() > 1 && !QFileInfo::exists(entry)) entry = QFileInfo(entry).path();
  return entry;
}

// Nine characters in the order owner, group, others: mode 644 gives rw-r--r--.
QString PermissionText(QFile::Permissions p) {
  const std::pair<QFile::Permission, char> bits[] = {
      {QFile::ReadOwner, 'r'}, {QFile::WriteOwner, 'w'}, {QFile::ExeOwner, 'x'},
      {QFile::ReadGroup, 'r'}, {QFile::WriteGroup, 'w'}, {QFile::ExeGroup, 'x'},
      {QFile::ReadOther, 'r'}, {QFile::WriteOther, 'w'}, {QFile::ExeOther, 'x'},
  };
  QString text;
  for (const auto& [bit, letter] : bits) text += (p & bit) ? QLatin1Char(letter) : QLatin1Char('-');
  return text;
}

}  // namespace

CItemPickerDlg::CItemPickerDlg(bool include, const QString& startPath, bool includeSubfolders, Prompter& prompter,
                               QWidget* parent)
    : QDialog(parent), m_prompter(prompter), m_startEntry(StartEntryFor(startPath)) {
  setObjectName(QStringLiteral("itemPicker"));
  setWindowTitle(QStringLiteral("Files & Folders ") + (include ? QStringLiteral("Include") : QStringLiteral("Exclude")) +
                 QStringLiteral(" List"));

  m_model = new CItemPickerModel(this);
  m_tree = new QTreeView(this);
  m_tree->setObjectName(QStringLiteral("tree"));
  m_tree->setModel(m_model);
  // Only the name column stays in sight; the other details are shown by ShowProperties().
  for (int column = 1; column < m_model->columnCount(); ++column) m_tree->hideColumn(column);
  m_tree->setHeaderHidden(true);
  m_tree->setSortingEnabled(true);
  m_tree->sortByColumn(0, Qt::AscendingOrder);
  // Lets the view measure one row instead of each, which matters in folders with many entries.
  m_tree->setUniformRowHeights(true);
  m_tree->setMinimumSize(380, 340);
  // An unticked path is blanked, not taken out, and ChosenPaths() skips the blanks. Ticking A,
  // then B, then A off and on again leaves "", B, A, so A now comes after B.
  connect(m_model, &CItemPickerModel::Ticked, this, [this](const QString& path, bool checked) {
    if (checked) {
      m_chosen.append(path);
    } else {
      const qsizetype at = m_chosen.indexOf(path);  // the first entry of this path
      if (at >= 0) m_chosen[at].clear();
    }
  });
  // Sorting places rows as their folder arrives: keep the entry opened on in sight until then.
  connect(m_model, &QFileSystemModel::directoryLoaded, this, [this](const QString& folder) {
    const QModelIndex start = m_model->index(m_startEntry);
    // Once the user has moved to another entry the tree is left alone, and so it is for folders
    // that do not lead to the start entry.
    if (m_tree->currentIndex() == start && (m_startEntry + QLatin1Char('/')).startsWith(folder))
      m_tree->scrollTo(start);
  });

  m_subfolders = new QCheckBox(QStringLiteral("Include Sub-folders"), this);
  m_subfolders->setObjectName(QStringLiteral("includeSubfolders"));
  m_subfolders->setChecked(includeSubfolders);
  auto* properties = new QPushButton(QStringLiteral("Properties..."), this);
  properties->setObjectName(QStringLiteral("properties"));
  connect(properties, &QPushButton::clicked, this, &CItemPickerDlg::ShowProperties);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* options = new QHBoxLayout;
  options->addWidget(m_subfolders);
  options->addStretch(1);
  options->addWidget(properties);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_tree, 1);
  layout->addLayout(options);
  layout->addWidget(buttons);
  // Last, as it needs the model, the sorting and the start entry in place.
  Reveal();
}

void CItemPickerDlg::Reveal() {
  const QModelIndex start = m_model->index(m_startEntry);
  // An entry the model cannot find leaves the tree without a current row.
  if (!start.isValid()) return;
  m_tree->setCurrentIndex(start);
  if (m_model->isDir(start)) m_tree->expand(start);
  m_tree->scrollTo(start);
}

QStringList CItemPickerDlg::ChosenPaths() const {
  QStringList paths;
  for (const QString& path : m_chosen)
    if (!path.isEmpty()) paths << path;
  return paths;
}

bool CItemPickerDlg::IncludeSubfolders() const { return m_subfolders->isChecked(); }

// The highlighted entry, whether ticked or not, written like the ticked paths with "/" after a
// folder; empty when no row is current.
QString CItemPickerDlg::SelectedPath() const {
  const QModelIndex current = m_tree->currentIndex();
  if (!current.isValid()) return {};
  QString path = m_model->filePath(current);
  if (m_model->isDir(current) && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path;
}

QString CItemPickerDlg::PropertiesText(const QString& path) {
  // The slash has to go because QFileInfo finds an empty file name in /srv/data/; the root keeps
  // its own.
  const QFileInfo info(path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path);
  // exists() follows links, so the second test lets a link without a target still be described.
  if (!info.exists() && !info.isSymLink()) return path + QStringLiteral(" cannot be read");
  QString kind = info.isDir() ? QStringLiteral("Folder") : QStringLiteral("File");
  if (info.isSymLink())
    kind = QStringLiteral("Link to ") + (info.isDir() ? QStringLiteral("a folder: ") : QStringLiteral("a file: ")) +
           info.symLinkTarget();
  QStringList lines;
  // The root has no file name, so its path stands in.
  lines << QStringLiteral("Name: ") + (info.fileName().isEmpty() ? path : info.fileName());
  lines << QStringLiteral("Location: ") + info.path();
  lines << QStringLiteral("Type: ") + kind;
  // A folder's own size says nothing about its contents and is left out.
  if (!info.isDir()) lines << QStringLiteral("Size: %1 bytes").arg(info.size());
  lines << QStringLiteral("Modified: ") + info.lastModified().toString(QStringLiteral("MM/dd/yyyy hh:mm AP"));
  lines << QStringLiteral("Permissions: ") + PermissionText(info.permissions());
  lines << QStringLiteral("Owner: ") + info.owner();
  lines << QStringLiteral("Hidden: ") + (info.fileName().startsWith(QLatin1Char('.')) ? QStringLiteral("Yes") : QStringLiteral("No"));
  return lines.join(QLatin1Char('\n'));
}

void CItemPickerDlg::ShowProperties() {
  const QString path = SelectedPath();
  if (path.isEmpty()) return;
  m_prompter.Tell(this, PropertiesText(path), Prompter::Icon::Information);
}
