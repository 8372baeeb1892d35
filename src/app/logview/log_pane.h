// The main window's bottom pane: the log of the selected job, read from its log file and grown by
// the run texts of that job while it runs; its context menu opens the whole log in the desktop's
// text editor, selects the text, or clears the log (saving a copy first when asked).
#pragma once

#include <QPlainTextEdit>
#include <cstdint>
#include <string>

class Prompter;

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

 private:
  Prompter& m_prompter;
  uint32_t m_nJobId = 0;
};
