// The "Schedule" page: whether and when the job starts by itself. The weekday list and the
// month-day list share the record's day mask; the list keeps its entries and ticks while hidden,
// and storing reads them whichever kind is chosen.
#pragma once

#include "editor/job_page.h"

class QButtonGroup;
class QDateEdit;
class QGroupBox;
class QListWidget;
class QSpinBox;
class QTimeEdit;
class QWidget;

class CJobSchedule : public CJobPage {
  Q_OBJECT
 public:
  explicit CJobSchedule(JobEditing& editing, QWidget* parent = nullptr);
  QString Caption() const override { return QStringLiteral("Schedule"); }
  void Load() override;
  int WizardButtons() const override { return WIZARD_BACK | WIZARD_NEXT; }
  bool Validate() override { return true; }
  void Store() override;

 private:
  // Shows the controls of schedule kind `kind`, as a click on its radio button does.
  void ShowKind(int kind);
  // Empties the day list and fills it with `count` entries, ticked from the stored day mask.
  void FillDayList(const QStringList& names);

  QGroupBox* m_use = nullptr;
  QDateEdit* m_date = nullptr;
  QTimeEdit* m_time = nullptr;
  QButtonGroup* m_kinds = nullptr;
  QListWidget* m_days = nullptr;
  QWidget* m_interval = nullptr;
  QSpinBox* m_intervalDays = nullptr;
  QSpinBox* m_intervalHours = nullptr;
  QSpinBox* m_intervalMinutes = nullptr;
};
