// The main window's commands on jobs and its dialogs: New Job and Properties (through the editor),
// Duplicate, Delete, Run, Stop, Preferences, the tip of the day, About and Help. The store's
// writes go through the core's asynchronous calls, so the window never waits for the disk.
#include "app/window/main_window.h"
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include "app/ui/prompter.h"
#include "app/window/about_box.h"
#include "app/window/help_links.h"
#include "schedule/next_run.h"
#include "store/job_extras.h"
#include "store/job_extras_changes.h"
#include "store/job_extras_defaults.h"
#include "store/new_job.h"
#include "store/options_lock.h"
#include "store/record_file.h"
#include "store/run_state.h"

void CMainWindow::OpenJob(int row) {
  if (m_editing || m_shutDown) return;
  if (row < 0) {
    QString name = QStringLiteral("New Job %1").arg(m_core->NextJobId());
    int32_t nJobType = JOB_BACKUP;
    if (!m_hooks->NewJobDialog(this, name, nJobType)) return;
    JobSettingsList settings;
    settings.push_back(NewJobSettings(name.toStdString(), nJobType, DateTimeStamp::FromParts(DefaultServices().Now())));
    FileItemList items;
    // The editor shows the defaults a new job starts with; those that depend on what is chosen in
    // it (the folders, the password) are added once it is closed.
    ExtrasEdit extras;
    extras.editable = true;
    ApplyNewJobDefaults(extras.after, *settings.front());
    m_editing = true;
    bool accepted = false;
    try {
      accepted = m_hooks->EditJob(this, settings, items, m_core->Options(), 0, &extras.after);
    } catch (...) {
      m_editing = false;
      throw;
    }
    m_editing = false;
    if (!accepted || settings.empty()) return;  // the new record goes with `settings`
    SaveOpenedJob(0, std::move(settings), std::move(items), std::move(extras));
    return;
  }
  const uint32_t nJobId = JobIdOfRow(row);
  if (!nJobId || !m_core->FindJob(nJobId)) return;
  m_rememberedRow = row;
  SetStatus(0, QStringLiteral("Loading..."));
  m_editing = true;
  m_core->LoadJobAsync(nJobId, [this, nJobId](bool loaded, JobSettingsList settings, FileItemList items) {
    SetStatus(0, QStringLiteral("Ready"));
    const JobListRecord* entry = m_core->FindJob(nJobId);
    // A settings file that cannot be read has been reported: there is nothing to edit.
    if (!loaded || !entry || m_shutDown) {
      m_editing = false;
      return;
    }
    ExtrasEdit extras;
    std::string problem;
    switch (LoadJobExtras(nJobId, extras.before, problem)) {
      case JobExtrasLoad::Loaded:
      case JobExtrasLoad::Missing:
        extras.editable = true;
        break;
      case JobExtrasLoad::Damaged:
        // Edited from the defaults; the file is written anew only when they are changed.
        extras.editable = extras.damaged = true;
        m_prompter.Tell(this,
                        QString::fromStdString(problem) +
                            QStringLiteral("\nIts options show their defaults; the file is replaced only when you "
                                           "change them and save the job."),
                        Prompter::Icon::Warning);
        break;
      case JobExtrasLoad::Unreadable:
        m_prompter.Tell(this,
                        QString::fromStdString(problem) +
                            QStringLiteral("\nThe job's other settings can be changed; these stay as they are."),
                        Prompter::Icon::Warning);
        break;
    }
    extras.after = extras.before;
    bool accepted = false;
    try {
      accepted = m_hooks->EditJob(this, settings, items, m_core->Options(), entry->nLastPage,
                                  extras.editable ? &extras.after : nullptr);
    } catch (...) {
      accepted = false;
    }
    m_editing = false;
    if (accepted && !m_shutDown)
      Guarded([&] { SaveOpenedJob(nJobId, std::move(settings), std::move(items), std::move(extras)); });
  });
}

void CMainWindow::SaveOpenedJob(uint32_t nJobId, JobSettingsList settings, FileItemList items, ExtrasEdit extras) {
  if (settings.empty()) return;
  SetStatus(0, QStringLiteral("Saving..."));
  const DateTimeStamp nextRun = ComputeNextRun(*settings.front(), DefaultServices().Now());
  const auto refill = [this] {
    FillJobList();
    FillFilePane();
    SetStatus(0, QStringLiteral("Ready"));
  };
  if (nJobId != 0 && settings.front()->nJobId != 0) {
    // The extras follow the records once they are saved (a queued or running job is refused, and
    // so are its extras). Only what the editor changed is written, over the file as it is then, so
    // that a key a run wrote meanwhile (the remembered disk) is kept.
    const bool changed = extras.editable && !(extras.before == extras.after);
    m_core->SaveExistingJobAsync(
        nJobId, std::move(settings), std::move(items), nextRun,
        [this, refill, nJobId, changed, extras = std::move(extras)](SaveJobResult result) {
          if (result == SaveJobResult::Saved && changed) {
            std::string problem;
            if (extras.damaged) {
              SaveJobExtras(m_core->DatabaseLock(), nJobId, extras.after);  // a failure is shown there
            } else if (!UpdateJobExtras(
                           m_core->DatabaseLock(), nJobId,
                           [&](JobExtras& now) { return ApplyExtrasChanges(extras.before, extras.after, now); },
                           problem) &&
                       !problem.empty()) {
              m_prompter.Tell(this, QString::fromStdString(problem), Prompter::Icon::Warning);
            }
          }
          refill();
        });
  } else {
    // The settings beyond the records that a new job starts with (verification, encryption, the
    // right disk) where the editor left them unset, kept once the job has its id.
    ApplyNewJobDefaults(extras.after, *settings.front());
    m_core->SaveNewJobAsync(std::move(settings), std::move(items), nextRun,
                            [this, refill, extras = std::move(extras.after)](JobListRecord* added) {
                              if (added) {
                                m_rememberedRow = 0;
                                SaveJobExtras(m_core->DatabaseLock(), added->nJobId, extras);
                              }
                              refill();
                            });
  }
}

void CMainWindow::DuplicateJob() {
  const int row = CurrentRow();
  if (row < 0) return;
  const uint32_t nJobId = JobIdOfRow(row);
  const JobListRecord* entry = m_core->FindJob(nJobId);
  if (!entry) return;
  const QString name = QString::fromStdString(GetNameAndType(*entry).name);
  if (m_prompter.Ask(this, QStringLiteral("Make a copy of ") + name + QStringLiteral("?"), Prompter::Buttons::YesNo,
                     Prompter::Answer::No, Prompter::Icon::Question) != Prompter::Answer::Yes)
    return;
  m_core->CopyJobAsync(nJobId, [this](JobListRecord*) {
    FillJobList();
    FillFilePane();
  });
}

void CMainWindow::DeleteJobs() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  if (m_prompter.Ask(this, QStringLiteral("Delete the selected Job(s) ?"), Prompter::Buttons::YesNo,
                     Prompter::Answer::No, Prompter::Icon::Question) != Prompter::Answer::Yes)
    return;
  // By id: a refusal's message box lets other events in, which may change the rows.
  std::vector<std::pair<int, uint32_t>> jobs;
  for (int row : rows) jobs.emplace_back(row, JobIdOfRow(row));
  int firstDeleted = -1;
  for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {
    const uint32_t nJobId = job->second;
    if (!nJobId) continue;
    // The entry leaves the list at once, or is kept with the store's refusal shown; the files go
    // on the store thread.
    m_core->DeleteJobAsync(nJobId, {});
    if (m_core->FindJob(nJobId)) continue;
    m_progress.erase(nJobId);
    const int row = RowOf(nJobId);
    if (row >= 0) delete m_jobList->takeTopLevelItem(row);
    firstDeleted = job->first;
  }
  if (firstDeleted >= 0) m_rememberedRow = std::max(0, firstDeleted - 1);
  m_jobList->setFocus();
  m_jobList->clearSelection();
  if (QTreeWidgetItem* item = m_jobList->topLevelItem(std::min(m_rememberedRow, m_jobList->topLevelItemCount() - 1))) {
    QSignalBlocker quiet(m_jobList);
    m_jobList->setCurrentItem(item);
    item->setSelected(true);
  }
  FillFilePane();
}

void CMainWindow::RunJobs() {
  for (int row : SelectedRows()) {
    const uint32_t nJobId = JobIdOfRow(row);
    const JobListRecord* entry = m_core->FindJob(nJobId);
    if (entry && GetRunState(*entry) == RUNSTATE_IDLE) m_core->RunJob(nJobId, row);
  }
}

void CMainWindow::StopJobs() {
  for (int row : SelectedRows()) {
    const uint32_t nJobId = JobIdOfRow(row);
    if (!nJobId) continue;
    m_progress[nJobId].clear();
    m_jobList->topLevelItem(row)->setText(COL_PROGRESS, QString());
    m_jobList->viewport()->repaint();
    m_core->StopJob(nJobId);
  }
  RefreshCommands();
}

void CMainWindow::EditPreferences() {
  OptionsRecord copy;
  {
    std::lock_guard<std::mutex> lock(OptionsLock());
    copy = m_core->Options();
  }
  if (!m_hooks->EditPreferences(this, copy)) return;
  {
    std::lock_guard<std::mutex> lock(OptionsLock());
    OptionsRecord& options = m_core->Options();
    copy.nNextJobId = options.nNextJobId;  // handed out by the store only
    options = copy;
  }
  m_core->SaveOptionsAsync({});
}

void CMainWindow::ShowTipOfTheDay() {
  bool showAtStartup = false;
  {
    std::lock_guard<std::mutex> lock(OptionsLock());
    showAtStartup = (m_core->Options().dwGeneralFlags & GEN_SHOW_TIPS) != 0;
  }
  const bool before = showAtStartup;
  // The dialog's box is the preference itself: what it says is what the next start does.
  if (!m_hooks->ShowTipOfTheDay(this, showAtStartup) || showAtStartup == before) return;
  {
    std::lock_guard<std::mutex> lock(OptionsLock());
    uint32_t& flags = m_core->Options().dwGeneralFlags;
    flags = showAtStartup ? (flags | GEN_SHOW_TIPS) : (flags & ~GEN_SHOW_TIPS);
  }
  m_core->SaveOptionsAsync({});
}

void CMainWindow::ShowAbout() {
  CAboutBox box(m_prompter, this);
  box.exec();
}

void CMainWindow::ShowHelp(const QString& anchor) { OpenManual(m_prompter, this, anchor); }
