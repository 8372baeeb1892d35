/*
 * Shows one job's log file in a read-only text view. FillLogPane replaces the text from the file,
 * AppendRunText adds to it without reading the file again, and both finish at the last line. The
 * job id set by SetJob decides which file is meant; setting it leaves the old text standing, so
 * FillLogPane has to follow. Clearing passes through questions, an optional copy and a second busy
 * check before the log is deleted, and each step that refuses or fails returns early.
 */
#include "app/logview/log_pane.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QScrollBar>
#include <QTextCursor>
#include <QUrl>
#include <cerrno>

#include "app/dispatch/log_pane_text.h"
#include "app/ui/icons.h"
#include "app/ui/prompter.h"
#include "engine/run/job_log.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/program_folders.h"

namespace {

// File names are converted in the file system's encoding, unlike the log's text, which is read as
// UTF-8.
QString FromLocal(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string ToLocal(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The folder of `path` with its links resolved, followed by its name: two paths that name the same
// directory entry give the same text. Empty when the folder cannot be resolved.
std::string EntryPath(const std::string& path) {
  std::string folder;
  int err = 0;
  // The name itself is not resolved, since the file of a planned copy need not exist yet. With /a
  // a link to /b, /a/x.log gives /b/x.log.
  if (!SystemFileSystem().ResolvePath(FolderOf(path), folder, err)) return {};
  return AddTrailingSlash(folder) + NameOf(path);
}

}  // namespace

CLogPane::CLogPane(Prompter& prompter, QWidget* parent) : QPlainTextEdit(parent), m_prompter(prompter) {
  setObjectName(QStringLiteral("logPane"));
  setReadOnly(true);
  // Log lines keep their shape (the separators, tab-separated reasons); long ones scroll sideways.
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  UseWindowColours();
  m_opener = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

  // The actions are children of the pane, so they outlive the short-lived menu that
  // contextMenuEvent builds around them each time.
  m_viewAction = new QAction(ProgramIcon(QStringLiteral("view")), QStringLiteral("View "), this);
  m_viewAction->setObjectName(QStringLiteral("viewLogAction"));
  connect(m_viewAction, &QAction::triggered, this, &CLogPane::ViewLog);
  m_selectAllAction = new QAction(ProgramIcon(QStringLiteral("select_all")), QStringLiteral("Select All"), this);
  m_selectAllAction->setObjectName(QStringLiteral("selectAllLogAction"));
  connect(m_selectAllAction, &QAction::triggered, this, &QPlainTextEdit::selectAll);
  m_clearAction = new QAction(ProgramIcon(QStringLiteral("clear")), QStringLiteral("Clear"), this);
  m_clearAction->setObjectName(QStringLiteral("clearLogAction"));
  connect(m_clearAction, &QAction::triggered, this, &CLogPane::ClearLog);
}

void CLogPane::SetJob(uint32_t nJobId) { m_nJobId = nJobId; }

// Job id 0 gives an empty path, which FillLogPane shows as an empty pane and ViewLog ignores.
std::string CLogPane::LogFilePath() const { return m_nJobId == 0 ? std::string() : JobLogPath(m_nJobId); }

void CLogPane::FillLogPane() {
  const std::string path = LogFilePath();
  setPlainText(path.empty() ? QString() : QString::fromUtf8(LogPaneTextOfFile(path)));
  ScrollToEnd();
}

void CLogPane::AppendRunText(const std::string& text) {
  // A cursor of its own, so that what the user has selected stays selected.
  QTextCursor end(document());
  // Read-only stops the user's typing, not edits through a cursor. No line break is added: the
  // text has to bring its own.
  end.movePosition(QTextCursor::End);
  end.insertText(QString::fromUtf8(text));
  ScrollToEnd();
}

void CLogPane::ScrollToEnd() {
  // moveCursor would drop a selection, so while there is one the scroll bar alone brings the last
  // line into view.
  if (!textCursor().hasSelection()) moveCursor(QTextCursor::End);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CLogPane::ViewLog() {
  const std::string path = LogFilePath();
  if (path.empty() || !IsFile(path)) return;
  if (m_opener) m_opener(FromLocal(path));
}

void CLogPane::ClearLog() {
  // The id is kept for the whole call, because the pane may be given another job while a question
  // is open. If 7 is being cleared and the pane moves on to 12, the log of 7 is deleted and the
  // text of 12 stays.
  const uint32_t nJobId = m_nJobId;
  if (nJobId == 0) return;
  // Asked early to spare the user the questions, and again just before the deletion.
  if (JobIsBusy(nJobId)) {
    m_prompter.Tell(this, QString::fromUtf8(LOG_OF_BUSY_JOB_TEXT));
    return;
  }
  const Prompter::Answer answer =
      m_prompter.Ask(this, QStringLiteral("Would you like to save the log file?"), Prompter::Buttons::YesNoCancel,
                     Prompter::Answer::Yes, Prompter::Icon::Question);
  if (answer == Prompter::Answer::Cancel) return;
  const std::string log = JobLogPath(nJobId);
  int err = 0;
  if (answer == Prompter::Answer::Yes) {
    const QString chosen = m_prompter.SaveFileName(this, QStringLiteral("Save log file as "),
                                                   FromLocal(GetLogsFolder()), QStringLiteral("LOG Files (*.log)"));
    // No file name chosen counts as calling off the whole clearing, not as going on without a
    // copy.
    if (chosen.isEmpty()) {
      m_prompter.Tell(this, QString::fromUtf8(LOG_NOT_SAVED_TEXT));
      return;
    }
    const std::string target = SavedLogPath(ToLocal(chosen));
    // A "copy" over the log itself would be deleted with it.
    const std::string entry = EntryPath(target);
    // Folders that cannot be resolved give empty texts, and two of those must not pass for the
    // same file.
    if (!entry.empty() && entry == EntryPath(log)) {
      m_prompter.Tell(this, QStringLiteral("A copy of the log file cannot replace the log file itself. ") +
                                QString::fromUtf8(LOG_NOT_SAVED_TEXT),
                      Prompter::Icon::Warning);
      return;
    }
    // The dialog asked about the name as typed; one with ".log" added may name another file.
    if (target != ToLocal(chosen) && PathExists(target) &&
        m_prompter.Ask(this, FromLocal(NameOf(target)) + QStringLiteral(" already exists.\nDo you want to replace it?"),
                       Prompter::Buttons::YesNo, Prompter::Answer::No, Prompter::Icon::Warning) != Prompter::Answer::Yes) {
      m_prompter.Tell(this, QString::fromUtf8(LOG_NOT_SAVED_TEXT));
      return;
    }
    // The copy's name must be on the disk before the log goes.
    if (!SystemFileSystem().CopyFile(log, target, false, err) || !SystemFileSystem().SyncPath(FolderOf(target), err)) {
      // The second call runs when the first succeeded, so err belongs to the step that failed.
      // After a failed sync the copy may exist, yet the log is kept.
      m_prompter.Tell(this,
                      QStringLiteral("The log file could not be saved as ") + FromLocal(target) +
                          QStringLiteral(": ") + QString::fromStdString(SystemErrorText(err)) +
                          QStringLiteral(".\n") + QString::fromUtf8(LOG_NOT_SAVED_TEXT),
                      Prompter::Icon::Error);
      return;
    }
  }
  // The job may have been started while the questions were open.
  if (JobIsBusy(nJobId)) {
    // A copy saved above stays where it is; just the deletion is called off.
    m_prompter.Tell(this, QString::fromUtf8(LOG_OF_BUSY_JOB_TEXT));
    return;
  }
  // A log that does not exist counts as cleared, so ENOENT goes on to empty the pane.
  if (!DeleteFileForced(log, err) && err != ENOENT) {
    m_prompter.Tell(this,
                    QStringLiteral("The log file could not be deleted: ") +
                        QString::fromStdString(SystemErrorText(err)) + QStringLiteral("."),
                    Prompter::Icon::Error);
    if (m_nJobId == nJobId) FillLogPane();
    return;
  }
  if (m_nJobId == nJobId) clear();
}

void CLogPane::contextMenuEvent(QContextMenuEvent* event) {
  setFocus(Qt::OtherFocusReason);
  QMenu menu(this);
  menu.addAction(m_viewAction);
  menu.addAction(m_selectAllAction);
  menu.addSeparator();
  menu.addAction(m_clearAction);
  // Blocks until the menu closes; a chosen command, with any questions it asks, runs within this
  // call.
  menu.exec(event->globalPos());
  event->accept();
}

void CLogPane::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  // The setPalette in UseWindowColours raises PaletteChange, a different event, so this does not
  // call itself again.
  if (event->type() == QEvent::ApplicationPaletteChange) UseWindowColours();
}

// The window's text colour on the window's background, as the rest of the window is drawn.
void CLogPane::UseWindowColours() {
  // Starts from the application's palette, not the pane's own, which still holds the colours set
  // last time.
  QPalette colours = QApplication::palette(this);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    // The text area is painted with Base and Text, so the window's pair is copied into those
    // roles, in each group, to keep the look when focus is lost.
    colours.setColor(group, QPalette::Base, colours.color(group, QPalette::Window));
    colours.setColor(group, QPalette::Text, colours.color(group, QPalette::WindowText));
  }
  setPalette(colours);
}
