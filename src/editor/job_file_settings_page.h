// The backup "Settings" page: the backup type, the compression mode and level, the name of what is
// written and its time stamp; "Advanced Settings..." opens the source, destination and password
// options.
#pragma once

#include <QStringList>
#include <functional>

#include "editor/job_page.h"

class QButtonGroup;
class QLabel;
class QComboBox;
class QLineEdit;
class QSlider;

// The names of the time stamp list, in the order of nTimeStampFormat.
QStringList TimeStampNames();

class CJobFileSettings : public CJobPage {
  Q_OBJECT
 public:
  // `help` opens the help at a context number (the Advanced Settings dialog's Help button).
  CJobFileSettings(JobEditing& editing, std::function<void(int context)> help, QWidget* parent = nullptr);
  QString Caption() const override { return QStringLiteral("Settings"); }
  void Load() override;
  int WizardButtons() const override { return WIZARD_BACK | WIZARD_NEXT; }
  bool Validate() override;
  void Store() override;

  // Opens the Advanced Settings dialog over the settings record.
  void OpenAdvancedSettings();

 private:
  void ApplyCompressionRule();
  bool Compressed() const;

  std::function<void(int)> m_help;
  QButtonGroup* m_types = nullptr;
  QButtonGroup* m_modes = nullptr;
  QSlider* m_level = nullptr;
  QLabel* m_levelLabel = nullptr;
  QLabel* m_levelNames = nullptr;
  QLabel* m_titleLabel = nullptr;
  QLineEdit* m_title = nullptr;
  QComboBox* m_stamp = nullptr;
};
