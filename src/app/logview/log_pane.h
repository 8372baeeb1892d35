// The main window's bottom pane: the log of the selected job, read from its log file and grown by
// the run texts of that job while it runs; its context menu opens the whole log in the desktop's
// text editor, selects the text, or clears the log (saving a copy first when asked). The pane knows
// nothing of the job list: the window tells it which job it shows and which jobs are busy.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class Prompter;
class QAction;

// Told when the user asked to save a copy of the log first and none was saved: the log stays.
inline constexpr const char LOG_NOT_SAVED_TEXT[] = "The log file was not cleared, because no copy of it was saved.";
// Told when the log to clear belongs to a job that is queued or running.
inline constexpr const char LOG_OF_BUSY_JOB_TEXT[] =
    "This job is queued or running. Its log file can be cleared when the job has ended.";

class CLogPane : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CLogPane(Prompter& prompter, QWidget* parent = nullptr);

  // The job whose log the pane shows; 0: none.
  void SetJob(uint32_t nJobId);
  uint32_t JobId() const { return m_nJobId; }
  // Shows the job's log (the tail rule of the log pane); empty when there is no job or no
  // readable log file.
  void FillLogPane();
  // Adds run text of the pane's job at the end and scrolls to the last line.
  void AppendRunText(const std::string& text);

  // The log file of the pane's job; empty when there is none.
  std::string LogFilePath() const;

  // Opens a file in the desktop's program for it; by default QDesktopServices (xdg-open). Tests
  // set their own to see what is asked for.
  using Opener = std::function<void(const QString& path)>;
  void SetOpener(Opener opener) { m_opener = std::move(opener); }
  // Whether a job is queued or running, so that its log must not be deleted under its writer.
  // Set by the window; without one no job is busy.
  using BusyCheck = std::function<bool(uint32_t nJobId)>;
  void SetBusyCheck(BusyCheck busy) { m_busy = std::move(busy); }

  // The context menu's commands. "View ": opens the log file when it exists. "Clear": asks
  // whether to save a copy first, then deletes the log and empties the pane.
  void ViewLog();
  void ClearLog();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool JobIsBusy(uint32_t nJobId) const { return m_busy && m_busy(nJobId); }
  void ScrollToEnd();
  void UseWindowColours();

  Prompter& m_prompter;
  uint32_t m_nJobId = 0;
  Opener m_opener;
  BusyCheck m_busy;
  QAction* m_viewAction = nullptr;
  QAction* m_selectAllAction = nullptr;
  QAction* m_clearAction = nullptr;
};
