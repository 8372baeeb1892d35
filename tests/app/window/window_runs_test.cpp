// Real runs started from the main window: the Progress cell of a backup from "Pending" to its end,
// the three workers, and closing the window while jobs run and wait.
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <thread>

#include "engine/run/job_log.h"
#include "store/run_state.h"
#include "window_fixture.h"

using windowtest::WindowFixture;

class WindowRunsTest : public QObject {
  Q_OBJECT
 private slots:
  // A picture of the window with a few jobs, one of them running, for a person to look at:
  // OSTRANA_SCREENSHOT_DIR=<folder>.
  void SavesAScreenshotWhenAsked() {
    const QString folder = qEnvironmentVariable("OSTRANA_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("OSTRANA_SCREENSHOT_DIR is not set");
    WindowFixture f;
    QVERIFY(f.Start());
    f.window->resize(900, 640);
    f.window->show();
    const uint32_t docs = f.AddBackup("Daily Docs", DateTimeStamp::FromParts({2026, 12, 21, 21, 30, 0}));
    f.AddBackup("Photos", DateTimeStamp::FromParts({2026, 12, 20, 2, 0, 0}));
    const uint32_t mirror = f.AddBackup("Music mirror", DateTimeStamp::NoDate(), JOB_SYNCHRONIZE);
    f.Select({mirror});
    f.Command("actionRun").trigger();
    QTRY_VERIFY(GetRunState(*f.window->Core().FindJob(mirror)) == RUNSTATE_IDLE);
    f.files.Gate(f.Source("Daily Docs"));
    f.Select({docs});
    f.Command("actionRun").trigger();
    QTRY_COMPARE(f.files.Reached(), 1);
    QTest::qWait(300);
    QVERIFY(f.window->grab().save(folder + QStringLiteral("/main-window.png")));
    f.files.OpenAll();
  }

  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  // "Pending" first, then percentages, and at the end "Success"; Run is offered again only then.
  // The run's times reach the row and the job list file.
  void TheProgressCellFollowsARealBackup() {
    WindowFixture f;
    QVERIFY(f.Start());
    const uint32_t id = f.AddBackup("Daily Docs");
    QStringList cells;
    struct Watch {
      QMetaObject::Connection connection;
      ~Watch() { QObject::disconnect(connection); }
    } watch{connect(f.JobList().model(), &QAbstractItemModel::dataChanged, this, [&] {
      const QString cell = f.Cell(id, COL_PROGRESS);
      if (cells.isEmpty() || cells.last() != cell) cells << cell;
    })};
    f.Select({id});
    QVERIFY(f.Command("actionRun").isEnabled());
    QVERIFY(!f.Command("actionStop").isEnabled());
    f.files.Gate(f.Source("Daily Docs"));  // held at its first file until the checks below
    f.Command("actionRun").trigger();
    QTRY_COMPARE(f.files.Reached(), 1);
    QTRY_VERIFY(!cells.isEmpty());
    QCOMPARE(cells.first(), QStringLiteral("Pending"));
    QVERIFY(!f.Command("actionRun").isEnabled());
    QVERIFY(f.Command("actionStop").isEnabled());
    f.files.OpenAll();
    // Idle once the worker's last status has been handled here (the job logic's own "Success"
    // comes earlier).
    const JobListRecord* entry = f.window->Core().FindJob(id);
    QTRY_COMPARE(GetRunState(*entry), int32_t(RUNSTATE_IDLE));
    QCOMPARE(cells.last(), QStringLiteral("Success"));
    const QRegularExpression percent(QStringLiteral("^([1-9][0-9]?|100) % $"));
    // The job logic's own "Success" comes before the closing step's 100 and the worker's last word.
    for (const QString& cell : cells.mid(1, cells.size() - 2))
      QVERIFY2(percent.match(cell).hasMatch() || cell == QStringLiteral("Success"), qPrintable(cell));
    QVERIFY(cells.contains(QStringLiteral("100 % ")));
    QVERIFY(f.Command("actionRun").isEnabled());
    QVERIFY(!f.Command("actionStop").isEnabled());
    QTRY_VERIFY(!f.Cell(id, COL_LAST_RUN).isEmpty());
    QVERIFY(testsupport::Exists(f.Source("Daily Docs-dest") + "/Docs.zip"));
    QVERIFY(QString::fromStdString(testsupport::ReadFile(JobLogPath(id))).contains(QStringLiteral("without errors")));
    QTRY_VERIFY([&] {
      JobList jobs;
      return LoadJobList(jobs) && jobs.size() == 1 && jobs.front()->dtLastRun.IsValid();
    }());
  }

  // Each tick of the due check (every 10 s) starts the jobs that are due, as scheduled starts.
  void TheDueCheckStartsADueJob() {
    WindowFixture f;
    QVERIFY(f.Start());
    const uint32_t due = f.AddBackup("Due", DateTimeStamp::FromParts(LocalDateTime{2020, 1, 1, 8, 0, 0, 0}));
    const uint32_t later = f.AddBackup("Later", DateTimeStamp::FromParts(LocalDateTime{9000, 1, 1, 8, 0, 0, 0}));
    JobSettingsList settings;
    QVERIFY(LoadJobSettings(settings, due));
    settings.front()->bUseSchedule = 1;
    QVERIFY(SaveJobSettings(settings, due));
    QTimer* timer = nullptr;
    for (QTimer* candidate : f.window->findChildren<QTimer*>())
      if (candidate->interval() == 10000 && candidate->isActive()) timer = candidate;
    QVERIFY(timer);
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
    QCOMPARE(GetRunState(*f.window->Core().FindJob(due)), int32_t(RUNSTATE_QUEUED));
    QCOMPARE(GetRunState(*f.window->Core().FindJob(later)), int32_t(RUNSTATE_IDLE));
    QTRY_COMPARE(GetRunState(*f.window->Core().FindJob(due)), int32_t(RUNSTATE_IDLE));
    QCOMPARE(f.Cell(due, COL_PROGRESS), QStringLiteral("Success"));
    QCOMPARE(f.Cell(later, COL_PROGRESS), QString());
    QVERIFY(testsupport::Exists(f.Source("Due-dest") + "/Docs.zip"));
  }

  // Five jobs at once: three run, two wait "Pending"; when one ends the next starts. Closing
  // then stops the three that run, whose logs get the stop in their closing block, and drops
  // the one that still waits.
  void ThreeJobsRunAtOnceAndClosingStopsThemAndDropsTheRest() {
    WindowFixture f;
    QVERIFY(f.Start());
    const char* names[] = {"One", "Two", "Three", "Four", "Five"};
    std::vector<uint32_t> ids;
    for (const char* name : names) {
      ids.push_back(f.AddBackup(name));
      f.files.Gate(f.Source(name));
    }
    f.Select({ids[0], ids[1], ids[2], ids[3], ids[4]});
    f.Command("actionRun").trigger();
    QTRY_COMPARE(f.files.Reached(), 3);
    QCOMPARE(f.window->Core().RunningJobs(), 3);
    QCOMPARE(f.window->Core().Dispatcher().WaitingJobs(), size_t(2));
    std::vector<uint32_t> running, waiting;
    for (size_t i = 0; i < ids.size(); ++i)
      (f.files.ReachedGate(f.Source(names[i])) ? running : waiting).push_back(ids[i]);
    QCOMPARE(running.size(), size_t(3));
    for (uint32_t id : waiting) QTRY_COMPARE(f.Cell(id, COL_PROGRESS), QStringLiteral("Pending"));

    // One ends: one of the waiting starts.
    std::string first;
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == running[0]) first = names[i];
    f.files.Open(f.Source(first));
    QTRY_COMPARE(f.Cell(running[0], COL_PROGRESS), QStringLiteral("Success"));
    QTRY_COMPARE(f.files.Reached(), 3);
    uint32_t started = 0, dropped = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] != waiting[0] && ids[i] != waiting[1]) continue;
      (f.files.ReachedGate(f.Source(names[i])) ? started : dropped) = ids[i];
    }
    QVERIFY(started && dropped);

    std::vector<const JobListRecord*> stopped;
    for (uint32_t id : {running[1], running[2], started}) stopped.push_back(f.window->Core().FindJob(id));
    std::thread opener([&] {
      for (const JobListRecord* entry : stopped)
        while (!StopRequested(*entry)) std::this_thread::yield();
      f.files.OpenAll();
    });
    f.window->close();
    f.window->Shutdown();
    opener.join();
    for (uint32_t id : {running[1], running[2], started}) {
      const QString log = QString::fromStdString(testsupport::ReadFile(JobLogPath(id)));
      QVERIFY2(log.contains(QStringLiteral("\nJob cancelled\nJob finished at ")), qPrintable(log));
      QCOMPARE(f.Cell(id, COL_PROGRESS), QStringLiteral("Stopped"));
      QCOMPARE(GetRunState(*f.window->Core().FindJob(id)), int32_t(RUNSTATE_IDLE));
    }
    QVERIFY(!testsupport::Exists(JobLogPath(dropped)));
    QCOMPARE(f.Cell(dropped, COL_PROGRESS), QStringLiteral("Aborted"));
    QCOMPARE(GetRunState(*f.window->Core().FindJob(dropped)), int32_t(RUNSTATE_IDLE));

    // The times of every job that ran, the stopped ones too, reach the job list file.
    f.window.reset();
    JobList jobs;
    QVERIFY(LoadJobList(jobs));
    for (const auto& entry : jobs) QCOMPARE(entry->dtLastRun.IsValid(), entry->nJobId != dropped);
  }
};

QTEST_MAIN(WindowRunsTest)
#include "window_runs_test.moc"
