/*
 * Edits the job's name in one line edit: Load copies szName out of the shared settings record,
 * Validate puts the typed text to CheckJobName, and Store writes it back without checking again,
 * so Validate has to pass first.
 */
#include "editor/job_main_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/ui/prompter.h"
#include "store/job_rules.h"

namespace {

// Bounds the typing only: the edit counts UTF-16 units, not UTF-8 bytes, and "é" is one unit but
// two bytes. Validate therefore still has to check the text.
constexpr int kMaxNameCharacters = static_cast<int>(JOB_NAME_MAX_BYTES);

}  // namespace

CJobMain::CJobMain(JobEditing& editing, QWidget* parent) : CJobPage(editing, parent) {
  setObjectName(QStringLiteral("jobMainPage"));
  m_name = new QLineEdit(this);
  m_name->setObjectName(QStringLiteral("jobName"));
  m_name->setMaxLength(kMaxNameCharacters);
  auto* label = new QLabel(QStringLiteral("Job Name"), this);
  label->setBuddy(m_name);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Enter a unique name for this Job."), this));
  layout->addSpacing(8);
  layout->addWidget(label);
  layout->addWidget(m_name);
  layout->addStretch(1);
}

void CJobMain::Load() { m_name->setText(QString::fromStdString(std::string(FieldText(m_editing.settings.szName)))); }

bool CJobMain::Validate() {
  // 59 characters of other scripts take more bytes than the record keeps: refused, never cut.
  const JobRuleProblem problem = CheckJobName(m_name->text().toStdString());
  if (!problem.Refused()) return true;
  m_editing.prompter.Tell(this, QString::fromStdString(problem.rule), Prompter::Icon::Warning);
  m_name->setFocus();
  // With the refused name selected, the next keystroke replaces it.
  m_name->selectAll();
  return false;
}

void CJobMain::Store() { SetFieldText(m_editing.settings.szName, m_name->text().toStdString()); }
