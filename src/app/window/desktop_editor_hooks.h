// The editor, the preferences sheet and the tip of the day as this program has them: the dialogs of
// the editor and prefs folders over the records the main window hands them.
#pragma once

#include "app/window/editor_hooks.h"

class CDesktopEditorHooks : public EditorHooks {
 public:
  explicit CDesktopEditorHooks(Prompter& prompter) : m_prompter(prompter) {}
  bool NewJobDialog(QWidget* parent, QString& name, int32_t& nJobType) override;
  bool EditJob(QWidget* parent, JobSettingsList& settings, FileItemList& items, const OptionsRecord& options,
               int startPage, JobExtras* extras) override;
  bool EditPreferences(QWidget* parent, OptionsRecord& options) override;
  bool ShowTipOfTheDay(QWidget* parent, bool& showAtStartup) override;

 private:
  void Help(QWidget* parent, int context);
  Prompter& m_prompter;
};
