// The rules of the job editor's Run Task page, without a window: the programs before and after a
// job are command lines that the run splits by shell quoting rules (without a shell), and each is
// kept in a 260-byte field of the settings record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/job_records.h"

// The bytes a program field (szProgramBefore, szProgramAfter) keeps.
constexpr size_t kProgramFieldBytes = sizeof(JobSettingsRecord::szProgramBefore) - 1;

// A picked program's path as a command line that runs exactly that file: unchanged when the
// splitter would take it as one word as it is, else in single quotes (a quote inside written as
// '\''), so that a name with blanks or quotes is not split into a program and arguments.
std::string QuoteProgramPath(std::string_view path);

// Which program line a problem is about.
enum class ActionField { None, Before, After };

struct ActionProblem {
  std::string text;  // empty when nothing is wrong
  ActionField field = ActionField::None;
  bool Refused() const { return !text.empty(); }
};

// Both command lines must fit their fields; a longer one is refused with a message naming the limit.
ActionProblem CheckProgramLines(std::string_view before, std::string_view after);
