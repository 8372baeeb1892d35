// The "Run Task" page: the programs run before and after the job, each with its wait choice, and
// the e-mail notice, which needs a configured mail server. In the wizard it stores on Finish only.
#pragma once

#include "editor/job_page.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CJobAction : public CJobPage {
  Q_OBJECT
 public:
  explicit CJobAction(JobEditing& editing, QWidget* parent = nullptr);
  QString Caption() const override { return QStringLiteral("Run Task"); }
  void Load() override;
  int WizardButtons() const override { return WIZARD_BACK | WIZARD_FINISH; }
  bool Validate() override;
  void Store() override;
  bool StoresWhenLeft() const override { return false; }

 private:
  void BrowseProgram(QLineEdit* edit);

  QGroupBox* m_before = nullptr;
  QLineEdit* m_programBefore = nullptr;
  QCheckBox* m_waitBefore = nullptr;
  QGroupBox* m_after = nullptr;
  QLineEdit* m_programAfter = nullptr;
  QCheckBox* m_waitAfter = nullptr;
  QGroupBox* m_email = nullptr;
  QRadioButton* m_emailAlways = nullptr;
  QRadioButton* m_emailOnError = nullptr;
};
