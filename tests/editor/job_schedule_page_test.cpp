/*
 * Works the Schedule page through a whole job sheet with mouse and keys, then reads the settings
 * record to see what was stored. A test fills the record first, opens the sheet, goes to the page
 * and leaves it by Next or by accepting the sheet, which is when the values are written. Much of
 * it concerns the day list: weekdays and days of the month share one control and one mask, so a
 * change of kind fills the list again. Other tests cover the limits of the interval edits and the
 * start time to the second.
 */
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QtTest>

#include "editor/sheet_driver.h"

namespace {

QStringList Entries(const QListWidget* list) {
  QStringList names;
  for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
  return names;
}

// The names come in list order, so an expected list has to be in that order too: "Sun" before
// "Sat".
QStringList Ticked(const QListWidget* list) {
  QStringList names;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->checkState() == Qt::Checked) names << list->item(i)->text();
  return names;
}

// Ticks or clears an entry as a click on its check box does.
void Tick(QListWidget* list, const QString& name, bool ticked = true) {
  // An exact match is needed: looking for "1" by part of the text would also find "10" and "31".
  const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
  // A failed check returns from this helper only; the test is marked as failed but goes on.
  QVERIFY(found.size() == 1);
  QListWidgetItem* item = found.front();
  // A click toggles, so an entry that is already right must not be clicked.
  if ((item->checkState() == Qt::Checked) == ticked) return;
  // In the list of 31 days an entry may lie outside the visible part, where a click at its place
  // would miss it.
  list->scrollToItem(item);
  // The check box sits at the left of the entry.
  const QRect rect = list->visualItemRect(item);
  // Item views take their mouse events on the viewport. Half the row's height from the left is
  // about the middle of the box: 10 pixels in for a row 20 high.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + rect.height() / 2, rect.center().y()));
  // Shows that the click did hit the box, whose place depends on the style.
  QCOMPARE(item->checkState() == Qt::Checked, ticked);
}

void Click(SheetDriver& job, const char* name) {
  auto* button = job.Find<QRadioButton>(name);
  QVERIFY(button);
  // On its indicator: a radio button takes clicks on its indicator and caption only.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

}  // namespace

// Each test has its own SheetDriver, so nothing is shared between them. Tests that give the record
// a job id finish with accept(); the new jobs are stored by Next.
class JobSchedulePageTest : public QObject {
  Q_OBJECT

  // Opens the Schedule page of a new backup job, with "Use Schedule" switched on.
  static void OpenScheduleOn(SheetDriver& job) {
    job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Schedule")));
    // The controls in the group are disabled until this is ticked, so clicks on them would do
    // nothing. Values for the page have to be in job.settings before this function is called.
    job.Find<QGroupBox>("useSchedule")->setChecked(true);
  }

  // Leaves the Schedule page with Next (or Finish where it is the last page), so the wizard stores it.
  static void Leave(SheetDriver& job) {
    const int page = job.sheet->CurrentPage();
    QTest::mouseClick(job.sheet->NextButton(), Qt::LeftButton);
    // A page that refuses its values stays current, so the step of one shows that they were
    // accepted.
    QCOMPARE(job.sheet->CurrentPage(), page + 1);
  }

 private slots:
  void ANewJobOpensWithoutScheduleOnceAtItsCreationTime() {
    // The odd 15 seconds are there on purpose: the time edit does not show them, and the end of
    // the test checks that they survive.
    SheetDriver job(JOB_SYNCHRONIZE, {2026, 12, 19, 9, 30, 15});
    CJobSheet& sheet = job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Schedule")));
    QVERIFY(sheet.BackButton()->isEnabled());
    QVERIFY(sheet.NextButton()->isVisible() && sheet.NextButton()->isEnabled());
    auto* use = job.Find<QGroupBox>("useSchedule");
    QVERIFY(use->isCheckable() && !use->isChecked());
    QCOMPARE(use->title(), QStringLiteral("Use Schedule"));
    // They are disabled by the unticked group box and not one by one; ticking it below brings them
    // back.
    for (const char* inside : {"startDate", "startTime", "justOnce", "everyday", "customTime"})
      QVERIFY2(!job.Find<QWidget>(inside)->isEnabled(), inside);
    QVERIFY(job.Find<QRadioButton>("justOnce")->isChecked());
    QVERIFY(!job.Find<QListWidget>("dayList")->isVisible());
    QVERIFY(!job.Find<QSpinBox>("intervalDays")->isVisible());
    QCOMPARE(job.Find<QDateEdit>("startDate")->date(), QDate(2026, 12, 19));
    QCOMPARE(job.Find<QTimeEdit>("startTime")->time(), QTime(9, 30, 15));
    QVERIFY(!job.Find<QTimeEdit>("startTime")->displayFormat().contains(QLatin1Char('s')));  // hour and minute
    use->setChecked(true);
    QVERIFY(job.Find<QDateEdit>("startDate")->isEnabled());
    QVERIFY(job.Find<QRadioButton>("customTime")->isEnabled());
    Leave(job);
    QCOMPARE(job.settings->bUseSchedule, 1);
    QCOMPARE(job.settings->nScheduleKind, int(SCHEDULE_ONCE));
    QCOMPARE(job.settings->dwDayMask, 0u);
    LocalDateTime start;
    // Turns the stored stamp back into its parts, so that date, hour, minute and second are
    // compared as whole numbers.
    QVERIFY(job.settings->dtScheduleStart.ToParts(start));
    QCOMPARE((QList<int>{start.year, start.month, start.day, start.hour, start.minute, start.second}),
             (QList<int>{2026, 12, 19, 9, 30, 15}));  // the seconds the field holds are kept
  }

  void TheDayListsFillFromTheStoredMaskAndStoreTheirTicks() {
    // The mask has bit n for entry n, counted from 1, and bit 0 is not used. Sunday is bit 1 and
    // Saturday bit 7, so both give 2 + 128 = 0x82; day 31 takes the top bit, which is why the
    // shifts are unsigned.
    struct Case {
      const char* kind;
      int nKind;
      QStringList ticks;
      uint32_t mask;
    };
    const Case cases[] = {
        {"everyWeekday", SCHEDULE_WEEKDAYS, {QStringLiteral("Sun"), QStringLiteral("Sat")}, 0x82u},
        {"everyMonth", SCHEDULE_MONTHDAYS, {QStringLiteral("1"), QStringLiteral("31")}, (1u << 1) | (1u << 31)},
        {"everyMonth", SCHEDULE_MONTHDAYS, {}, 0u},
    };
    for (const Case& c : cases) {
      qInfo("%s %s", c.kind, qPrintable(c.ticks.join(QLatin1Char(','))));
      SheetDriver job(JOB_BACKUP);
      OpenScheduleOn(job);
      auto* days = job.Find<QListWidget>("dayList");
      Click(job, c.kind);
      QVERIFY(days->isVisible());
      QVERIFY(!job.Find<QSpinBox>("intervalDays")->isVisible());
      QCOMPARE(days->count(), c.nKind == SCHEDULE_WEEKDAYS ? 7 : 31);
      // A new job starts with no day ticked, so the ticks found later are those of the case.
      QCOMPARE(Ticked(days), QStringList());
      for (const QString& tick : c.ticks) Tick(days, tick);
      QCOMPARE(Ticked(days), c.ticks);
      Leave(job);
      QCOMPARE(job.settings->nScheduleKind, c.nKind);
      QCOMPARE(job.settings->dwDayMask, c.mask);
    }
  }

  void TheTwoListsShareOneMaskAndAHiddenListStillCounts() {
    SheetDriver job(JOB_BACKUP);
    job.settings->nJobId = 3;
    job.settings->bUseSchedule = 1;
    job.settings->nScheduleKind = SCHEDULE_WEEKDAYS;
    // Bits 2 and 4 mean Monday and Wednesday in one list and the 2nd and 4th in the other; the
    // record does not mark which, only the kind does.
    job.settings->dwDayMask = (1u << 2) | (1u << 4);  // Monday and Wednesday
    CJobSheet& sheet = job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Schedule")));
    auto* days = job.Find<QListWidget>("dayList");
    QVERIFY(days->isVisible());
    QCOMPARE(Entries(days), (QStringList{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}));
    QCOMPARE(Ticked(days), (QStringList{"Mon", "Wed"}));
    Tick(days, QStringLiteral("Fri"));
    // The month list shows days 2 and 4: the stored bits, not the Friday ticked just now.
    Click(job, "everyMonth");
    QCOMPARE(days->count(), 31);
    QCOMPARE(Ticked(days), (QStringList{"2", "4"}));
    Click(job, "everyWeekday");
    // Friday is gone: changing the kind fills the list from the stored mask, and a tick not yet
    // stored is lost.
    QCOMPARE(Ticked(days), (QStringList{"Mon", "Wed"}));
    Tick(days, QStringLiteral("Mon"), false);
    // Leaving the kind for one without days hides the list but keeps its ticks for storing.
    Click(job, "justOnce");
    QVERIFY(!days->isVisible());
    sheet.accept();
    QCOMPARE(sheet.result(), int(QDialog::Accepted));
    QCOMPARE(job.settings->nScheduleKind, int(SCHEDULE_ONCE));
    // Monday was cleared, which leaves Wednesday's bit 4. The hidden list was read, not the kind.
    QCOMPARE(job.settings->dwDayMask, 1u << 4);
  }

  // The counterpart of the hidden list that still counts: here no kind with days was chosen, so
  // the list was never filled. Storing takes the ticks from the list, finds none, and 0x82 becomes
  // 0.
  void AJustOnceJobStoresAnEmptyMaskWhateverItHeld() {
    SheetDriver job(JOB_RESTORE);
    job.settings->nJobId = 5;
    job.settings->nScheduleKind = SCHEDULE_ONCE;
    job.settings->dwDayMask = 0x82;
    CJobSheet& sheet = job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Schedule")));
    sheet.accept();
    QCOMPARE(job.settings->nScheduleKind, int(SCHEDULE_ONCE));
    QCOMPARE(job.settings->dwDayMask, 0u);
    QCOMPARE(job.settings->bUseSchedule, 0);
  }

  void CheckingMondayThenChoosingJustOnceStoresItsBit() {
    SheetDriver job(JOB_BACKUP);
    OpenScheduleOn(job);
    Click(job, "everyWeekday");
    Tick(job.Find<QListWidget>("dayList"), QStringLiteral("Mon"));
    Click(job, "justOnce");
    Leave(job);
    QCOMPARE(job.settings->nScheduleKind, int(SCHEDULE_ONCE));
    // Monday is the second weekday, so bit 2, which is 0x04. The list was filled before the kind
    // changed, so its tick is stored even for a job that runs once.
    QCOMPARE(job.settings->dwDayMask, 0x04u);
  }

  void TheIntervalEditsTakeThreeDigitsAndNoSign() {
    SheetDriver job(JOB_BACKUP);
    // Both values lie outside the range of the edits; a spin box brings them to its nearest end,
    // 999 and 0.
    job.settings->nIntervalDays = 1000;  // beyond what the page shows
    job.settings->nIntervalMinutes = -4;
    OpenScheduleOn(job);
    Click(job, "customTime");
    auto* days = job.Find<QSpinBox>("intervalDays");
    auto* hours = job.Find<QSpinBox>("intervalHours");
    auto* minutes = job.Find<QSpinBox>("intervalMinutes");
    QVERIFY(days->isVisible() && hours->isVisible() && minutes->isVisible());
    QVERIFY(!job.Find<QListWidget>("dayList")->isVisible());
    QCOMPARE(days->value(), 999);
    QCOMPARE(minutes->value(), 0);
    QCOMPARE(hours->minimum(), 0);
    QCOMPARE(hours->maximum(), 999);
    // Keys that do not fit are dropped one by one: the fourth digit of "1234" leaves 123, and the
    // sign of "-5" leaves 5.
    struct Case { QString typed; int value; };
    const Case cases[] = {
        {QStringLiteral("250"), 250}, {QStringLiteral("1234"), 123}, {QStringLiteral("-5"), 5},
        {QStringLiteral("+7"), 7}, {QStringLiteral("0"), 0},
    };
    for (const Case& c : cases) {
      qInfo("typed %s", qPrintable(c.typed));
      hours->setFocus();
      // With everything selected the first digit replaces the old number instead of being added to
      // it.
      hours->selectAll();
      QTest::keyClicks(hours, c.typed);
      QCOMPARE(hours->value(), c.value);  // the up-down button follows the typed number
      QCOMPARE(hours->text(), QString::number(c.value));
    }
    hours->setValue(12);
    QTest::keyClick(hours, Qt::Key_Up);
    QCOMPARE(hours->text(), QStringLiteral("13"));
    minutes->setFocus();
    minutes->selectAll();
    QTest::keyClicks(minutes, QStringLiteral("30"));
    Leave(job);
    QCOMPARE(job.settings->nScheduleKind, int(SCHEDULE_CUSTOM));
    // Nobody touched this edit, yet the record changes from 1000 to 999: the page stores what it
    // shows.
    QCOMPARE(job.settings->nIntervalDays, 999);
    QCOMPARE(job.settings->nIntervalHours, 13);
    QCOMPARE(job.settings->nIntervalMinutes, 30);
  }

  void TheStartDateAndTimeAreStoredAsShown() {
    SheetDriver job(JOB_BACKUP, {2026, 12, 19, 9, 30, 15});
    job.settings->nJobId = 8;
    job.settings->bUseSchedule = 1;
    job.settings->nScheduleKind = SCHEDULE_EVERYDAY;
    CJobSheet& sheet = job.Open();
    QVERIFY(job.GoToPage(QStringLiteral("Schedule")));
    QVERIFY(job.Find<QRadioButton>("everyday")->isChecked());
    QVERIFY(!job.Find<QListWidget>("dayList")->isVisible());
    job.Find<QDateEdit>("startDate")->setDate(QDate(2027, 2, 28));
    // Sets the seconds to 0 as well, which replaces the 15 that the field would otherwise keep.
    job.Find<QTimeEdit>("startTime")->setTime(QTime(23, 59, 0));
    sheet.accept();
    LocalDateTime start;
    QVERIFY(job.settings->dtScheduleStart.ToParts(start));
    QCOMPARE((QList<int>{start.year, start.month, start.day, start.hour, start.minute, start.second}),
             (QList<int>{2027, 2, 28, 23, 59, 0}));
    QCOMPARE(job.settings->nScheduleKind, int(SCHEDULE_EVERYDAY));
    QCOMPARE(job.settings->bUseSchedule, 1);
  }

  // Pictures of the page for a person to look at: OSTRANA_SCREENSHOT_DIR=<folder>.
  void SavesScreenshotsWhenAsked() {
    const QString folder = qEnvironmentVariable("OSTRANA_SCREENSHOT_DIR");
    // QSKIP leaves the function here, so an ordinary run writes no pictures.
    if (folder.isEmpty()) QSKIP("OSTRANA_SCREENSHOT_DIR is not set");
    // One picture for each layout of the page. The weekday mask ticks Sunday, Monday and Saturday
    // (bits 1, 2 and 7), the other one the 1st, 15th and 31st.
    const struct { int kind; uint32_t mask; const char* name; } shots[] = {
        {SCHEDULE_ONCE, 0, "schedule-once.png"},
        {SCHEDULE_WEEKDAYS, 0x82 | 0x04, "schedule-weekdays.png"},
        {SCHEDULE_MONTHDAYS, (1u << 1) | (1u << 15) | (1u << 31), "schedule-monthdays.png"},
        {SCHEDULE_CUSTOM, 0, "schedule-custom.png"},
    };
    for (const auto& shot : shots) {
      SheetDriver job(JOB_BACKUP);
      job.settings->bUseSchedule = 1;
      job.settings->nScheduleKind = shot.kind;
      job.settings->dwDayMask = shot.mask;
      // Set for all the shots, but seen in the custom one only, as the other kinds hide the
      // interval edits.
      job.settings->nIntervalHours = 6;
      job.Open();
      QVERIFY(job.GoToPage(QStringLiteral("Schedule")));
      // Lets the event loop run for a moment, so that layout and painting are done before the
      // grab.
      QTest::qWait(100);
      // save() does not make the folder; if it does not exist, the check fails.
      QVERIFY(job.sheet->grab().save(folder + QLatin1Char('/') + QString::fromLatin1(shot.name)));
    }
  }
};

QTEST_MAIN(JobSchedulePageTest)
#include "job_schedule_page_test.moc"
