// The "Advanced Settings" dialog of a backup: what happens to the sources and the destination, the
// ZIP password and, when the job's extras are given, the options of its "Trust" frame
// (editor/trust_settings_frame.h). OK writes the choices into the settings record and the extras;
// Cancel leaves both as they were.
#pragma once

#include <QDialog>
#include <functional>

#include "store/job_records.h"

class CTrustSettingsFrame;
class JobExtras;
class Prompter;
class QCheckBox;
class QGroupBox;
class QLineEdit;

// The job's extras and what the Trust frame needs to know of the backup as the page shows it now.
struct AdvancedTrust {
  JobExtras* extras = nullptr;  // null: the job has none to edit, and no Trust frame is shown
  bool stamped = false;         // the backup's names carry a time stamp
  bool incremental = false;     // an Incremental backup
};

class CAdvancedSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  // `compressed`: a ZIP mode is chosen, so a password can protect the archives; without one the
  // password frame is shown but cannot be set. `help` opens the help at a context number.
  CAdvancedSettingsDlg(JobSettingsRecord& settings, bool compressed, Prompter& prompter,
                       std::function<void(int context)> help, QWidget* parent = nullptr, AdvancedTrust trust = {});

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
  JobExtras* m_extras = nullptr;
  CTrustSettingsFrame* m_trust = nullptr;
};
