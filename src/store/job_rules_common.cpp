/*
 * Gives the rules their common form: a rule returns a problem, with an empty text when nothing is
 * wrong, and AddProblem turns that into a list entry and a bool. The length check takes its limit
 * and caption from two switches over the field, so a new text field needs a case in both.
 */
#include "store/job_rules_common.h"

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // For "  ab " first is 2 and the last non-blank is at 3, so 3 - 2 + 1 = 2 bytes are kept.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

size_t JobFieldMaxBytes(JobField field) {
  switch (field) {
    case JobField::Name: return JOB_NAME_MAX_BYTES;
    case JobField::Destination:
    case JobField::IndexFile:
    case JobField::FirstFolder:
    case JobField::SecondFolder: return JOB_FOLDER_MAX_BYTES;
    case JobField::FileTitle: return JOB_TITLE_MAX_BYTES;
    case JobField::ProgramBefore:
    case JobField::ProgramAfter: return JOB_PROGRAM_MAX_BYTES;
    case JobField::Password: return JOB_PASSWORD_MAX_BYTES;
    default: return 0;
  }
}

const char* JobFieldCaption(JobField field) {
  switch (field) {
    case JobField::Name: return "The Job Name";
    case JobField::Destination: return "The Folder Location";
    case JobField::IndexFile: return "The Index File Location";
    case JobField::FirstFolder: return "The First Folder Location";
    case JobField::SecondFolder: return "The Second Folder Location";
    case JobField::FileTitle: return "The File Title";
    case JobField::ProgramBefore: return "The program to run before the job";
    case JobField::ProgramAfter: return "The program to run after the job";
    case JobField::Password: return "The password";
    default: return "The value";
  }
}

JobRuleProblem CheckFieldLength(JobField field, std::string_view text) {
  const size_t limit = JobFieldMaxBytes(field);
  // A limit of 0 lets any length pass. A program field of 260 bytes without a terminator is
  // refused: it reads as 260 bytes against a limit of 259.
  if (limit == 0 || text.size() <= limit) return {};
  return {field, std::string(JobFieldCaption(field)) + " is too long: at most " + std::to_string(limit) +
                     " bytes (UTF-8), not " + std::to_string(text.size())};
}

bool CheckJobFieldText(JobField field, std::string_view text, JobRuleProblems& problems) {
  return AddProblem(problems, CheckFieldLength(field, text));
}

// The result is about this problem alone, not about entries already in the list.
bool AddProblem(JobRuleProblems& problems, JobRuleProblem problem) {
  if (!problem.Refused()) return true;
  problems.push_back(std::move(problem));
  return false;
}
