// The General page: start at log-on, start minimised, tips at start-up. Leaving it writes the
// log-on autostart entry.
#pragma once

#include <QString>

#include "prefs/dialogs/option_page.h"

class QCheckBox;
class Prompter;

class COptionGeneral : public COptionPage {
  Q_OBJECT
 public:
  // `programPath` is what the autostart entry starts; `autostartFolder` where it lies.
  COptionGeneral(Prompter& prompter, QString programPath, QString autostartFolder, QWidget* parent = nullptr);
  void Load(const OptionsRecord& options) override;
  bool Validate() override { return true; }
  void Store(OptionsRecord& options) override;
  void AfterStore(const OptionsRecord& options) override;

 private:
  void ApplyRules();

  Prompter& m_prompter;
  QString m_programPath;
  QString m_autostartFolder;
  QCheckBox* m_runAtLogon = nullptr;
  QCheckBox* m_minimize = nullptr;
  QCheckBox* m_tips = nullptr;
};
