#include "store/job_records.h"

std::string_view CutOnCharBoundary(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Step back over continuation bytes (10xxxxxx) so the cut falls before a lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view JobTypeText(int32_t nJobType) {
  switch (nJobType) {
    case JOB_BACKUP: return "Backup";
    case JOB_RESTORE: return "Restore";
    case JOB_SYNCHRONIZE: return "Synchronize";
    default: return "";
  }
}
