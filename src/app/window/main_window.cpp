/*
 * Joins the user's commands and the core's job notices to the job list, the file pane and the log
 * pane. The constructor builds the widgets and the core; Open and then Initialise must succeed
 * before jobs run, and Shutdown drains them. Notices wake the GUI thread through m_wake, where
 * DeliverNotices has the core pass them to HandleNotice. A row is tied to its job by the ID stored
 * in its name cell, since sorting moves rows. Run and Stop follow the progress texts in the list,
 * so a cell is updated before RefreshCommands is called.
 */
#include "app/window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QMetaObject>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>

#include "app/dispatch/command_rules.h"
#include "app/dispatch/handoff_server.h"
#include "app/dispatch/job_list_sort.h"
#include "app/dispatch/progress_text.h"
#include "app/logview/log_pane.h"
#include "app/tray/tray_icon.h"
#include "app/tray/window_state.h"
#include "app/ui/icons.h"
#include "app/ui/prompter.h"
#include "app/window/about_box.h"
#include "app/window/application.h"
#include "app/window/help_links.h"
#include "schedule/next_run.h"
#include "store/job_extras.h"
#include "store/job_extras_changes.h"
#include "store/job_extras_defaults.h"
#include "store/new_job.h"
#include "store/options_lock.h"
#include "store/record_file.h"
#include "store/run_state.h"

namespace {

// In milliseconds: a job that has fallen due can wait up to about 10 seconds before it is noticed.
constexpr int kDueCheckMs = 10000;
constexpr int kNameColumnMin = 185;
constexpr int kFrameAllowance = 10;  // beside the other four columns: the frame and a scroll bar's room

// A job list row: compares by the kind of the sorted column.
class CJobListItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // sortItems orders the rows through this operator. Qt's own version would compare the cells as
  // plain strings whatever the column holds; here the column's kind decides. An item that is in no
  // tree compares by column 0.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return CompareJobListCells(JobListColumnKind(column), text(column).toStdString(),
                               other.text(column).toStdString()) < 0;
  }
};

// The panes' parent, laid out by the window on every resize.
class CPaneArea : public QWidget {
 public:
  CPaneArea(std::function<void()> layout, QWidget* parent) : QWidget(parent), m_layout(std::move(layout)) {}

 protected:
  // The area can change its size while the window keeps its own, for instance when a bar is shown
  // or hidden, so the window's resizeEvent alone would not be enough.
  void resizeEvent(QResizeEvent*) override { m_layout(); }

 private:
  std::function<void()> m_layout;
};

// The view need not end in a null character, so its length is passed along.
QString FromField(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The tool tip of a command's resource text "description\ntip".
QAction* MakeAction(QObject* parent, const char* objectName, const QString& text, const char* icon,
                    const QString& resource = {}) {
  auto* action = new QAction(ProgramIcon(QString::fromLatin1(icon)), text, parent);
  action->setObjectName(QString::fromLatin1(objectName));
  if (!resource.isEmpty()) {
    // "Create a new job\nNew Job" gives the status tip "Create a new job" and the tool tip "New
    // Job". Without a line break the one text serves as both. The tool tip is cut to 79
    // characters.
    const QStringList parts = resource.split(QLatin1Char('\n'));
    action->setStatusTip(parts.value(0));
    action->setToolTip(parts.value(1, parts.value(0)).left(79));
  }
  action->setIconVisibleInMenu(true);
  return action;
}

}  // namespace

CMainWindow::CMainWindow(Prompter& prompter, EditorHooks* hooks, QWidget* parent)
    : QMainWindow(parent), m_prompter(prompter), m_reporter(prompter, this) {
  // Without hooks from the caller the window owns a set that only tells the user the part is
  // missing, so m_hooks is never null afterwards.
  if (!hooks) {
    m_ownHooks = std::make_unique<CMissingEditorHooks>(prompter);
    hooks = m_ownHooks.get();
  }
  m_hooks = hooks;
  m_services.emplace(DefaultServices().WithReporter(m_reporter));
  // m_handoff exists only from the end of Initialise until Shutdown, while notices can arrive
  // outside that time, hence the null test in the handler.
  m_core = std::make_unique<CCore>([this](const JobNotice& notice, bool) {
    // The runs handed over by ostrana-cli follow their jobs' statuses too.
    if (m_handoff) m_handoff->OnNotice(notice);
    HandleNotice(notice);
  });
  m_reporter.SetNoticeLoop(&m_core->Notices());
  // The callback may come from any thread until the core is gone (its store thread ends last), so
  // it reaches the window only through m_wake, which the window closes when it shuts down.
  m_wake->post = [this] { QMetaObject::invokeMethod(this, [this] { DeliverNotices(); }, Qt::QueuedConnection); };
  m_core->SetNoticesArrived([wake = m_wake] { wake->Post(); });

  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("Ostrana"));
  setWindowIcon(ProgramIcon(QStringLiteral("ostrana")));
  // The actions come first because the menus and the tool bar add these same objects; enabling or
  // disabling one then shows in both places.
  MakeActions();
  MakeMenus();
  MakeToolBar();
  MakePanes();
  auto* bar = statusBar();
  m_statusPane0 = new QLabel(QStringLiteral("Ready"), bar);
  m_statusPane0->setObjectName(QStringLiteral("StatusPane0"));
  m_statusPane1 = new QLabel(QStringLiteral(" "), bar);
  m_statusPane1->setObjectName(QStringLiteral("StatusPane1"));
  // Wide enough for the longest text it shows, so the pane does not change its width between " "
  // and "Running...". If that text takes 58 pixels the minimum is 66; it is never below 50.
  m_statusPane1->setMinimumWidth(std::max(50, m_statusPane1->fontMetrics().horizontalAdvance(QStringLiteral("Running...")) + 8));
  bar->addWidget(m_statusPane0, 1);
  bar->addPermanentWidget(m_statusPane1);
  // Only prepared here; Initialise starts it once the jobs are loaded, and Shutdown stops it.
  m_dueTimer = new QTimer(this);
  m_dueTimer->setInterval(kDueCheckMs);
  connect(m_dueTimer, &QTimer::timeout, this, [this] {
    Guarded([this] {
      RefreshCommands();
      m_core->CheckDueJobs();
    });
  });
  RefreshCommands();
}

CMainWindow::~CMainWindow() {
  Shutdown();
  m_reporter.SetNoticeLoop(nullptr);
}

// Runs a command from a slot or an event handler and swallows whatever it throws, because an
// exception must not travel through Qt's event loop. Nothing is rolled back: steps the command
// finished before it failed remain done.
void CMainWindow::Guarded(const std::function<void()>& command) {
  try {
    command();
  } catch (...) {
    // A failed command leaves the window as it was.
  }
}

void CMainWindow::MakeActions() {
  m_newJob = MakeAction(this, "actionNewJob", QStringLiteral("New Job..."), "new_job",
                        QStringLiteral("Create a new job\nNew Job"));
  m_duplicate = MakeAction(this, "actionDuplicate", QStringLiteral("Duplicate"), "duplicate",
                           QStringLiteral("Create a copy of a job\nMake a copy of a Job"));
  m_preferences = MakeAction(this, "actionPreferences", QStringLiteral("Preferences..."), "preferences",
                             QStringLiteral("Program preferences\nProgram preferences"));
  m_exit = MakeAction(this, "actionExit", QStringLiteral("Exit"), "exit");
  m_properties = MakeAction(this, "actionProperties", QStringLiteral("Properties..."), "properties",
                            QStringLiteral("View or change the properties of a job\nJob Properties"));
  m_delete = MakeAction(this, "actionDelete", QStringLiteral("Delete"), "delete",
                        QStringLiteral("Delete a job\nDelete a job"));
  m_run = MakeAction(this, "actionRun", QStringLiteral("Run"), "run", QStringLiteral("Run a job\nRun a Job"));
  m_stop = MakeAction(this, "actionStop", QStringLiteral("Stop"), "stop", QStringLiteral("Stop a running job\nStop Job"));
  m_content = MakeAction(this, "actionContent", QStringLiteral("Content"), "help",
                         QStringLiteral("Ostrana help\nOstrana help"));
  m_support = MakeAction(this, "actionSupport", QStringLiteral("Support"), "support");
  m_tip = MakeAction(this, "actionTip", QStringLiteral("Tip of the day"), "tip");
  m_about = MakeAction(this, "actionAbout", QStringLiteral("About Ostrana..."), "about");

  // Row -1 asks OpenJob for a new job instead of an existing one; Initialise uses it the same way
  // for an empty list.
  connect(m_newJob, &QAction::triggered, this, [this] { Guarded([this] { OpenJob(-1); }); });
  connect(m_duplicate, &QAction::triggered, this, [this] { Guarded([this] { DuplicateJob(); }); });
  connect(m_preferences, &QAction::triggered, this, [this] { Guarded([this] { EditPreferences(); }); });
  connect(m_exit, &QAction::triggered, this, &CMainWindow::Exit);
  connect(m_properties, &QAction::triggered, this, [this] {
    Guarded([this] {
      // Properties is enabled as soon as the list has a row, even with none selected, so the row
      // is checked here.
      const int row = CurrentRow();
      if (row >= 0) OpenJob(row);
    });
  });
  connect(m_delete, &QAction::triggered, this, [this] { Guarded([this] { DeleteJobs(); }); });
  connect(m_run, &QAction::triggered, this, [this] { Guarded([this] { RunJobs(); }); });
  connect(m_stop, &QAction::triggered, this, [this] { Guarded([this] { StopJobs(); }); });
  connect(m_content, &QAction::triggered, this,
          [this] { Guarded([this] { ShowHelp(QString::fromLatin1(HELP_CONTENT_ANCHOR)); }); });
  connect(m_support, &QAction::triggered, this, [this] { Guarded([this] { OpenSupportPage(m_prompter, this); }); });
  connect(m_tip, &QAction::triggered, this, [this] { Guarded([this] { ShowTipOfTheDay(); }); });
  connect(m_about, &QAction::triggered, this, [this] { Guarded([this] { ShowAbout(); }); });
}

void CMainWindow::MakeMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(m_newJob);
  file->addAction(m_duplicate);
  file->addSeparator();
  file->addAction(m_preferences);
  file->addSeparator();
  file->addAction(m_exit);
  QMenu* action = menuBar()->addMenu(QStringLiteral("&Action"));
  action->addAction(m_properties);
  action->addAction(m_delete);
  action->addSeparator();
  action->addAction(m_run);
  action->addAction(m_stop);
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  help->addAction(m_content);
  help->addAction(m_support);
  help->addSeparator();
  help->addAction(m_tip);
  help->addSeparator();
  help->addAction(m_about);
  for (QMenu* menu : {file, action, help}) connect(menu, &QMenu::aboutToShow, this, &CMainWindow::RefreshCommands);

  // The job list's context menu, with its own captions for the same commands.
  m_jobMenu = new QMenu(this);
  m_jobMenu->setObjectName(QStringLiteral("RCJOBMENU"));
  // Each item is a separate action because its caption differs from the command's. A click is
  // passed on to the command, and the enabled state is copied from it. enabledChanged reports only
  // later changes, so the present state has to be set once by hand.
  const auto add = [this](QAction* command, const QString& caption) {
    QAction* item = m_jobMenu->addAction(command->icon(), caption);
    item->setObjectName(command->objectName() + QStringLiteral("Context"));
    connect(item, &QAction::triggered, command, &QAction::trigger);
    connect(command, &QAction::enabledChanged, item, &QAction::setEnabled);
    item->setEnabled(command->isEnabled());
  };
  add(m_properties, QStringLiteral("Properties"));
  add(m_newJob, QStringLiteral("New"));
  m_jobMenu->addSeparator();
  add(m_duplicate, QStringLiteral("Duplicate"));
  add(m_delete, QStringLiteral("Delete"));
  m_jobMenu->addSeparator();
  add(m_run, QStringLiteral("Run"));
  add(m_stop, QStringLiteral("Stop"));
  connect(m_jobMenu, &QMenu::aboutToShow, this, &CMainWindow::RefreshCommands);
}

void CMainWindow::MakeToolBar() {
  m_toolBar = addToolBar(QStringLiteral("Commands"));
  m_toolBar->setObjectName(QStringLiteral("ToolBar"));
  m_toolBar->setIconSize(QSize(24, 24));
  m_toolBar->setMovable(false);
  m_toolBar->setFloatable(false);
  m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // Otherwise a right click would bring up the main window's own menu, with which the user could
  // hide the tool bar.
  m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
  m_toolBar->addAction(m_newJob);
  m_toolBar->addSeparator();
  m_toolBar->addAction(m_run);
  m_toolBar->addAction(m_stop);
  m_toolBar->addSeparator();
  m_toolBar->addAction(m_properties);
  m_toolBar->addAction(m_delete);
  m_toolBar->addSeparator();
  m_toolBar->addAction(m_duplicate);
  m_toolBar->addSeparator();
  m_toolBar->addAction(m_preferences);
  m_toolBar->addSeparator();
  m_toolBar->addAction(m_content);
}

void CMainWindow::MakePanes() {
  m_panes = new CPaneArea([this] { LayoutPanes(); }, this);
  setCentralWidget(m_panes);

  m_jobList = new QTreeWidget(m_panes);
  m_jobList->setObjectName(QStringLiteral("JobList"));
  m_jobList->setRootIsDecorated(false);
  m_jobList->setItemsExpandable(false);
  m_jobList->setUniformRowHeights(true);
  m_jobList->setAllColumnsShowFocus(true);
  m_jobList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_jobList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_jobList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_jobList->setContextMenuPolicy(Qt::CustomContextMenu);
  m_jobList->setColumnCount(5);
  m_jobList->setHeaderLabels({QStringLiteral("Job Name"), QStringLiteral("Job Type"), QStringLiteral("Next Run"),
                              QStringLiteral("Last Run"), QStringLiteral("Progress")});
  m_jobList->headerItem()->setTextAlignment(COL_PROGRESS, Qt::AlignRight | Qt::AlignVCenter);
  QHeaderView* header = m_jobList->header();
  // LayoutPanes gives the name column whatever width is left over; a last column that stretched by
  // itself would work against that.
  header->setStretchLastSection(false);
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  header->setSortIndicatorShown(false);
  // The widths as the layout gives them, or wider where this desktop's font would cut the longest
  // text of a column ("Synchronize", a date) short.
  const QFontMetrics metrics(m_jobList->font());
  const QString widest[] = {QString(), QStringLiteral("Synchronize"), QStringLiteral("12/28/2026 12:00 PM"),
                            QStringLiteral("12/28/2026 12:00 PM"), QStringLiteral("100 % ")};
  const int widths[] = {kNameColumnMin, 70, 120, 120, 65};
  for (int column = 0; column < 5; ++column) {
    // The 16 pixels are room for the cell's margins. If "Synchronize" measures 74 pixels, its
    // column needs 90 and gets that instead of 70. The name column has no sample text, since
    // LayoutPanes sets its width again.
    const int needed = widest[column].isEmpty() ? 0 : metrics.horizontalAdvance(widest[column]) + 16;
    const int caption = metrics.horizontalAdvance(m_jobList->headerItem()->text(column)) + 16;
    m_jobList->setColumnWidth(column, std::max({widths[column], needed, caption}));
  }
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) { Guarded([this, column] { SortByColumn(column); }); });
  connect(m_jobList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
    Guarded([this, current] {
      // The current item is null when the list is being cleared; the code that refills the list
      // sees to the panes.
      if (!current) return;
      m_rememberedRow = m_jobList->indexOfTopLevelItem(current);
      FillFilePane();
    });
  });
  connect(m_jobList, &QTreeWidget::itemSelectionChanged, this, &CMainWindow::RefreshCommands);
  connect(m_jobList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    Guarded([this, item] { OpenJob(m_jobList->indexOfTopLevelItem(item)); });
  });
  connect(m_jobList, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { Guarded([this, at] { ShowJobMenu(at); }); });
  m_jobList->installEventFilter(this);  // the Delete key

  m_filePane = new QTreeWidget(m_panes);
  m_filePane->setObjectName(QStringLiteral("FilePane"));
  m_filePane->setRootIsDecorated(false);
  m_filePane->setUniformRowHeights(true);
  m_filePane->setAllColumnsShowFocus(true);
  m_filePane->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_filePane->setSelectionMode(QAbstractItemView::SingleSelection);
  m_filePane->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_filePane->setContextMenuPolicy(Qt::CustomContextMenu);
  m_filePane->setIconSize(QSize(16, 16));
  m_filePane->setHeaderLabels({QStringLiteral("Files & Folders")});
  m_filePane->header()->setStretchLastSection(false);
  m_filePane->header()->setSectionsClickable(false);
  // Mouse presses of an item view arrive at its viewport, not at the view itself, so the filter
  // has to sit there; key presses go to the view, as with the job list above.
  m_filePane->viewport()->installEventFilter(this);
  connect(m_filePane, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { FilePaneMenuOrClick(at); });
  connect(m_filePane, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
    Guarded([this] {
      const int row = CurrentRow();
      if (row < 0) return;
      // The record can be gone although the row is still shown; then nothing opens.
      if (JobListRecord* entry = m_core->FindJob(JobIdOfRow(row))) {
        entry->nLastPage = 1;  // the editor opens on its second page
        OpenJob(row);
      }
    });
  });

  m_logPane = new CLogPane(m_prompter, m_panes);
  m_logPane->setObjectName(QStringLiteral("LogPane"));
  // The log of a queued or running job has a writer: it is not cleared under it.
  m_logPane->SetBusyCheck([this](uint32_t nJobId) {
    const JobListRecord* entry = m_core->FindJob(nJobId);
    // A job the core no longer knows counts as not busy.
    return entry && GetRunState(*entry) != RUNSTATE_IDLE;
  });
}

// Stacks the three panes with gaps of 5 pixels. Heights are shares of the window below the menu
// bar, but positions are relative to m_panes, which starts below the tool bar, so `top` is
// subtracted. With a client height of 528 and `top` 34, the list ends at 0.4 * 528 = 211 and is
// 177 high; the file pane starts at 182 and is 158 high; the log pane starts at 345 and takes the
// rest. Nothing is moved while the window is minimised.
void CMainWindow::LayoutPanes() {
  if (isMinimized() || !m_panes) return;
  // The rule is given in the client area of the whole window (below the menu bar).
  const int menuHeight = menuBar()->isVisible() ? menuBar()->height() : 0;
  const int clientHeight = height() - menuHeight;
  const int top = m_panes->y() - menuHeight;  // the toolbar's bottom in the client area
  const int width = m_panes->width();
  // The list keeps at least 40 pixels however low the window is; the panes below are then pushed
  // down, not squeezed over it.
  const int listBottom = std::max(top + 40, static_cast<int>(0.4 * clientHeight)) - top;
  const int listHeight = std::max(40, listBottom);
  m_jobList->setGeometry(0, 0, width, listHeight);
  const int fileTop = listHeight + 5;
  const int fileHeight = std::max(40, static_cast<int>(0.3 * clientHeight));
  m_filePane->setGeometry(0, fileTop, width, fileHeight);
  const int logTop = fileTop + fileHeight + 5;
  m_logPane->setGeometry(0, logTop, width, std::max(30, m_panes->height() - 1 - logTop));
  int others = kFrameAllowance;
  for (int column = COL_TYPE; column <= COL_PROGRESS; ++column) others += m_jobList->columnWidth(column);
  // The name column takes what the others leave: with widths 70, 120, 120 and 65 and the allowance
  // of 10, a width of 600 leaves 215. At 400 only 15 would be left, so it stays at 92 and the list
  // scrolls sideways.
  m_jobList->setColumnWidth(COL_NAME, std::max(kNameColumnMin / 2, width - others));
  m_filePane->setColumnWidth(0, std::max(50, width - 10));
}

// Serves the file pane's viewport and the job list, telling them apart by `watched`. The job list
// is given this filter before the file pane is made, so m_filePane is tested first.
bool CMainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A click below the file pane's rows selects its last row.
  if (m_filePane && watched == m_filePane->viewport() && event->type() == QEvent::MouseButtonPress) {
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    const int rows = m_filePane->topLevelItemCount();
    if (rows > 0 && !m_filePane->itemAt(at)) {
      m_filePane->setCurrentItem(m_filePane->topLevelItem(rows - 1));
      // The press is consumed, so that the view does not handle it as a click on empty space and
      // change the selection just made.
      return true;
    }
  }
  if (watched == m_jobList && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete &&
      static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
    // Only the key without modifiers is taken; with Shift or Ctrl held it goes on to the list as
    // usual.
    Guarded([this] { DeleteJobs(); });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The pane heights depend on the window's height, so they are computed anew here as well as when
  // the pane area itself is resized.
  LayoutPanes();
}

void CMainWindow::Exit() {
  // Ends the event loop, also while the window is hidden in the tray; the shut-down follows.
  QCoreApplication::quit();
}

void CMainWindow::closeEvent(QCloseEvent* event) {
  // Closing ends the program, as Exit does.
  event->accept();
  // CDesktopApplication has switched off quitting with the last window, so accepting the event
  // alone would close the window and leave the event loop running.
  Exit();
}

StartupCheck CMainWindow::Open() { return m_core->Open(); }

bool CMainWindow::StartShown() const { return m_hider && m_hider->Shown(); }

// Loads the data, fills the panes, and only then starts the workers. A second call does nothing
// and returns true. When loading fails, m_initialised stays false, and Shutdown then leaves the
// saved window position alone. The order of the later steps matters, as noted at each.
bool CMainWindow::Initialise(bool startHidden, const std::function<void(CCore&)>& beforeStart) {
  if (m_initialised) return true;
  if (!m_core->Load()) return false;  // the store has said why
  m_initialised = true;
  // The dispatcher is given a function and not a number, because a job's row changes with sorting
  // and deleting.
  m_core->Dispatcher().SetRowFinder([this](uint32_t nJobId) { return RowOf(nJobId); });
  m_rememberedRow = 0;
  FillJobList();
  FillFilePane();
  m_dueTimer->start();
  if (m_core->Jobs().empty()) {
    // The timer fires only once an event loop runs, so the modal dialog opens after start-up has
    // finished instead of blocking it here. With no jobs the new job dialog takes the place of the
    // tip of the day.
    QTimer::singleShot(1, this, [this] { Guarded([this] { OpenJob(-1); }); });
  } else {
    uint32_t flags = 0;
    {
      // The flags are copied under the lock and tested after it is released, so it is held no
      // longer than the read takes.
      std::lock_guard<std::mutex> lock(OptionsLock());
      flags = m_core->Options().dwGeneralFlags;
    }
    if (flags & GEN_SHOW_TIPS)
      QTimer::singleShot(1, this, [this] { Guarded([this] { ShowTipOfTheDay(); }); });
  }
  // Made before the tray icon, whose open command calls m_hider.
  m_hider = std::make_unique<CWindowHider>(*this, startHidden);
  m_tray = std::make_unique<CTrayIcon>(*this, [this] { m_hider->OpenFromTray(); }, [this] { Exit(); });
  m_tray->Add();
  RestoreWindowPosition(*this);
  // The caller's last chance to touch the loaded core while no worker is running yet.
  if (beforeStart) beforeStart(*m_core);
  m_core->Start(WORKER_THREADS);  // when it fails, what is queued is aborted at once
  // ostrana-cli run hands its jobs to this program while it holds the program folder.
  m_handoff = std::make_unique<CHandoffServer>(*m_core);
  // A failure here is not fatal: the program runs without hand-over, and the null pointer makes
  // the notice handler and Shutdown skip it.
  if (!m_handoff->Start()) {
    std::fprintf(stderr, "ostrana: runs cannot be handed over from ostrana-cli: %s\n", m_handoff->Error().c_str());
    m_handoff.reset();
  }
  return true;
}

// Runs after the event loop has ended and again from the destructor; the flag, set before anything
// else, makes the second call return at once. Later steps rely on the pool having been drained
// first.
void CMainWindow::Shutdown() {
  if (m_shutDown) return;
  m_shutDown = true;
  // No job may be found due and started while the pool is being drained.
  m_dueTimer->stop();
  // Every job is asked to stop and the pool drained; the notices of the ending runs are handled
  // meanwhile (a quit already asked for does not end that wait).
  try {
    m_core->Shutdown();
  } catch (...) {
    // A notice handler failed while the pool drained; the pool has been drained all the same.
  }
  // After the pool: the final statuses of the stopped runs have reached their runners.
  if (m_handoff) m_handoff->Stop();
  m_handoff.reset();
  // Nothing is left that the GUI thread would handle: what the store thread still reports goes to
  // standard error.
  m_reporter.SetNoticeLoop(nullptr);
  // From here on a call from the core's threads finds m_wake closed and no longer reaches the
  // window.
  m_wake->Close();
  if (m_tray) m_tray->Remove();
  // A window whose start was refused was never put in its place; saving then would overwrite the
  // user's position with a meaningless one.
  if (m_initialised) SaveWindowPosition(*this);
}

// May be called from any thread. A hundred notices in quick succession queue a single call, since
// DeliverNotices has the core handle everything that is waiting. post() runs under the lock, so
// Close cannot return while a call to the window is being queued.
void CMainWindow::CWake::Post() {
  std::lock_guard<std::mutex> lock(mutex);
  if (closed || pending) return;  // one queued call at most waits on the GUI thread
  pending = true;
  post();
}

// Once this has returned, no Post is in progress and later ones do nothing.
void CMainWindow::CWake::Close() {
  std::lock_guard<std::mutex> lock(mutex);
  closed = true;
}

void CMainWindow::DeliverNotices() {
  {
    std::lock_guard<std::mutex> lock(m_wake->mutex);
    // Cleared before the notices are handled, not after: a notice that arrives meanwhile then
    // queues another call. Clearing it afterwards could lose that wake-up and leave the notice
    // waiting.
    m_wake->pending = false;
  }
  try {
    m_core->HandlePendingNotices();
  } catch (...) {
    // What was not handled still waits: come back for it.
    m_wake->Post();
  }
}

// Runs on the GUI thread, in the event loop and also while Shutdown waits for the pool. Rows are
// looked up by job ID for each notice, because the job may have moved or been deleted since the
// notice was sent.
void CMainWindow::HandleNotice(const JobNotice& notice) {
  switch (notice.nCode) {
    case NOTICE_RUN: RefreshCommands(); break;
    case NOTICE_WORKER_START:
      // Collects the jobs that ran since the pool was last idle. If 3 and 5 start before it is
      // idle again, both have their run times stored together then.
      m_ran.insert(notice.nJobId);
      SetStatus(1, QStringLiteral("Running..."));
      break;
    case NOTICE_ALL_IDLE: {
      SetStatus(1, QStringLiteral(" "));
      // Reads the log anew now that no job is writing to it.
      m_logPane->FillLogPane();
      std::vector<uint32_t> ran(m_ran.begin(), m_ran.end());
      // Emptied before the times are stored, so that the next batch starts from nothing.
      m_ran.clear();
      // Also during shut-down: the times of a run stopped there are kept (written on the store
      // thread, which finishes its tasks before the core goes).
      if (!ran.empty()) m_core->StoreRunTimesAsync(std::move(ran), {});
      break;
    }
    case NOTICE_STATUS: {
      const QString text = QString::fromStdString(ProgressCellText(notice.nValue));
      const int row = RowOf(notice.nJobId);
      if (row < 0) break;  // deleted meanwhile
      // Kept beside the cell because FillJobList discards all rows and puts the texts back from
      // here. It is written after the row test, so a deleted job leaves no entry behind.
      m_progress[notice.nJobId] = text;
      m_jobList->topLevelItem(row)->setText(COL_PROGRESS, text);
      // Painted at once, since during shut-down no event loop runs to carry out an ordinary
      // update.
      m_jobList->viewport()->repaint();
      // Must follow setText: Run and Stop are decided from the text in the cell.
      RefreshCommands();
      break;
    }
    case NOTICE_ENTRY: {
      const int row = RowOf(notice.nJobId);
      const JobListRecord* entry = m_core->FindJob(notice.nJobId);
      if (row < 0 || !entry) break;
      SetRowTimes(*m_jobList->topLevelItem(row), *entry);
      m_jobList->viewport()->repaint();
      break;
    }
    case NOTICE_LOGTEXT: {
      // New log text is shown only when its job is the first selected row and the log pane is also
      // set to it. Text from other running jobs is not added to the pane.
      const std::vector<int> rows = SelectedRows();
      if (!rows.empty() && JobIdOfRow(rows.front()) == notice.nJobId && m_logPane->JobId() == notice.nJobId)
        m_logPane->AppendRunText(notice.text);
      break;
    }
    default: break;
  }
}

// Pane 0 is the left one; any other number means the right one. The label is repainted at once so
// that it also changes while the GUI thread waits in Shutdown.
void CMainWindow::SetStatus(int pane, const QString& text) {
  QLabel* label = pane == 0 ? m_statusPane0 : m_statusPane1;
  label->setText(text);
  label->repaint();
}

// Returns 0, which stands for no job, when the row does not exist or holds no ID.
uint32_t CMainWindow::JobIdOfRow(int row) const {
  const QTreeWidgetItem* item = m_jobList->topLevelItem(row);
  if (!item) return 0;
  const qlonglong id = item->data(COL_NAME, Qt::UserRole).toLongLong();
  return id > 0 ? static_cast<uint32_t>(id) : 0;
}

// Searches the rows one by one, so the answer holds only until the list is next sorted or filled.
// Returns -1 for a job that is not shown.
int CMainWindow::RowOf(uint32_t nJobId) const {
  for (int row = 0; row < m_jobList->topLevelItemCount(); ++row)
    if (JobIdOfRow(row) == nJobId) return row;
  return -1;
}

// The current row can be unselected, for example after a Ctrl+click on it. Then the topmost
// selected row is used, and -1 when nothing is selected.
int CMainWindow::CurrentRow() const {
  QTreeWidgetItem* current = m_jobList->currentItem();
  if (current && current->isSelected()) return m_jobList->indexOfTopLevelItem(current);
  const std::vector<int> rows = SelectedRows();
  return rows.empty() ? -1 : rows.front();
}

std::vector<int> CMainWindow::SelectedRows() const {
  std::vector<int> rows;
  for (QTreeWidgetItem* item : m_jobList->selectedItems()) rows.push_back(m_jobList->indexOfTopLevelItem(item));
  // Qt does not promise selectedItems in row order; callers take front() as the topmost row.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void CMainWindow::SetRowTimes(QTreeWidgetItem& item, const JobListRecord& entry) {
  item.setText(COL_NEXT_RUN, QString::fromStdString(FormatStamp(GetNextRun(entry))));
  item.setText(COL_LAST_RUN, QString::fromStdString(FormatStamp(GetLastRun(entry))));
}

// Duplicate, Properties and Delete need only a row in the list, while Run and Stop depend on the
// progress texts of the selected rows. Anything that changes rows, selection or progress cells has
// to be followed by a call to this. The list may not exist yet, which counts as no rows.
void CMainWindow::RefreshCommands() {
  const int rows = m_jobList ? m_jobList->topLevelItemCount() : 0;
  const bool any = rows > 0;
  m_duplicate->setEnabled(any);
  m_properties->setEnabled(any);
  m_delete->setEnabled(any);
  std::vector<std::string> cells;
  if (m_jobList)
    for (int row : SelectedRows()) cells.push_back(m_jobList->topLevelItem(row)->text(COL_PROGRESS).toStdString());
  const RunStopState state = RunStopEnabled(static_cast<size_t>(rows), cells);
  m_run->setEnabled(state.run);
  m_stop->setEnabled(state.stop);
}

// Rebuilds all rows from the core's jobs and selects the remembered row again. The list's signals
// are blocked meanwhile, so the file and log panes do not follow; the caller fills them
// afterwards, as Initialise does.
void CMainWindow::FillJobList() {
  m_jobList->clear();
  m_jobList->header()->setSortIndicatorShown(false);
  // The rows are back in the core's order, so the next click on any header sorts ascending.
  m_sortColumn = -1;
  QSignalBlocker quiet(m_jobList);  // the panes are filled once, below
  for (const auto& entry : m_core->Jobs()) {
    auto* item = new CJobListItem;
    const JobNameAndType job = GetNameAndType(*entry);
    item->setText(COL_NAME, QString::fromStdString(job.name));
    item->setToolTip(COL_NAME, item->text(COL_NAME));  // a long name is cut short in its column
    item->setText(COL_TYPE, FromField(JobTypeText(job.nJobType)));
    SetRowTimes(*item, *entry);
    const auto progress = m_progress.find(entry->nJobId);
    item->setText(COL_PROGRESS, progress == m_progress.end() ? QString() : progress->second);
    item->setTextAlignment(COL_PROGRESS, Qt::AlignRight | Qt::AlignVCenter);
    item->setData(COL_NAME, Qt::UserRole, static_cast<qlonglong>(entry->nJobId));
    // Each row goes in above the earlier ones: jobs 1, 2, 3 appear as 3, 2, 1.
    m_jobList->insertTopLevelItem(0, item);  // the newest job first
  }
  const int rows = m_jobList->topLevelItemCount();
  // Keeps the selection near its old place after a deletion: with row 4 remembered and three rows
  // left, row 2 is selected.
  m_rememberedRow = rows == 0 ? 0 : std::clamp(m_rememberedRow, 0, rows - 1);
  if (QTreeWidgetItem* item = m_jobList->topLevelItem(m_rememberedRow)) {
    m_jobList->setCurrentItem(item);
    item->setSelected(true);
    m_jobList->scrollToItem(item);
    m_jobList->setFocus();
  }
  quiet.unblock();
  // Called by hand because the selection signals that normally lead here were blocked.
  RefreshCommands();
}

// Shows the files of the current job and sets the log pane to the same job. Both the pane and
// m_items are emptied first, so nothing of the previous job remains when a later step returns
// early.
void CMainWindow::FillFilePane() {
  m_filePane->clear();
  m_items.clear();
  if (m_jobList->topLevelItemCount() == 0) {
    // Job 0 detaches the log pane from the job it showed last.
    m_logPane->SetJob(0);
    m_logPane->FillLogPane();
    RefreshCommands();
    return;
  }
  int row = CurrentRow();
  // With nothing selected the first row is chosen. Its signals are blocked because
  // currentItemChanged would call this method again from within itself.
  if (row < 0) {
    row = 0;
    m_rememberedRow = 0;
    QSignalBlocker quiet(m_jobList);
    m_jobList->setCurrentItem(m_jobList->topLevelItem(0));
    m_jobList->topLevelItem(0)->setSelected(true);
  }
  const uint32_t nJobId = JobIdOfRow(row);
  const JobListRecord* entry = nJobId ? m_core->FindJob(nJobId) : nullptr;
  if (!entry) return;
  LoadFileItems(m_items, nJobId);  // an unreadable file has been reported; the pane stays empty
  // Painted at once with repaint: an ordinary update would wait until this method has returned,
  // when the row is long gone.
  new QTreeWidgetItem(m_filePane, {QStringLiteral("Loading files...")});
  m_filePane->viewport()->repaint();
  m_filePane->clear();
  // Spares a repaint for each added row. Every case below has to leave through break, so that
  // updates are switched on again after the switch.
  m_filePane->setUpdatesEnabled(false);
  const auto add = [this](const QString& text, const char* icon) {
    auto* item = new QTreeWidgetItem(m_filePane, {text});
    item->setIcon(0, ProgramIcon(QString::fromLatin1(icon)));
  };
  switch (GetNameAndType(*entry).nJobType) {
    case JOB_BACKUP:
      for (const auto& file : m_items) {
        const bool include = file->dwFlags & ITEM_INCLUDE;
        const char* icon = nullptr;
        // The file flag is tested first and wins over the subfolder flag. An included folder with
        // subfolders, for instance, gets "folder_included_subfolders".
        if (file->dwFlags & ITEM_FILE)
          icon = include ? "file_included" : "file_excluded";
        else if (file->dwFlags & ITEM_SUBFOLDERS)
          icon = include ? "folder_included_subfolders" : "folder_excluded_subfolders";
        else
          icon = include ? "folder_included" : "folder_excluded";
        add(QString::fromStdString(file->strPath), icon);
      }
      break;
    case JOB_RESTORE:
      for (const auto& file : m_items) {
        // Excluded entries are left out altogether, unlike in a backup job, where they get an icon
        // of their own.
        if (!(file->dwFlags & ITEM_INCLUDE)) continue;
        // Only the part after the first bar is shown: "x|/home/a.txt" appears as "/home/a.txt". A
        // path without a bar is shown whole.
        const size_t bar = file->strPath.find('|');
        add(QString::fromStdString(bar == std::string::npos ? file->strPath : file->strPath.substr(bar + 1)),
            "file_included");
      }
      break;
    // The pane shows the two folders from the settings record, not m_items. When the record cannot
    // be loaded it stays empty.
    case JOB_SYNCHRONIZE: {
      JobSettingsList settings;
      if (LoadJobSettings(settings, *entry) && !settings.empty()) {
        add(FromField(FieldText(settings.front()->szFirstFolder)), "folder_included_subfolders");
        add(FromField(FieldText(settings.front()->szSecondFolder)), "folder_included_subfolders");
      }
      break;
    }
    default: break;
  }
  m_filePane->setUpdatesEnabled(true);
  RefreshCommands();
  // HandleNotice compares this job with a notice's before it adds log text, so the pane must be
  // told of each change of job.
  m_logPane->SetJob(nJobId);
  m_logPane->FillLogPane();
}

// The first click on a column sorts ascending and each further click on it reverses the order; a
// click on another column starts ascending again.
void CMainWindow::SortByColumn(int column) {
  if (column == m_sortColumn)
    m_sortOrder = m_sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
  else
    m_sortOrder = Qt::AscendingOrder;
  m_sortColumn = column;
  m_jobList->header()->setSortIndicatorShown(true);
  m_jobList->sortItems(column, m_sortOrder);
  if (QTreeWidgetItem* current = m_jobList->currentItem()) {
    // Sorting moves the current item without making another one current, so no signal updates the
    // remembered row.
    m_rememberedRow = m_jobList->indexOfTopLevelItem(current);
    m_jobList->scrollToItem(current);
  }
}

// Makes the row under the pointer current, or the last row for a click below them all. A row
// outside the selection replaces it; one inside leaves a selection of several rows intact, so the
// menu's commands apply to all of them.
void CMainWindow::ShowJobMenu(const QPoint& at) {
  const int rows = m_jobList->topLevelItemCount();
  if (rows == 0) return;
  // Noted before the selection is changed below: when nothing was selected, the click only selects
  // a row and no menu opens.
  const bool hadSelection = !m_jobList->selectedItems().isEmpty();
  QTreeWidgetItem* item = m_jobList->itemAt(at);
  if (!item) item = m_jobList->topLevelItem(rows - 1);
  if (!item->isSelected()) {
    m_jobList->clearSelection();
    item->setSelected(true);
  }
  // NoUpdate moves the current row alone; the default would reduce a selection of several rows to
  // this one.
  m_jobList->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
  if (hadSelection) m_jobMenu->popup(m_jobList->viewport()->mapToGlobal(at));
}

// The file pane has no menu: a right click just selects the row under it, or the last row when it
// falls below them.
void CMainWindow::FilePaneMenuOrClick(const QPoint& at) {
  const int rows = m_filePane->topLevelItemCount();
  if (rows == 0) return;
  QTreeWidgetItem* item = m_filePane->itemAt(at);
  m_filePane->setCurrentItem(item ? item : m_filePane->topLevelItem(rows - 1));
}
