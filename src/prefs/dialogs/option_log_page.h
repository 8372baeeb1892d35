// The Logs page: detailed or summary logs, and how many logs of a job are kept.
#pragma once

#include "prefs/dialogs/option_page.h"

class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class Prompter;

class COptionLog : public COptionPage {
  Q_OBJECT
 public:
  explicit COptionLog(Prompter& prompter, QWidget* parent = nullptr);
  void Load(const OptionsRecord& options) override;
  bool Validate() override;
  void Store(OptionsRecord& options) override;

 private:
  Prompter& m_prompter;
  QRadioButton* m_detailed = nullptr;
  QRadioButton* m_summary = nullptr;
  QGroupBox* m_retention = nullptr;
  QSpinBox* m_count = nullptr;
};
