/*
 * Counts results in the run's outcome and sends their lines to log and pane through virtual calls.
 */
#include "engine/run/run_reporter.h"

void RunReporter::LogAndShow(const std::string& text) {
  AppendLog(text);
  ShowLogText(text);
}

void RunReporter::ReportItem(const std::string& line, bool processed) {
  if (processed) Outcome().Processed();
  else Outcome().Failed();
  AppendDetail(line);
  ShowLogText(line);
}

void RunReporter::Failed(const std::string& line, Failure failure) {
  LogAndShow(line);
  // Either branch adds one error, but only Failed() sets OUTCOME_ERRORS here.
  if (failure == Failure::PostedOutcomeLater) Outcome().FailedDeferred();
  else Outcome().Failed();
  if (failure != Failure::Noted) PostStatus(STATUS_FAILED);
}
