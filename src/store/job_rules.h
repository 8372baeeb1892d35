// The rules a job's settings and items must meet before they are stored: the limits of the record
// fields and the checks the job editor's pages make when they are left. Each rule is stated once,
// in the part of its subject, and both the editor's pages and ostrana-cli call it, so that a job
// one of them accepts the other accepts too:
//   job_rules_common.h    the fields, the limits of the text fields, the texts, the length refusal
//   job_rules_settings.h  the name, the backup's title and protection, the password
//   job_rules_items.h     the item list (File List page)
//   job_rules_location.h  destination, index file, the two folders (Location page)
//   job_rules_schedule.h  the schedule's values (Schedule page)
//   job_rules_action.h    the programs before and after, the action flags (Run Task page)
// Nothing here knows of widgets or options; only the item and folder rules that say so look at
// the file system.
#pragma once

#include "store/job_records.h"
#include "store/job_rules_action.h"
#include "store/job_rules_common.h"
#include "store/job_rules_items.h"
#include "store/job_rules_location.h"
#include "store/job_rules_schedule.h"
#include "store/job_rules_settings.h"

struct JobRuleContext {
  // False while a password-protected job's password is not at hand (a job made from an export,
  // which carries none): the missing password is then not refused.
  bool passwordKnown = true;
};

// Every rule for a whole job, in the order of the editor's pages: the name, the items, the location,
// the settings of the job's type, the schedule and the actions. Adds one problem per broken rule
// (at most one per page check, as the page shows the first); true when there is none. Texts are
// taken from the record's fields, which hold at most their usable length (check texts with
// CheckJobFieldText before they are put there). Reads no file.
bool CheckJob(const JobSettingsRecord& settings, const FileItemList& items, JobRuleProblems& problems,
              const JobRuleContext& context = {});

// The folders a job names that exist on this machine must be folders: the destination of a
// backup and the two folders of a synchronize (CheckLocationIsFolder). Adds a problem per path
// that names a file.
bool CheckJobFolders(const JobSettingsRecord& settings, JobRuleProblems& problems, FileSystem& fs = SystemFileSystem());
