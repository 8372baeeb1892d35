/*
 * Answers every request for an editor dialog with the same message box and false, leaving the
 * caller's arguments untouched, so that the caller goes on as after a cancelled dialog.
 */
#include "app/window/editor_hooks.h"

#include "app/ui/prompter.h"

void CMissingEditorHooks::Tell(QWidget* parent) {
  m_prompter.Tell(parent, QString::fromLatin1(NOT_IN_THIS_BUILD_TEXT), Prompter::Icon::Information);
}

bool CMissingEditorHooks::NewJobDialog(QWidget* parent, QString&, int32_t&) {
  Tell(parent);
  return false;
}

bool CMissingEditorHooks::EditJob(QWidget* parent, JobSettingsList&, FileItemList&, const OptionsRecord&, int,
                                  JobExtras*) {
  Tell(parent);
  return false;
}

bool CMissingEditorHooks::EditPreferences(QWidget* parent, OptionsRecord&) {
  Tell(parent);
  return false;
}

bool CMissingEditorHooks::ShowTipOfTheDay(QWidget* parent, bool&) {
  Tell(parent);
  return false;
}
