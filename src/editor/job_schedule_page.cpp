/*
 * Builds the controls for a job's start time and repetition, fills them from the shared settings
 * record and writes them back to it. The constructor only makes the widgets, so Load has to run
 * before Store. A radio button's id is the schedule kind itself, and ShowKind uses it to choose
 * between the day list, the interval edits or neither. The weekday and month-day lists are one
 * widget that FillDayList refills, ticked from the record's day mask.
 */
#include "editor/job_schedule_page.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "store/job_rules.h"

namespace {

// Both arrays are indexed by schedule kind, so their order must agree with the SCHEDULE_ constants
// and with each other; a new kind also needs a higher bound in the constructor's loop.
const char* const kKindNames[] = {"justOnce", "everyday", "everyWeekday", "everyMonth", "customTime"};
const char* const kKindCaptions[] = {"Just once", "Everyday", "Every weekday", "Every month", "Custom time"};

// A number edit with an up-down button that takes digits only: no sign, at most three digits.
class CIntervalEdit : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;
  QValidator::State validate(QString& text, int& pos) const override {
    // Rejecting a non-digit here keeps it out of the edit as it is typed. An empty text passes the
    // loop and is left to QSpinBox, so the field can be cleared.
    for (QChar c : text)
      if (!c.isDigit()) return QValidator::Invalid;
    return QSpinBox::validate(text, pos);
  }
};

QSpinBox* IntervalEdit(const QString& name, QWidget* parent) {
  auto* edit = new CIntervalEdit(parent);
  edit->setObjectName(name);
  edit->setRange(kIntervalMin, kIntervalMax);  // three digits, no sign
  return edit;
}

// The locale's time format without its seconds: the field shows the hour and minute.
QString HourAndMinute(QString format) {
  // Takes the run of "s" together with the separator before it: "HH:mm:ss" becomes "HH:mm", and
  // "h:mm:ss AP" becomes "h:mm AP".
  format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
  return format;
}

// The number an interval edit shows, also while it is being typed; an empty edit is 0.
int IntervalValue(QSpinBox* edit) {
  // Tested first because interpretText would put the previous value back into an empty edit, and a
  // cleared field would then store the old number instead of 0.
  if (edit->cleanText().isEmpty()) return 0;
  edit->interpretText();
  return edit->value();
}

QStringList WeekdayNames() {
  return {QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
          QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat")};
}

QStringList MonthDayNames() {
  QStringList names;
  // Labels count from 1 but list entries from 0, so entry 0 is day 1.
  for (int day = 1; day <= kMonthDayEntries; ++day) names << QString::number(day);
  return names;
}

}  // namespace

CJobSchedule::CJobSchedule(JobEditing& editing, QWidget* parent) : CJobPage(editing, parent) {
  setObjectName(QStringLiteral("jobSchedulePage"));
  m_use = new QGroupBox(QStringLiteral("Use Schedule"), this);
  m_use->setObjectName(QStringLiteral("useSchedule"));
  // Unticking a checkable group box disables the widgets inside it, so the controls below take
  // m_use as their parent. Store still reads them while they are disabled.
  m_use->setCheckable(true);

  m_date = new QDateEdit(m_use);
  m_date->setObjectName(QStringLiteral("startDate"));
  m_date->setCalendarPopup(true);
  m_date->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
  m_date->setDisplayFormat(locale().dateFormat(QLocale::ShortFormat));
  m_time = new QTimeEdit(m_use);
  m_time->setObjectName(QStringLiteral("startTime"));
  m_time->setDisplayFormat(HourAndMinute(locale().timeFormat(QLocale::ShortFormat)));

  m_kinds = new QButtonGroup(this);
  auto* kinds = new QVBoxLayout;
  for (int kind = 0; kind < 5; ++kind) {
    auto* button = new QRadioButton(QString::fromLatin1(kKindCaptions[kind]), m_use);
    button->setObjectName(QString::fromLatin1(kKindNames[kind]));
    // The id is what ShowKind receives on a click and what Store writes to nScheduleKind.
    m_kinds->addButton(button, kind);
    kinds->addWidget(button);
  }
  kinds->addStretch(1);

  m_days = new QListWidget(m_use);
  m_days->setObjectName(QStringLiteral("dayList"));
  m_days->setFlow(QListView::TopToBottom);
  m_days->setWrapping(true);
  m_days->setResizeMode(QListView::Adjust);
  m_days->hide();

  m_interval = new QWidget(m_use);
  m_interval->setObjectName(QStringLiteral("intervalControls"));
  m_intervalDays = IntervalEdit(QStringLiteral("intervalDays"), m_interval);
  m_intervalHours = IntervalEdit(QStringLiteral("intervalHours"), m_interval);
  m_intervalMinutes = IntervalEdit(QStringLiteral("intervalMinutes"), m_interval);
  auto* interval = new QGridLayout(m_interval);
  interval->setContentsMargins(0, 0, 0, 0);
  const QString captions[] = {QStringLiteral("Days"), QStringLiteral("Hours"), QStringLiteral("Minutes")};
  QSpinBox* const edits[] = {m_intervalDays, m_intervalHours, m_intervalMinutes};
  for (int i = 0; i < 3; ++i) {
    auto* label = new QLabel(captions[i], m_interval);
    label->setBuddy(edits[i]);
    interval->addWidget(edits[i], i, 0);
    interval->addWidget(label, i, 1);
  }
  interval->setColumnStretch(2, 1);
  interval->setRowStretch(3, 1);
  m_interval->hide();

  auto* start = new QHBoxLayout;
  auto* startLabel = new QLabel(QStringLiteral("Start time"), m_use);
  startLabel->setBuddy(m_date);
  start->addWidget(startLabel);
  start->addWidget(m_date);
  start->addWidget(m_time);
  start->addStretch(1);

  auto* body = new QHBoxLayout;
  body->addLayout(kinds);
  body->addSpacing(12);
  body->addWidget(m_days, 1);
  body->addWidget(m_interval, 1);
  auto* frame = new QVBoxLayout(m_use);
  frame->addLayout(start);
  frame->addSpacing(8);
  frame->addLayout(body, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Setup the schedule for this job."), this));
  layout->addSpacing(8);
  layout->addWidget(m_use, 1);

  connect(m_kinds, &QButtonGroup::idClicked, this, &CJobSchedule::ShowKind);
}

void CJobSchedule::Load() {
  const JobSettingsRecord& settings = m_editing.settings;
  m_use->setChecked(settings.bUseSchedule != 0);
  // For a kind without a button, say 7, button() returns null and nothing is checked on a fresh
  // page; checkedId() stays -1 and Store leaves the 7 alone.
  if (QAbstractButton* button = m_kinds->button(settings.nScheduleKind)) button->setChecked(true);
  // Called by hand because idClicked reports the user's clicks, not setChecked.
  ShowKind(settings.nScheduleKind);
  m_intervalDays->setValue(IntervalInRange(settings.nIntervalDays));
  m_intervalHours->setValue(IntervalInRange(settings.nIntervalHours));
  m_intervalMinutes->setValue(IntervalInRange(settings.nIntervalMinutes));
  LocalDateTime start;
  QDateTime shown = QDateTime::currentDateTime();  // a start that is no date shows the present moment
  if (settings.dtScheduleStart.ToParts(start))
    shown = QDateTime(QDate(start.year, start.month, start.day), QTime(start.hour, start.minute, start.second));
  m_date->setDate(shown.date());
  m_time->setTime(shown.time());
}

void CJobSchedule::ShowKind(int kind) {
  m_days->setVisible(kind == SCHEDULE_WEEKDAYS || kind == SCHEDULE_MONTHDAYS);
  m_interval->setVisible(kind == SCHEDULE_CUSTOM);
  if (kind == SCHEDULE_WEEKDAYS) FillDayList(WeekdayNames());
  if (kind == SCHEDULE_MONTHDAYS) FillDayList(MonthDayNames());
}

void CJobSchedule::FillDayList(const QStringList& names) {
  // The mask is read by position: entry 1 is "Mon" in the weekday list and day 2 in the month
  // list. It is the stored mask, so a refill shows what Store last wrote, not ticks made since.
  const uint32_t mask = m_editing.settings.dwDayMask;
  m_days->clear();
  for (int entry = 0; entry < names.size(); ++entry) {
    // Constructing the item with the list as its parent appends it, and clear() deletes it later.
    // Without ItemIsSelectable a row can be ticked but not selected.
    auto* item = new QListWidgetItem(names[entry], m_days);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(DayMaskHasEntry(mask, entry) ? Qt::Checked : Qt::Unchecked);
  }
}

void CJobSchedule::Store() {
  JobSettingsRecord& settings = m_editing.settings;
  settings.bUseSchedule = m_use->isChecked() ? 1 : 0;
  // A stored kind that no button stands for stays as it is.
  if (m_kinds->checkedId() >= 0) settings.nScheduleKind = m_kinds->checkedId();
  settings.nIntervalDays = IntervalValue(m_intervalDays);
  settings.nIntervalHours = IntervalValue(m_intervalHours);
  settings.nIntervalMinutes = IntervalValue(m_intervalMinutes);
  // Built up from 0 out of the entries now in the list, hidden or not, so nothing of the old mask
  // carries over.
  uint32_t mask = 0;
  for (int entry = 0; entry < m_days->count(); ++entry)
    mask = DayMaskWithEntry(mask, entry, m_days->item(entry)->checkState() == Qt::Checked);
  settings.dwDayMask = mask;
  const QDate date = m_date->date();
  const QTime time = m_time->time();
  settings.dtScheduleStart =
      DateTimeStamp::FromParts({date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()});
}
