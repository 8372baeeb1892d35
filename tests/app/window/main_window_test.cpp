// The main window on a real program folder: what it shows, its commands and their questions, the
// editor's save path, sorting, notices and the store's messages.
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <thread>

#include "app/dispatch/progress_text.h"
#include "app/logview/log_pane.h"
#include "engine/run/job_notice.h"
#include "schedule/next_run.h"
#include "store/message_reporter.h"
#include "store/run_state.h"
#include "window_fixture.h"

using windowtest::WindowFixture;

namespace {

QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return texts;
}

DateTimeStamp Stamp(int year, int month, int day, int hour, int minute) {
  return DateTimeStamp::FromParts(LocalDateTime{year, month, day, hour, minute, 0, 0});
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void ShowsItsCaptionsColumnsMenusAndToolbar() {
    WindowFixture f;
    QVERIFY(f.Start());
    CMainWindow& w = *f.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Ostrana"));
    QTreeWidgetItem* header = f.JobList().headerItem();
    const QStringList captions{"Job Name", "Job Type", "Next Run", "Last Run", "Progress"};
    const int widths[] = {70, 120, 120, 65};
    for (int column = 0; column < 5; ++column) {
      QCOMPARE(header->text(column), captions[column]);
      // At least the given width; wider only where the font needs it.
      if (column > 0) QVERIFY(f.JobList().columnWidth(column) >= widths[column - 1]);
    }
    QVERIFY(header->textAlignment(COL_PROGRESS) & Qt::AlignRight);
    QCOMPARE(f.JobList().selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(f.JobList().selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(f.FilePane().headerItem()->text(0), QStringLiteral("Files & Folders"));
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("StatusPane0"))->text(), QStringLiteral("Ready"));
    QCOMPARE(w.findChild<QLabel*>(QStringLiteral("StatusPane1"))->text(), QStringLiteral(" "));

    QStringList titles, items;
    for (QAction* action : w.menuBar()->actions()) {
      titles << action->text();
      items << MenuTexts(action->menu()).join(QLatin1Char('|'));
    }
    QCOMPARE(titles, (QStringList{"&File", "&Action", "&Help"}));
    QCOMPARE(items, (QStringList{"New Job...|Duplicate|-|Preferences...|-|Exit", "Properties...|Delete|-|Run|Stop",
                                 "Content|Support|-|Tip of the day|-|About Ostrana..."}));
    for (QAction* action : w.menuBar()->actions())
      for (QAction* item : action->menu()->actions())
        if (!item->isSeparator()) QVERIFY2(!item->icon().isNull(), qPrintable(item->text()));
    QCOMPARE(MenuTexts(w.findChild<QMenu*>(QStringLiteral("RCJOBMENU"))).join(QLatin1Char('|')),
             QStringLiteral("Properties|New|-|Duplicate|Delete|-|Run|Stop"));

    QToolBar* bar = w.findChild<QToolBar*>(QStringLiteral("ToolBar"));
    QCOMPARE(bar->iconSize(), QSize(24, 24));
    QStringList tips;
    for (QAction* action : bar->actions()) tips << (action->isSeparator() ? QStringLiteral("-") : action->toolTip());
    QCOMPARE(tips, (QStringList{"New Job", "-", "Run a Job", "Stop Job", "-", "Job Properties", "Delete a job", "-",
                                "Make a copy of a Job", "-", "Program preferences", "-", "Ostrana help"}));
    QCOMPARE(f.Command("actionNewJob").statusTip(), QStringLiteral("Create a new job"));
  }

  // The panes follow the window's client height: the list to 0.4 of it, the file pane 0.3 of it.
  void LaysThePanesOutOnResize() {
    WindowFixture f;
    QVERIFY(f.Start());
    f.window->resize(900, 700);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    const int client = f.window->height() - f.window->menuBar()->height();
    QWidget* panes = f.window->centralWidget();
    const int listBottom = panes->mapTo(f.window.get(), QPoint(0, f.JobList().geometry().bottom() + 1)).y() -
                           f.window->menuBar()->height();
    QVERIFY2(qAbs(listBottom - int(0.4 * client)) <= 1, qPrintable(QString::number(listBottom)));
    QCOMPARE(f.FilePane().geometry().top(), f.JobList().geometry().bottom() + 1 + 5);
    QVERIFY(qAbs(f.FilePane().height() - int(0.3 * client)) <= 1);
    int others = 10;
    for (int column = COL_TYPE; column <= COL_PROGRESS; ++column) others += f.JobList().columnWidth(column);
    QCOMPARE(f.JobList().columnWidth(COL_NAME), f.JobList().width() - others);
    QCOMPARE(f.FilePane().columnWidth(0), f.FilePane().width() - 10);
    QWidget* log = f.window->findChild<QWidget*>(QStringLiteral("LogPane"));
    QCOMPARE(log->geometry().bottom(), panes->height() - 2);
  }

  // An empty job list opens the new-job dialog once, with the first id, and no tip; the editor's
  // result is saved as a new job, and opening it again edits and saves that job on its last page.
  void NewAndExistingJobsAreSavedThroughTheEditor() {
    WindowFixture f;
    f.hooks.acceptNewJob = true;
    const std::string source = f.work / "docs";
    f.hooks.edit = [&](JobSettingsList& settings, FileItemList& items) {
      SetFieldText(settings.front()->szFirstFolder, f.work / "dest");
      items.push_back(std::make_unique<FileItem>(FileItem{ITEM_INCLUDE | ITEM_FOLDER | ITEM_SUBFOLDERS, source + "/"}));
    };
    QVERIFY(f.Start());
    QTRY_COMPARE(f.Column(COL_NAME), QStringList{"New Job 1"});
    QCOMPARE(f.hooks.calls, (QStringList{"new job", "edit job"}));
    QCOMPARE(f.hooks.newJobType, int32_t(JOB_BACKUP));
    QCOMPARE(f.hooks.startPage, 0);
    QCOMPARE(f.Column(COL_TYPE), QStringList{"Backup"});
    QCOMPARE(f.FilePane().topLevelItemCount(), 1);
    QCOMPARE(f.FilePane().topLevelItem(0)->text(0), QString::fromStdString(source + "/"));
    JobSettingsList stored;
    QVERIFY(LoadJobSettings(stored, 1));
    QCOMPARE(FieldText(stored.front()->szFirstFolder), std::string_view(f.work / "dest"));
    QCOMPARE(stored.front()->nMode, 1);                       // a single ZIP file
    QCOMPARE(stored.front()->dwActions, ACT_EMAIL_ON_ERROR);  // the new job defaults

    f.hooks.edit = [](JobSettingsList& settings, FileItemList& items) {
      SetFieldText(settings.front()->szName, "Daily Docs");
      settings.front()->nLastPage = 2;
      items.clear();
    };
    f.Command("actionProperties").trigger();
    QTRY_COMPARE(f.Column(COL_NAME), QStringList{"Daily Docs"});
    QCOMPARE(f.hooks.startPage, 0);  // a new job's entry starts on the first page
    QTRY_VERIFY(!f.window->Core().StoreBusy());
    JobList jobs;
    QVERIFY(LoadJobList(jobs));
    QCOMPARE(FieldText(jobs.front()->szName), std::string_view("Daily Docs"));
    QCOMPARE(jobs.front()->nLastPage, 2);
    FileItemList items;
    QVERIFY(LoadFileItems(items, 1));
    QVERIFY(items.empty());

    // A double click in the file pane opens the editor on its second page.
    f.hooks.edit = {};
    f.window->FillFilePane();
    auto* item = new QTreeWidgetItem(&f.FilePane(), {QStringLiteral("x")});
    emit f.FilePane().itemDoubleClicked(item, 0);
    QTRY_COMPARE(f.hooks.calls.count(QStringLiteral("edit job")), 3);
    QCOMPARE(f.hooks.startPage, 1);
  }

  // With jobs and GEN_SHOW_TIPS, the tip is shown once at start and no new-job dialog; "/tray"
  // anywhere in the command line starts hidden.
  void ATipIsShownOnceAtStartWhenAskedFor() {
    WindowFixture f;
    QVERIFY(f.Start());
    f.AddBackup("Photos");
    f.window->Core().Options().dwGeneralFlags |= GEN_SHOW_TIPS;
    QVERIFY(f.window->Core().SaveOptions());
    f.window->Shutdown();
    f.window.reset();
    f.hooks.calls.clear();
    f.window = std::make_unique<CMainWindow>(f.prompter, &f.hooks);
    QVERIFY(f.window->Open() == StartupCheck::Ready);
    QVERIFY(f.window->Initialise(true));
    QVERIFY(!f.window->StartShown());
    QTRY_COMPARE(f.hooks.calls, QStringList{"tip"});
    QTest::qWait(20);
    QCOMPARE(f.hooks.calls, QStringList{"tip"});

    // The tip's "Show Tips on StartUp" box is the preference: cleared there, no tip at the next
    // start, and the options file says so.
    f.hooks.tipBox = false;
    f.Command("actionTip").trigger();
    QCOMPARE(f.window->Core().Options().dwGeneralFlags & GEN_SHOW_TIPS, 0u);
    QTRY_VERIFY([] {
      OptionsList options;
      return LoadOptions(options) && !options.empty() && !(options.front()->dwGeneralFlags & GEN_SHOW_TIPS);
    }());
  }

  // Duplicate and Delete ask first; No leaves everything as it was.
  void DuplicateAndDeleteAskAndAreDoneByTheStore() {
    WindowFixture f;
    QVERIFY(f.Start());
    const uint32_t id = f.AddBackup("Daily Docs");
    f.Select({id});
    f.prompter.answers = {Prompter::Answer::No};
    f.Command("actionDuplicate").trigger();
    QCOMPARE(f.prompter.texts.takeLast(), QStringLiteral("Make a copy of Daily Docs?"));
    f.prompter.answers = {Prompter::Answer::Yes};
    f.Command("actionDuplicate").trigger();
    QCOMPARE(f.prompter.texts.takeLast(), QStringLiteral("Make a copy of Daily Docs?"));
    QTRY_COMPARE(f.Column(COL_NAME), (QStringList{"Copy of Daily Docs", "Daily Docs"}));
    QTRY_VERIFY(!f.window->Core().StoreBusy());
    const uint32_t copy = f.window->Core().Jobs().back()->nJobId;
    QVERIFY(testsupport::Exists(f.home.data() + JobFileName(copy, ".dbj")));

    f.Select({copy});
    f.prompter.answers = {Prompter::Answer::No};
    f.Command("actionDelete").trigger();
    QCOMPARE(f.prompter.texts.takeLast(), QStringLiteral("Delete the selected Job(s) ?"));
    QCOMPARE(f.JobList().topLevelItemCount(), 2);
    f.prompter.answers = {Prompter::Answer::Yes};
    QTest::keyClick(&f.JobList(), Qt::Key_Delete);
    QCOMPARE(f.prompter.texts.takeLast(), QStringLiteral("Delete the selected Job(s) ?"));
    QCOMPARE(f.Column(COL_NAME), QStringList{"Daily Docs"});
    QVERIFY(f.JobList().topLevelItem(0)->isSelected());
    QTRY_VERIFY(!f.window->Core().StoreBusy());
    QVERIFY(!testsupport::Exists(f.home.data() + JobFileName(copy, ".dbj")));
    QVERIFY(f.prompter.texts.isEmpty());
  }

  // A queued or running job is not deleted: the store's refusal is shown and its row kept, while
  // the other selected jobs go.
  void AQueuedJobIsKeptWhenDeleted() {
    WindowFixture f;
    QVERIFY(f.Start());
    const uint32_t held = f.AddBackup("Held");
    const uint32_t idle = f.AddBackup("Idle");
    f.files.Gate(f.Source("Held"));
    f.Select({held});
    f.Command("actionRun").trigger();
    QTRY_COMPARE(f.files.Reached(), 1);
    f.Select({held, idle});
    f.prompter.answers = {Prompter::Answer::Yes};
    f.Command("actionDelete").trigger();
    QCOMPARE(f.prompter.texts,
             (QStringList{"Delete the selected Job(s) ?",
                          "The job Held is queued or running and was not deleted. Stop it and try again."}));
    QCOMPARE(f.Column(COL_NAME), QStringList{"Held"});
    QVERIFY(f.window->Core().FindJob(held));
    f.files.OpenAll();
    QTRY_COMPARE(f.Cell(held, COL_PROGRESS), QStringLiteral("Success"));
  }

  void SortsEachColumnByItsKind() {
    WindowFixture f;
    QVERIFY(f.Start());
    const uint32_t a = f.AddBackup("beta", Stamp(2026, 3, 7, 14, 5));
    const uint32_t b = f.AddBackup("Alpha", Stamp(2026, 1, 15, 10, 0), JOB_SYNCHRONIZE);
    const uint32_t c = f.AddBackup("gamma", Stamp(2025, 12, 31, 9, 0), JOB_RESTORE);
    f.window->HandleNotice(JobNotice::Status(a, 45));
    f.window->HandleNotice(JobNotice::Status(b, 9));
    f.window->HandleNotice(JobNotice::FinalStatus(c, STATUS_SUCCESS, {}));
    QCOMPARE(f.Column(COL_NAME), (QStringList{"gamma", "Alpha", "beta"}));  // the newest first

    QHeaderView* header = f.JobList().header();
    struct Case {
      int column;
      QStringList ascending;
    };
    const Case cases[] = {
        {COL_NAME, {"Alpha", "beta", "gamma"}},
        {COL_TYPE, {"beta", "gamma", "Alpha"}},  // Backup, Restore, Synchronize
        {COL_NEXT_RUN, {"gamma", "Alpha", "beta"}},
        {COL_PROGRESS, {"gamma", "Alpha", "beta"}},  // "Success" reads as 0, then 9 and 45
    };
    for (const Case& c : cases) {
      header->sectionClicked(c.column);
      QCOMPARE(f.Column(COL_NAME), c.ascending);
      QCOMPARE(header->sortIndicatorSection(), c.column);
      QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
      QVERIFY(header->isSortIndicatorShown());
      header->sectionClicked(c.column);
      QStringList descending = c.ascending;
      std::reverse(descending.begin(), descending.end());
      QCOMPARE(f.Column(COL_NAME), descending);
      QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    }
    QCOMPARE(f.Cell(a, COL_NEXT_RUN), QStringLiteral("03/07/2026 02:05 PM"));
    QCOMPARE(f.Cell(a, COL_LAST_RUN), QString());
  }

  // Notices: a job without a row changes nothing; log text reaches the pane only for the job it
  // shows; Run and Stop follow the selected job's Progress cell.
  void NoticesChangeOnlyTheirJobsRow() {
    WindowFixture f;
    QVERIFY(f.Start());
    const uint32_t shown = f.AddBackup("Shown");
    const uint32_t other = f.AddBackup("Other");
    f.Select({shown});
    f.window->FillFilePane();
    auto* log = f.window->findChild<CLogPane*>(QStringLiteral("LogPane"));
    QCOMPARE(log->JobId(), shown);
    f.window->HandleNotice(JobNotice::Status(999, 50));
    QCOMPARE(f.Column(COL_PROGRESS), (QStringList{"", ""}));
    f.window->HandleNotice(JobNotice::LogText(other, "not for this pane\n"));
    QVERIFY(!log->toPlainText().contains(QStringLiteral("not for this pane")));
    f.window->HandleNotice(JobNotice::LogText(shown, "for this pane\n"));
    QVERIFY(log->toPlainText().contains(QStringLiteral("for this pane")));

    struct Case {
      intptr_t status;
      bool run;
    };
    const Case cases[] = {{STATUS_PENDING, false}, {1, false},      {45, false},           {STATUS_SUCCESS, true},
                          {STATUS_ABORTED, false}, {STATUS_STOPPED, true}, {STATUS_FAILED, true}};
    for (const Case& c : cases) {
      f.window->HandleNotice(JobNotice::Status(shown, c.status));
      QCOMPARE(f.Cell(shown, COL_PROGRESS), QString::fromStdString(ProgressCellText(c.status)));
      QCOMPARE(f.Command("actionRun").isEnabled(), c.run);
      QCOMPARE(f.Command("actionStop").isEnabled(), !c.run);
    }
    f.Select({shown, other});
    QVERIFY(f.Command("actionRun").isEnabled());
    QVERIFY(f.Command("actionStop").isEnabled());
    f.window->HandleNotice(JobNotice(NOTICE_WORKER_START, 1, shown));
    QCOMPARE(f.window->findChild<QLabel*>(QStringLiteral("StatusPane1"))->text(), QStringLiteral("Running..."));
  }

  // A right click selects the row under the pointer (the last one below the rows) and shows the
  // job menu when a row was selected before; the file pane's last row is selected the same way.
  void ARightClickSelectsItsRowAndShowsTheJobMenu() {
    WindowFixture f;
    QVERIFY(f.Start());
    f.AddBackup("Older");
    const uint32_t newer = f.AddBackup("Newer");
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.Select({newer});
    QTreeWidget& list = f.JobList();
    emit list.customContextMenuRequested(QPoint(10, list.viewport()->height() - 2));
    QCOMPARE(list.selectedItems().size(), 1);
    QCOMPARE(list.selectedItems().front()->text(COL_NAME), QStringLiteral("Older"));
    QMenu* menu = f.window->findChild<QMenu*>(QStringLiteral("RCJOBMENU"));
    QTRY_VERIFY(menu->isVisible());
    menu->close();
    list.clearSelection();
    emit list.customContextMenuRequested(list.visualItemRect(list.topLevelItem(0)).center());
    QCOMPARE(f.window->RowOf(newer), 0);
    QVERIFY(list.topLevelItem(0)->isSelected());
    QTest::qWait(10);
    QVERIFY(!menu->isVisible());

    // In the file pane a click below the rows selects the last one.
    auto* second = new QTreeWidgetItem(&f.FilePane(), {QStringLiteral("/second/")});
    QTest::mouseClick(f.FilePane().viewport(), Qt::LeftButton, {}, QPoint(10, f.FilePane().viewport()->height() - 2));
    QCOMPARE(f.FilePane().currentItem(), second);
  }

  // The store's messages from another thread reach the user through the GUI thread, also while
  // the GUI thread waits for the pool at shut-down.
  void MessagesFromOtherThreadsAreShownOnTheGuiThread() {
    WindowFixture f;
    QVERIFY(f.Start());
    std::thread worker([] { ShowMessage("Problem Opening Database - /nowhere"); });
    QTRY_COMPARE(f.prompter.texts, QStringList{"Problem Opening Database - /nowhere"});
    worker.join();

    const uint32_t id = f.AddBackup("Held");
    f.files.Gate(f.Source("Held"));
    f.Select({id});
    f.Command("actionRun").trigger();
    QTRY_COMPARE(f.files.Reached(), 1);
    const JobListRecord* entry = f.window->Core().FindJob(id);
    std::thread late([&] {
      while (!StopRequested(*entry)) std::this_thread::yield();  // the shut-down has begun
      ShowMessage("while shutting down");
      f.files.OpenAll();
    });
    f.window->Shutdown();
    late.join();
    QCOMPARE(f.prompter.texts.last(), QStringLiteral("while shutting down"));
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
