#include "editor/job_location_page.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/ui/prompter.h"
#include "editor/path_edit_completion.h"
#include "engine/backupset/index_items.h"
#include "platform/fs/path_splitter.h"
#include "store/job_rules.h"

namespace {

// Characters an edit takes; the bytes of UTF-8 are checked when the page is left.
constexpr int kMaxLocationCharacters = static_cast<int>(JOB_FOLDER_MAX_BYTES);
// How long a read of the index file is waited for before a progress window offers a way out.
constexpr auto kQuietWait = std::chrono::milliseconds(400);

QLineEdit* LocationEdit(const QString& name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaxLength(kMaxLocationCharacters);
  return edit;
}

QPushButton* BrowseButton(const QString& name, QWidget* parent) {
  auto* button = new QPushButton(QStringLiteral("Browse..."), parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}

// A frame with a line of text over the label, the edit and its browse button.
QGroupBox* LocationFrame(const QString& caption, const QString& line, const QString& label, QLineEdit* edit,
                         QPushButton* browse, QWidget* parent) {
  auto* frame = new QGroupBox(caption, parent);
  auto* grid = new QGridLayout(frame);
  auto* text = new QLabel(line, frame);
  grid->addWidget(text, 0, 0, 1, 3);
  auto* name = new QLabel(label, frame);
  name->setBuddy(edit);
  edit->setParent(frame);
  browse->setParent(frame);
  grid->addWidget(name, 1, 0);
  grid->addWidget(edit, 1, 1);
  grid->addWidget(browse, 1, 2);
  grid->setColumnStretch(1, 1);
  return frame;
}

}  // namespace

CJobLocation::CJobLocation(JobEditing& editing, QWidget* parent, FileSystem& files)
    : CJobPage(editing, parent), m_type(editing.settings.nJobType), m_files(files) {
  setObjectName(QStringLiteral("jobLocationPage"));
  if (m_type == JOB_RESTORE) BuildRestoreForm();
  else if (m_type == JOB_SYNCHRONIZE) BuildSyncForm();
  else BuildBackupForm();
}

void CJobLocation::BuildBackupForm() {
  m_first = LocationEdit(QStringLiteral("destinationFolder"), this);
  m_browseFirst = BrowseButton(QStringLiteral("browseDestination"), this);
  CompleteFileSystemPaths(m_first, CompletedPaths::Folders);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select the location to store your backup."), this));
  layout->addSpacing(8);
  layout->addWidget(LocationFrame(QStringLiteral("Destination Folder"), QString(), QStringLiteral("Folder"), m_first,
                                  m_browseFirst, this));
  layout->addStretch(1);
  connect(m_browseFirst, &QPushButton::clicked, this, [this] { BrowseFolder(m_first); });
}

void CJobLocation::BuildRestoreForm() {
  m_first = LocationEdit(QStringLiteral("indexFile"), this);
  m_browseFirst = BrowseButton(QStringLiteral("browseIndexFile"), this);
  CompleteFileSystemPaths(m_first, CompletedPaths::FilesAndFolders);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select location of the TOC file."), this));
  layout->addSpacing(8);
  layout->addWidget(LocationFrame(QStringLiteral("TOC File"), QStringLiteral("Select the TOC file"),
                                  QStringLiteral("File"), m_first, m_browseFirst, this));
  layout->addStretch(1);
  connect(m_browseFirst, &QPushButton::clicked, this, &CJobLocation::BrowseIndexFile);
}

void CJobLocation::BuildSyncForm() {
  m_first = LocationEdit(QStringLiteral("firstFolder"), this);
  m_second = LocationEdit(QStringLiteral("secondFolder"), this);
  m_browseFirst = BrowseButton(QStringLiteral("browseFirstFolder"), this);
  m_browseSecond = BrowseButton(QStringLiteral("browseSecondFolder"), this);
  CompleteFileSystemPaths(m_first, CompletedPaths::Folders);
  CompleteFileSystemPaths(m_second, CompletedPaths::Folders);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select folders for synchronization."), this));
  layout->addSpacing(8);
  layout->addWidget(LocationFrame(QStringLiteral("First Folder"), QStringLiteral("Select the primary folder to synchronize"),
                                  QStringLiteral("Folder"), m_first, m_browseFirst, this));
  layout->addWidget(LocationFrame(QStringLiteral("Second Folder"),
                                  QStringLiteral("Select the secondary folder to synchronize"), QStringLiteral("Folder"),
                                  m_second, m_browseSecond, this));
  layout->addStretch(1);
  connect(m_browseFirst, &QPushButton::clicked, this, [this] { BrowseFolder(m_first); });
  connect(m_browseSecond, &QPushButton::clicked, this, [this] { BrowseFolder(m_second); });
}

void CJobLocation::Load() {
  const JobSettingsRecord& settings = m_editing.settings;
  m_first->setText(QString::fromStdString(std::string(FieldText(settings.szFirstFolder))));
  if (m_second) m_second->setText(QString::fromStdString(std::string(FieldText(settings.szSecondFolder))));
  if (m_type == JOB_RESTORE && settings.nJobId != 0) {
    // A stored restore job keeps the index file it was made from.
    m_first->setReadOnly(true);
    m_browseFirst->setEnabled(false);
  }
}

void CJobLocation::BrowseFolder(QLineEdit* edit) {
  const QString folder = m_editing.prompter.FolderName(this, QStringLiteral("Select Folder"), edit->text());
  if (!folder.isEmpty()) edit->setText(folder);
}

void CJobLocation::BrowseIndexFile() {
  // The dialog opens in the folder of the path typed so far.
  std::string folder = CPathSplitter(m_first->text().toStdString()).DriveAndFolder();
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const QString file =
      m_editing.prompter.OpenFileName(this, QStringLiteral("Select File"), QString::fromStdString(folder),
                                      QStringLiteral("Index Files (*.oix);;All Files (*)"));
  if (!file.isEmpty()) m_first->setText(file);
}

bool CJobLocation::Validate() {
  const std::string first = m_first->text().toStdString();
  JobRuleProblem problem;
  if (m_type == JOB_RESTORE) {
    problem = CheckIndexFileLocation(first);
  } else if (m_type == JOB_SYNCHRONIZE) {
    const std::string second = m_second->text().toStdString();
    problem = CheckSyncFolders(first, second);
    if (!problem.Refused()) problem = CheckLocationIsFolder(JobField::FirstFolder, first, m_files);
    if (!problem.Refused()) problem = CheckLocationIsFolder(JobField::SecondFolder, second, m_files);
  } else {
    problem = CheckBackupDestination(first, m_editing.items);
    if (!problem.Refused()) problem = CheckLocationIsFolder(JobField::Destination, first, m_files);
  }
  if (!problem.Refused()) return true;
  m_editing.prompter.Tell(this, QString::fromStdString(problem.rule), Prompter::Icon::Warning);
  QLineEdit* edit = problem.field == JobField::SecondFolder ? m_second : m_first;
  edit->setFocus();
  edit->selectAll();
  return false;
}

void CJobLocation::Store() {
  JobSettingsRecord& settings = m_editing.settings;
  SetFieldText(settings.szFirstFolder, m_first->text().toStdString());
  if (m_second) SetFieldText(settings.szSecondFolder, m_second->text().toStdString());
  // A new restore job takes its items from the index file once; later changes of the path do not
  // read another file while the items are there.
  if (m_type == JOB_RESTORE && m_editing.items.empty()) ReadIndexFile(std::string(FieldText(settings.szFirstFolder)));
}

namespace {

// One read of an index file on its own thread. The page may stop waiting for it (Cancel); the
// thread then finishes on its own and its result is dropped with the last owner.
struct IndexRead {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool read = false;
  IndexItems items;
  std::string problem;  // why the file gives nothing

  // Waits up to `wait` for the read; true when it is done.
  bool WaitFor(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex);
    return finished.wait_for(lock, wait, [this] { return done; });
  }
};

}  // namespace

void CJobLocation::ReadIndexFile(const std::string& path) {
  auto state = std::make_shared<IndexRead>();
  FileSystem* files = &m_files;
  std::thread([state, path, files] {
    IndexItems items;
    int err = 0;
    std::string problem;
    const bool read = ReadIndexItems(path, items, err, problem, *files);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->items = std::move(items);
    state->read = read;
    state->problem = std::move(problem);
    state->done = true;
    state->finished.notify_all();
  }).detach();

  constexpr auto kSlice = std::chrono::milliseconds(20);
  bool done = false;
  {
    // The window keeps painting but takes no input while it waits briefly.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto until = std::chrono::steady_clock::now() + kQuietWait;
    while (!(done = state->WaitFor(kSlice)) && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
  }
  if (!done) {
    QProgressDialog progress(QStringLiteral("Reading the index file..."), QStringLiteral("Cancel"), 0, 0, this);
    progress.setObjectName(QStringLiteral("indexReadProgress"));
    progress.setWindowTitle(QStringLiteral("Ostrana"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.show();
    while (!(done = state->WaitFor(kSlice)) && !progress.wasCanceled()) QCoreApplication::processEvents();
  }
  if (!done) return;  // cancelled: the job stays without items, as for a file that cannot be read
  std::unique_lock<std::mutex> lock(state->mutex);
  if (state->read) {
    ApplyIndexItems(std::move(state->items), m_editing.settings, m_editing.items);
    return;
  }
  // A damaged or foreign file makes no half job: the user learns why and may pick another file.
  const QString text = QStringLiteral("The index file %1 cannot be used: %2")
                           .arg(QString::fromStdString(path), QString::fromStdString(state->problem));
  lock.unlock();
  m_editing.prompter.Tell(this, text, Prompter::Icon::Warning);
}
