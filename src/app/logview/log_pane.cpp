#include "app/logview/log_pane.h"

#include "app/ui/prompter.h"

CLogPane::CLogPane(Prompter& prompter, QWidget* parent) : QPlainTextEdit(parent), m_prompter(prompter) {
  setReadOnly(true);
}

void CLogPane::SetJob(uint32_t nJobId) { m_nJobId = nJobId; }

void CLogPane::FillLogPane() { clear(); }

void CLogPane::AppendRunText(const std::string& text) { appendPlainText(QString::fromStdString(text)); }
