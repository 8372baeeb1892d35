// The program's one top-level window: the job list, the selected job's files and log, the commands.
// It owns the core (options, job list, dispatcher) for the program's life, turns the notices of
// the runs into list cells, status texts and log text, and hands the editor, the preferences and
// the tips to the EditorHooks. Everything here runs on the GUI thread.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/dispatch/core.h"
#include "app/window/editor_hooks.h"
#include "app/window/gui_message_reporter.h"
#include "store/job_extras.h"

class CLogPane;
class CHandoffServer;
class CTrayIcon;
class CWindowHider;
class Prompter;
class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

// The job list's columns.
enum JobListColumn { COL_NAME = 0, COL_TYPE = 1, COL_NEXT_RUN = 2, COL_LAST_RUN = 3, COL_PROGRESS = 4 };

class CMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `hooks` null: the editor, the preferences and the tips are not in this build (one message
  // says so). The window installs its message box reporter as the process's default reporter for
  // its life, so the store's messages from any thread reach the user through `prompter`.
  explicit CMainWindow(Prompter& prompter, EditorHooks* hooks = nullptr, QWidget* parent = nullptr);
  // Shutdown() when it was not called.
  ~CMainWindow() override;

  // Start-up, in this order. Open: the single-instance guard and the database checks; anything
  // but Ready and the program must end. Initialise: loads the options and the job list, fills the
  // views, starts the timers, adds the tray icon, restores the position and starts the pool
  // (`beforeStart` may set the dispatcher's seams first). `startHidden`: the command line asked for
  // the tray ("/tray"). False when the options could not be read.
  StartupCheck Open();
  bool Initialise(bool startHidden, const std::function<void(CCore&)>& beforeStart = {});
  // How the window shows at start and hides to the tray (after Initialise).
  CWindowHider& Hider() { return *m_hider; }
  // Shut-down: stops the timers, asks every job to stop, drains the pool while the notices are
  // still handled, removes the tray icon and saves the position. Later calls do nothing.
  void Shutdown();

  CCore& Core() { return *m_core; }
  // "shown": false when the command line asked for the tray ("/tray").
  bool StartShown() const;

  // The commands (also the actions' slots). Exit ends the event loop; the owner of the loop then
  // calls Shutdown.
  void Exit();
  void OpenJob(int row);  // row -1: a new job
  void DuplicateJob();
  void DeleteJobs();
  void RunJobs();
  void StopJobs();
  void EditPreferences();
  void ShowAbout();
  // The tip of the day; its "Show Tips on StartUp" box changes the tips preference.
  void ShowTipOfTheDay();
  void ShowHelp(const QString& anchor);
  void RefreshCommands();

  // The views.
  void FillJobList();
  void FillFilePane();
  // The first row whose job id is `nJobId`, or -1.
  int RowOf(uint32_t nJobId) const;

  // One notice of the runs (on the GUI thread).
  void HandleNotice(const JobNotice& notice);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void MakeActions();
  void MakeMenus();
  void MakeToolBar();
  void MakePanes();
  void LayoutPanes();
  void DeliverNotices();
  void SortByColumn(int column);
  void ShowJobMenu(const QPoint& at);
  void FilePaneMenuOrClick(const QPoint& at);
  void SetStatus(int pane, const QString& text);
  uint32_t JobIdOfRow(int row) const;
  int CurrentRow() const;
  std::vector<int> SelectedRows() const;
  void SetRowTimes(QTreeWidgetItem& item, const JobListRecord& entry);
  // The extras a job was opened with and what the editor made of them.
  struct ExtrasEdit {
    bool editable = false;  // false: they could not be read, and are left as they are
    bool damaged = false;   // the file was damaged: a change writes it anew, whole
    JobExtras before, after;
  };
  void SaveOpenedJob(uint32_t nJobId, JobSettingsList settings, FileItemList items, ExtrasEdit extras);
  // Runs `command`, swallowing what it throws: a failed command leaves the window as it was.
  void Guarded(const std::function<void()>& command);

  // How the arrived callback of the notices wakes the GUI thread, from any thread.
  struct CWake {
    std::mutex mutex;  // guards the fields below and each call of `post`
    bool pending = false;
    bool closed = false;
    std::function<void()> post;  // set once, before the first notice
    void Post();
    void Close();
  };

  Prompter& m_prompter;
  std::shared_ptr<CWake> m_wake = std::make_shared<CWake>();
  std::unique_ptr<EditorHooks> m_ownHooks;
  EditorHooks* m_hooks;
  CGuiMessageReporter m_reporter;
  std::optional<ScopedDefaultServices> m_services;  // before the core: the core takes them
  std::unique_ptr<CCore> m_core;
  std::unique_ptr<CHandoffServer> m_handoff;
  std::unique_ptr<CWindowHider> m_hider;
  std::unique_ptr<CTrayIcon> m_tray;

  QToolBar* m_toolBar = nullptr;
  QWidget* m_panes = nullptr;
  QTreeWidget* m_jobList = nullptr;
  QTreeWidget* m_filePane = nullptr;
  CLogPane* m_logPane = nullptr;
  QLabel* m_statusPane0 = nullptr;
  QLabel* m_statusPane1 = nullptr;
  QMenu* m_jobMenu = nullptr;
  QTimer* m_dueTimer = nullptr;

  QAction* m_newJob = nullptr;
  QAction* m_duplicate = nullptr;
  QAction* m_preferences = nullptr;
  QAction* m_exit = nullptr;
  QAction* m_properties = nullptr;
  QAction* m_delete = nullptr;
  QAction* m_run = nullptr;
  QAction* m_stop = nullptr;
  QAction* m_content = nullptr;
  QAction* m_support = nullptr;
  QAction* m_tip = nullptr;
  QAction* m_about = nullptr;

  int m_rememberedRow = 0;
  int m_sortColumn = -1;
  Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
  bool m_initialised = false;
  bool m_shutDown = false;
  bool m_editing = false;  // a job's editor is being loaded or is open
  FileItemList m_items;    // the selected job's items, as the file pane shows them
  // What each job's Progress cell shows, so that a refill of the list keeps it.
  std::map<uint32_t, QString> m_progress;
  // The jobs that ran since the job list file was last written with their times.
  std::set<uint32_t> m_ran;
};
