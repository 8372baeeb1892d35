#include "store/editor_rules_action.h"

namespace {

// The bytes that the command-line splitter treats specially: word breaks, quotes, the escape, and
// "#", which begins a comment at the start of a word.
bool NeedsQuoting(std::string_view path) {
  if (path.empty()) return true;
  return path.find_first_of(std::string_view(" \t\n\r\v\f'\"\\#", 11)) != std::string_view::npos;
}

std::string TooLong(const char* which) {
  return std::string("The program to run ") + which + " the job is too long: at most " +
         std::to_string(kProgramFieldBytes) + " bytes can be kept";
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

ActionProblem CheckProgramLines(std::string_view before, std::string_view after) {
  if (before.size() > kProgramFieldBytes) return {TooLong("before"), ActionField::Before};
  if (after.size() > kProgramFieldBytes) return {TooLong("after"), ActionField::After};
  return {};
}
