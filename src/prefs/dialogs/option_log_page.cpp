/*
 * Edits the kind of log and the number of logs to keep. Load spreads one flag word over two radio
 * buttons and a checkable box, and Store rebuilds the whole word from them. The count is taken as
 * text in both Validate and Store, so what is stored comes from the same text that was checked.
 */
#include "prefs/dialogs/option_log_page.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/ui/prompter.h"
#include "prefs/option_rules.h"

namespace {

// A note under a radio button, indented to its text.
QLabel* Note(const QString& text, QWidget* parent) {
  // The left margin of 22 pixels lines the note up under the button's caption, and the 6 below set
  // it apart from the next button.
  auto* label = new QLabel(text, parent);
  label->setContentsMargins(22, 0, 0, 6);
  label->setWordWrap(true);
  return label;
}

}  // namespace

COptionLog::COptionLog(Prompter& prompter, QWidget* parent) : COptionPage(parent), m_prompter(prompter) {
  setObjectName(QStringLiteral("logsPage"));
  m_detailed = new QRadioButton(QStringLiteral("Detailed"), this);
  m_detailed->setObjectName(QStringLiteral("detailed"));
  m_detailed->setToolTip(QStringLiteral("Log all information"));
  m_summary = new QRadioButton(QStringLiteral("Summary"), this);
  m_summary->setObjectName(QStringLiteral("summary"));
  m_summary->setToolTip(QStringLiteral("Log only events and errors information"));
  // Neither is selected for a record that has neither flag.
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(m_detailed);
  group->addButton(m_summary);

  m_retention = new QGroupBox(QStringLiteral("Log File Retention"), this);
  m_retention->setObjectName(QStringLiteral("logRetention"));
  // Unchecking the box disables the count inside it, which keeps its number and is still stored.
  m_retention->setCheckable(true);
  m_count = new QSpinBox(m_retention);
  m_count->setObjectName(QStringLiteral("logsToKeep"));
  // The edit may hold what the range refuses (0, nothing), so that Validate can say so.
  m_count->setRange(0, 999);
  m_count->setToolTip(QStringLiteral("Maximun job log file size"));
  auto* retentionLayout = new QHBoxLayout(m_retention);
  retentionLayout->addWidget(new QLabel(QStringLiteral("Enter the number of log files to keep"), m_retention));
  retentionLayout->addWidget(m_count);
  retentionLayout->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Specify your log file content and log size information."), this));
  layout->addSpacing(8);
  layout->addWidget(m_detailed);
  layout->addWidget(Note(QStringLiteral("Log all information including the names of files and folders"), this));
  layout->addWidget(m_summary);
  layout->addWidget(Note(QStringLiteral("Log summary information"), this));
  layout->addWidget(m_retention);
  layout->addStretch(1);
}

void COptionLog::Load(const OptionsRecord& options) {
  m_detailed->setChecked(options.dwLogFlags & LOG_DETAILED);
  // Detailed wins when a record carries both flags: only that button is checked, and the next
  // Store writes LOG_DETAILED without LOG_SUMMARY.
  m_summary->setChecked(!(options.dwLogFlags & LOG_DETAILED) && (options.dwLogFlags & LOG_SUMMARY));
  m_retention->setChecked(options.dwLogFlags & LOG_RETENTION);
  // The spin box holds the value within its range, so a record with 1500 shows 999, and that is
  // what Store then writes back.
  m_count->setValue(options.nLogsToKeep);
}

bool COptionLog::Validate() {
  // The text is passed and not value(), so that an emptied edit reaches the rule as empty and not
  // as some number. An empty answer means there is no problem.
  const std::string problem = LogsPageProblem(m_retention->isChecked(), m_count->text().toStdString());
  if (problem.empty()) return true;
  m_prompter.Tell(this, QString::fromStdString(problem), Prompter::Icon::Warning);
  m_count->setFocus();
  m_count->selectAll();
  return false;
}

void COptionLog::Store(OptionsRecord& options) {
  // The word is built anew, so bits other than these three do not survive a Store. With neither
  // button checked, neither content flag is set, which keeps such a record as it was loaded.
  options.dwLogFlags = (m_detailed->isChecked() ? LOG_DETAILED : 0) | (m_summary->isChecked() ? LOG_SUMMARY : 0) |
                       (m_retention->isChecked() ? LOG_RETENTION : 0);
  options.nLogsToKeep = static_cast<int32_t>(LeadingNumber(m_count->text().toStdString(), 9));
}
