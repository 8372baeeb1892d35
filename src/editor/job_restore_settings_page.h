// The restore "Settings" page: whether restored files replace what is there, and the password of
// a protected backup.
#pragma once

#include "editor/job_page.h"

class QCheckBox;
class QLineEdit;

class CJobFileResetting : public CJobPage {
  Q_OBJECT
 public:
  explicit CJobFileResetting(JobEditing& editing, QWidget* parent = nullptr);
  QString Caption() const override { return QStringLiteral("Settings"); }
  void Load() override;
  int WizardButtons() const override { return WIZARD_BACK | WIZARD_NEXT; }
  bool Validate() override;
  void Store() override;

 private:
  QCheckBox* m_overwrite = nullptr;
  QLineEdit* m_password = nullptr;
};
