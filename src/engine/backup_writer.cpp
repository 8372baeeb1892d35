/*
 * Turns a compression setting into a level (0 gives 9, out of range gives -1) and strips line
 * breaks from error text.
 */
#include "engine/backup_writer.h"

int CompressionLevelFor(int32_t nCompressionLevel) {
  static constexpr int kLevels[] = {9, -1, 1, 0};
  if (nCompressionLevel < 0 || nCompressionLevel > 3) return -1;
  return kLevels[nCompressionLevel];
}

std::string FailureReason(const std::string& systemText) {
  std::string text;
  text.reserve(systemText.size());
  for (char c : systemText) {
    if (c != '\r' && c != '\n') text += c;
  }
  return text;
}
