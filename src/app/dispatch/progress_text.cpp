/*
 * Turns a job status into its display text: 42 becomes "42 % ", while a value without a text gives
 * an empty string.
 */
#include "app/dispatch/progress_text.h"

#include "engine/run/job_notice.h"

std::string ProgressCellText(intptr_t status) {
  if (status >= 1 && status <= 100) return std::to_string(status) + " % ";
  switch (status) {
    case STATUS_PENDING: return "Pending";
    case STATUS_SUCCESS: return "Success";
    case STATUS_STOPPED: return "Stopped";
    case STATUS_ABORTED: return "Aborted";
    default: return "";
  }
}
