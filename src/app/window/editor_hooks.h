// What the main window hands to the job editor, the preferences sheet and the tip of the day. The
// window supplies the records and stores what comes back; these only edit them in memory.
#pragma once

#include <QString>
#include <cstdint>

#include "store/job_records.h"

class JobExtras;
class QWidget;
class Prompter;

class EditorHooks {
 public:
  virtual ~EditorHooks() = default;

  // The "New Job" dialog over `name` ("New Job %u") and `nJobType` (Backup preselected). True
  // when it ended with OK; the two then hold what the user chose.
  virtual bool NewJobDialog(QWidget* parent, QString& name, int32_t& nJobType) = 0;
  // The job's editor over its settings record (the first of `settings`), its items and the
  // options record: a wizard when the record's nJobId is 0, else the property sheet opened on
  // page `startPage`. `extras`: the job's settings beyond its records, edited with them (null: none
  // to edit). True when it ended with OK or Finish; the records and extras then hold the result.
  virtual bool EditJob(QWidget* parent, JobSettingsList& settings, FileItemList& items, const OptionsRecord& options,
                       int startPage, JobExtras* extras) = 0;
  // The preferences sheet over a copy of the options record, opened on its nLastOptionsPage.
  // True when it ended with OK or Finish.
  virtual bool EditPreferences(QWidget* parent, OptionsRecord& options) = 0;
  // The tip of the day. `showAtStartup` holds the preference "Display helpful tips when the program
  // loads", which the dialog's box shows; true when the dialog was closed with "&Close", and
  // `showAtStartup` then holds the box as the user left it.
  virtual bool ShowTipOfTheDay(QWidget* parent, bool& showAtStartup) = 0;
};

// What this build shows for the parts of the program it does not have yet.
inline constexpr const char NOT_IN_THIS_BUILD_TEXT[] = "This part of Ostrana is not available in this build yet.";

// Tells the user, in one message, that the editor, the preferences or the tips are not here yet;
// nothing is ever accepted.
class CMissingEditorHooks : public EditorHooks {
 public:
  explicit CMissingEditorHooks(Prompter& prompter) : m_prompter(prompter) {}
  bool NewJobDialog(QWidget* parent, QString& name, int32_t& nJobType) override;
  bool EditJob(QWidget* parent, JobSettingsList& settings, FileItemList& items, const OptionsRecord& options,
               int startPage, JobExtras* extras) override;
  bool EditPreferences(QWidget* parent, OptionsRecord& options) override;
  bool ShowTipOfTheDay(QWidget* parent, bool& showAtStartup) override;

 private:
  void Tell(QWidget* parent);
  Prompter& m_prompter;
};
