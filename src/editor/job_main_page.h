// The "Job Name" page.
#pragma once

#include "editor/job_page.h"

class QLineEdit;

class CJobMain : public CJobPage {
  Q_OBJECT
 public:
  explicit CJobMain(JobEditing& editing, QWidget* parent = nullptr);
  QString Caption() const override { return QStringLiteral("Job Name"); }
  void Load() override;
  // Asks for Next without Back, so the wizard offers no step to an earlier page from here.
  int WizardButtons() const override { return WIZARD_NEXT; }
  bool Validate() override;
  void Store() override;

 private:
  // Freed by Qt's parent link, not by this class.
  QLineEdit* m_name = nullptr;
};
