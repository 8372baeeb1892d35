// The rules of the Run Task page: the programs before and after a job are command lines that the
// run splits by shell quoting rules (without a shell), each kept in a 260-byte field of the
// settings record; the action flags.
#pragma once

#include <string>
#include <string_view>

#include "store/job_records.h"
#include "store/job_rules_common.h"

// A picked program's path as a command line that runs exactly that file: unchanged when the
// splitter would take it as one word as it is, else in single quotes (a quote inside written as
// '\''), so that a name with blanks or quotes is not split into a program and arguments. A line
// given as a command line (typed, or on ostrana-cli's command line) is kept as it is.
std::string QuoteProgramPath(std::string_view path);

// Both command lines must fit their fields; the first one too long is refused (ProgramBefore or
// ProgramAfter). Nothing else about them is refused: an empty line is allowed.
JobRuleProblem CheckProgramLines(std::string_view before, std::string_view after);

// The action flags (dwActions) hold only the known ACT_* bits.
JobRuleProblem CheckActionFlags(uint32_t dwActions);
