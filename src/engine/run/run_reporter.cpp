/*
 * Turns each report into log text, outcome counts and status posts, using the virtual calls.
 */
#include "engine/run/run_reporter.h"

#include <algorithm>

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
  if (failure == Failure::PostedOutcomeLater) Outcome().FailedDeferred();
  else Outcome().Failed();
  // Comes last, when the line is logged and the error counted.
  if (failure != Failure::Noted) PostStatus(STATUS_FAILED);
}

void RunReporter::PostProgress(size_t i, size_t n, JobProgressCounts) {
  // Zero items count as complete, which also avoids dividing by zero; i = 1, n = 3 gives 66.
  PostStatus(n == 0 ? 100 : static_cast<intptr_t>(std::min<size_t>((i + 1) * 100 / n, 100)));
}
