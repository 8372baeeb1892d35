/*
 * Asks for the place a stored file or folder is restored to, starting from a proposed path that
 * can be typed over, completed from the file system or picked with the browse button. The mode
 * decides what completion offers and which chooser Browse() opens. The result stays in the line
 * edit: accept() lets the dialog close only on an absolute path, and the caller then reads the
 * same trimmed text through RestoreAs().
 */
#include "editor/file_path_dialog.h"

#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/prompter.h"

namespace {

constexpr int kFilePathHelp = 131248;

}  // namespace

CFilePathDlg::CFilePathDlg(Mode mode, const QString& restoreAs, const QString& storedAs, Prompter& prompter,
                           std::function<void(int)> help, QWidget* parent)
    : QDialog(parent), m_mode(mode), m_prompter(prompter) {
  setWindowTitle(QStringLiteral("Folder & File Path"));
  setObjectName(QStringLiteral("filePath"));
  auto* frame = new QGroupBox(QStringLiteral("File Name"), this);
  auto* stored = new QLineEdit(storedAs, frame);
  stored->setObjectName(QStringLiteral("storedAs"));
  stored->setReadOnly(true);
  m_restoreAs = new QLineEdit(restoreAs, frame);
  m_restoreAs->setObjectName(QStringLiteral("restoreAs"));
  // Owned by the edit, as the completer is, so both go when the dialog does.
  auto* model = new QFileSystemModel(m_restoreAs);
  model->setRootPath(QString());
  // For a folder, completion offers folders only; for a file it offers files too, with the folders
  // still needed to get to them. Hidden entries are included in both cases.
  model->setFilter(mode == Mode::Folder ? QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden
                                        : QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  m_restoreAs->setCompleter(new QCompleter(model, m_restoreAs));
  auto* browse = new QPushButton(QStringLiteral("..."), frame);
  browse->setObjectName(QStringLiteral("browse"));
  auto* grid = new QGridLayout(frame);
  grid->addWidget(new QLabel(QStringLiteral("Stored as "), frame), 0, 0);
  grid->addWidget(stored, 0, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Restore as"), frame), 1, 0);
  grid->addWidget(m_restoreAs, 1, 1);
  grid->addWidget(browse, 1, 2);
  grid->setColumnStretch(1, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CFilePathDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [help] {
    if (help) help(kFilePathHelp);
  });
  connect(browse, &QPushButton::clicked, this, &CFilePathDlg::Browse);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select a new name for the Folder or File"), this));
  layout->addWidget(frame);
  layout->addWidget(buttons);
  setMinimumWidth(520);
}

// Trimmed on each call, so accept() tests exactly what the caller gets: "  /srv/data " counts as
// "/srv/data".
QString CFilePathDlg::RestoreAs() const { return m_restoreAs->text().trimmed(); }

void CFilePathDlg::Browse() {
  const QString text = m_restoreAs->text().trimmed();
  QString chosen;
  if (m_mode == Mode::File) {
    // The chooser opens in the folder of the present text: /srv/data/a.txt gives /srv/data.
    chosen = m_prompter.OpenFileName(this, QStringLiteral("Select "), QFileInfo(text).path(),
                                     QStringLiteral("Index Files (*.oix);;All Files (*)"));
  } else {
    chosen = m_prompter.FolderName(this, QStringLiteral("Select Folder"), text);
  }
  // An empty answer means nothing was chosen, and what the user had typed stays.
  if (!chosen.isEmpty()) m_restoreAs->setText(chosen);
}

void CFilePathDlg::accept() {
  // A blank place would restore into the root folder (or the working folder): not a place anyone
  // means.
  if (RestoreAs().isEmpty() || !RestoreAs().startsWith(QLatin1Char('/'))) {
    m_prompter.Tell(this, QStringLiteral("Please enter the full path to restore to, beginning with \"/\"."),
                    Prompter::Icon::Warning);
    m_restoreAs->setFocus();
    // Returning without the base call keeps the dialog open with the text still there to correct.
    return;
  }
  QDialog::accept();
}
