#include "store/job_rules_action.h"

namespace {

// The bytes that the command-line splitter treats specially: word breaks, quotes, the escape, and
// "#", which begins a comment at the start of a word.
bool NeedsQuoting(std::string_view path) {
  if (path.empty()) return true;
  return path.find_first_of(std::string_view(" \t\n\r\v\f'\"\\#", 11)) != std::string_view::npos;
}

}  // namespace

std::string QuoteProgramPath(std::string_view path) {
  if (!NeedsQuoting(path)) return std::string(path);
  std::string quoted = "'";
  for (char c : path) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += '\'';
  return quoted;
}

JobRuleProblem CheckProgramLines(std::string_view before, std::string_view after) {
  JobRuleProblem problem = CheckFieldLength(JobField::ProgramBefore, before);
  if (problem.Refused()) return problem;
  return CheckFieldLength(JobField::ProgramAfter, after);
}

JobRuleProblem CheckActionFlags(uint32_t dwActions) {
  constexpr uint32_t known = ACT_RUN_BEFORE | ACT_WAIT_BEFORE | ACT_RUN_AFTER | ACT_WAIT_AFTER | ACT_EMAIL |
                             ACT_EMAIL_ALWAYS | ACT_EMAIL_ON_ERROR;
  if (dwActions & ~known) return {JobField::Actions, "holds unknown flags"};
  return {};
}
