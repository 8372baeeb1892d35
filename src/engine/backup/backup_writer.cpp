/*
 * Turns a job's encryption and compression settings into the values the archive code takes.
 */
#include "engine/backup/backup_writer.h"

std::string AesPasswordOf(const BackupWriterSettings& settings) {
  return settings.nEncryption == ZIP_ENCRYPTION_AES256 ? settings.strPassword : std::string();
}

int CompressionLevelFor(int32_t nCompressionLevel) {
  static constexpr int kLevels[] = {9, -1, 1, 0};
  // Out of range gives -1, as 1 does.
  if (nCompressionLevel < 0 || nCompressionLevel > 3) return -1;
  return kLevels[nCompressionLevel];
}
