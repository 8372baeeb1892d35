/*
 * Edits two settings of a restore job, the overwrite option and the password of the backup.
 * JOBOPT_PASSWORD in the shared record steers the password part: Load enables the edit by it and
 * Validate checks the text only when it is set. The page reads that flag but never changes it, so
 * it must be right before Load runs.
 */
#include "editor/job_restore_settings_page.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/ui/prompter.h"
#include "store/job_rules.h"

CJobFileResetting::CJobFileResetting(JobEditing& editing, QWidget* parent) : CJobPage(editing, parent) {
  setObjectName(QStringLiteral("restoreSettingsPage"));
  auto* options = new QGroupBox(QStringLiteral("File Options"), this);
  m_overwrite = new QCheckBox(QStringLiteral("Overwrite source files"), options);
  m_overwrite->setObjectName(QStringLiteral("overwrite"));
  (new QVBoxLayout(options))->addWidget(m_overwrite);
  auto* password = new QGroupBox(QStringLiteral("Password"), this);
  m_password = new QLineEdit(password);
  m_password->setObjectName(QStringLiteral("password"));
  m_password->setEchoMode(QLineEdit::Password);
  m_password->setMaxLength(static_cast<int>(JOB_PASSWORD_MAX_BYTES));
  auto* passwordLayout = new QVBoxLayout(password);
  auto* note = new QLabel(QStringLiteral("Please enter the password that was used to create this backup"), password);
  note->setWordWrap(true);
  passwordLayout->addWidget(note);
  passwordLayout->addWidget(m_password);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Specify your restore settings."), this));
  layout->addWidget(options);
  layout->addWidget(password);
  layout->addStretch(1);
}

void CJobFileResetting::Load() {
  const JobSettingsRecord& s = m_editing.settings;
  m_overwrite->setChecked(s.dwOptions & JOBOPT_OVERWRITE);
  m_password->setText(QString::fromStdString(std::string(FieldText(s.szPassword))));
  // Without the flag the edit is disabled but still holds the record's text, which Store later
  // writes back.
  m_password->setEnabled(s.dwOptions & JOBOPT_PASSWORD);
}

bool CJobFileResetting::Validate() {
  // A job without a password must not be held up by a field the user cannot type in.
  if (!(m_editing.settings.dwOptions & JOBOPT_PASSWORD)) return true;
  const JobRuleProblem problem = CheckJobPassword(JOB_RESTORE, m_password->text().toStdString());
  if (!problem.Refused()) return true;
  m_editing.prompter.Tell(this, QString::fromStdString(problem.rule), Prompter::Icon::Warning);
  m_password->setFocus();
  return false;
}

void CJobFileResetting::Store() {
  JobSettingsRecord& s = m_editing.settings;
  // Sets or clears this one bit, so the other options in dwOptions, JOBOPT_PASSWORD among them,
  // survive.
  if (m_overwrite->isChecked()) s.dwOptions |= JOBOPT_OVERWRITE;
  else s.dwOptions &= ~JOBOPT_OVERWRITE;
  SetFieldText(s.szPassword, m_password->text().toStdString());
}
