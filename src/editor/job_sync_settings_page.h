// The synchronize "Settings" page: the direction, whether files the source lacks are deleted and,
// when the job's extras are given, whether each folder must be on the same disk each time.
#pragma once

#include "editor/job_page.h"

class CTrustSettingsFrame;
class QButtonGroup;
class QCheckBox;

class CJobSyncSettings : public CJobPage {
  Q_OBJECT
 public:
  explicit CJobSyncSettings(JobEditing& editing, QWidget* parent = nullptr);
  QString Caption() const override { return QStringLiteral("Settings"); }
  void Load() override;
  int WizardButtons() const override { return WIZARD_BACK | WIZARD_NEXT; }
  bool Validate() override { return true; }
  void Store() override;

 private:
  void ApplyDirectionRule();

  QButtonGroup* m_directions = nullptr;
  QCheckBox* m_deleteOrphans = nullptr;
  CTrustSettingsFrame* m_trust = nullptr;  // made on Load, when there are extras
};
