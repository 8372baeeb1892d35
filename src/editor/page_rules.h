// The editor's pages check what was typed with the job rules that the command-line runner applies
// too (store/job_rules.h), so that the two never disagree: a page builds the record as it would
// store it and asks the rules about its own fields.
#pragma once

#include <QString>
#include <initializer_list>

#include "store/job_records.h"
#include "store/job_rules.h"

// The first broken rule about one of `fields` for `candidate`, as the user is told; empty when
// none is broken.
QString FirstProblem(const JobSettingsRecord& candidate, const FileItemList& items, std::initializer_list<JobField> fields);
// "<what> is too long: at most N bytes (UTF-8), not M" when `text` does not fit `field`; else empty.
QString TooLong(JobField field, const QString& what, const QString& text);
