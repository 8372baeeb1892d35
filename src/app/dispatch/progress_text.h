// The text of a job's Progress cell for a status value (NOTICE_STATUS).
#pragma once

#include <cstdint>
#include <string>

// 1..100: "%d % " (the number, a blank, a percent sign and a blank); STATUS_PENDING "Pending",
// STATUS_SUCCESS "Success", STATUS_STOPPED "Stopped", STATUS_ABORTED "Aborted"; every other value
// (0, STATUS_FAILED, STATUS_NOFILES) an empty cell.
std::string ProgressCellText(intptr_t status);
