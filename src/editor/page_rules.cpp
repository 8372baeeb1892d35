/*
 * Runs the shared job rules for the editor's pages and turns the outcome into one message, with an
 * empty string meaning no problem.
 */
#include "editor/page_rules.h"

#include <algorithm>

// Problems are searched in the order CheckJob reports them, so the order of `fields` does not
// matter.
QString FirstProblem(const JobSettingsRecord& candidate, const FileItemList& items, std::initializer_list<JobField> fields) {
  JobRuleProblems problems;
  CheckJob(candidate, items, problems);
  for (const JobRuleProblem& problem : problems)
    if (std::find(fields.begin(), fields.end(), problem.field) != fields.end()) {
      QString text = QString::fromStdString(problem.rule);
      if (!text.isEmpty()) text[0] = text[0].toUpper();  // a message box's sentence
      return text;
    }
  return {};
}

QString TooLong(JobField field, const QString& what, const QString& text) {
  JobRuleProblems problems;
  if (CheckJobFieldText(field, text.toStdString(), problems)) return {};
  return what + QStringLiteral(" is too long: ") + QString::fromStdString(problems.front().rule);
}
