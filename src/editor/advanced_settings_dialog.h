// The "Advanced Settings" dialog of a backup: what happens to the sources and the destination, and
// the ZIP password. OK writes the choices into the settings record; Cancel leaves it as it was.
#pragma once

#include <QDialog>
#include <functional>

#include "store/job_records.h"

class Prompter;
class QCheckBox;
class QGroupBox;
class QLineEdit;

class CAdvancedSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  // `compressed`: a ZIP mode is chosen, so a password can protect the archives; without one the
  // password frame is shown but cannot be set. `help` opens the help at a context number.
  CAdvancedSettingsDlg(JobSettingsRecord& settings, bool compressed, Prompter& prompter,
                       std::function<void(int context)> help, QWidget* parent = nullptr);

  void accept() override;

 private:
  bool CheckPassword();

  JobSettingsRecord& m_settings;
  Prompter& m_prompter;
  struct Option {
    QCheckBox* box;
    uint32_t flag;
  };
  std::vector<Option> m_options;
  QGroupBox* m_password = nullptr;
  QLineEdit* m_passwordEdit = nullptr;
  QLineEdit* m_confirmEdit = nullptr;
};
