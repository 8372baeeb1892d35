/*
 * Runs each dialog modally on data the caller passes by reference and returns whether the user
 * accepted. The new job's name and type and the tip's check box are copied back only after
 * acceptance; the job sheet and the preferences sheet are given the records themselves. Help
 * requests from the job dialogs return through Help.
 */
#include "app/window/desktop_editor_hooks.h"

#include "app/window/help_links.h"
#include "editor/job_sheet.h"
#include "editor/new_job_dialog.h"
#include "prefs/dialogs/option_sheet.h"
#include "prefs/dialogs/tip_dialog.h"

void CDesktopEditorHooks::Help(QWidget* parent, int context) {
  // Context 131174 gives the anchor "context-131174", the form HELP_CONTENT_ANCHOR has.
  OpenManual(m_prompter, parent, QStringLiteral("context-%1").arg(context));
}

bool CDesktopEditorHooks::NewJobDialog(QWidget* parent, QString& name, int32_t& nJobType) {
  CNewJobDlg dialog(name, nJobType, [this, parent](int context) { Help(parent, context); }, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  name = dialog.Name();
  nJobType = dialog.JobType();
  return true;
}

bool CDesktopEditorHooks::EditJob(QWidget* parent, JobSettingsList& settings, FileItemList& items,
                                  const OptionsRecord& options, int startPage, JobExtras* extras) {
  // front() of an empty list is undefined, so a job without a settings record counts as not
  // accepted.
  if (settings.empty()) return false;
  JobEditing editing{*settings.front(), items, options, m_prompter,
                     [this, parent](int context) { Help(parent, context); }, extras};
  CJobSheet sheet(editing, startPage, parent);
  return sheet.exec() == QDialog::Accepted;
}

bool CDesktopEditorHooks::EditPreferences(QWidget* parent, OptionsRecord& options) {
  COptionSheet sheet(m_prompter, options, DefaultOptionSheetSettings(), parent);
  return sheet.exec() == QDialog::Accepted;
}

bool CDesktopEditorHooks::ShowTipOfTheDay(QWidget* parent, bool& showAtStartup) {
  CTipOfTheDayDlg dialog(m_prompter, DefaultTipsPath(), DefaultTipProfilePath(), parent);
  dialog.ShowBoxAs(showAtStartup);
  dialog.exec();
  // Any other way of leaving the dialog keeps the caller's showAtStartup unchanged.
  if (!dialog.ClosedWithClose()) return false;
  showAtStartup = dialog.ShowAtStartup();
  return true;
}
