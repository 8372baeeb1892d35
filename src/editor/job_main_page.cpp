#include "editor/job_main_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/ui/prompter.h"
#include "editor/page_rules.h"

namespace {

constexpr int kMaxNameCharacters = 59;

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
  JobSettingsRecord candidate = m_editing.settings;
  SetFieldText(candidate.szName, m_name->text().toStdString());
  QString problem = FirstProblem(candidate, m_editing.items, {JobField::Name});
  // 59 characters of other scripts take more bytes than the record keeps: refused, never cut.
  if (problem.isEmpty()) problem = TooLong(JobField::Name, QStringLiteral("The Job Name"), m_name->text());
  if (problem.isEmpty()) return true;
  m_editing.prompter.Tell(this, problem, Prompter::Icon::Warning);
  m_name->setFocus();
  m_name->selectAll();
  return false;
}

void CJobMain::Store() { SetFieldText(m_editing.settings.szName, m_name->text().toStdString()); }
