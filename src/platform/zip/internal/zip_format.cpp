/*
 * Packs local calendar time into the two 16-bit DOS fields and back.
 */
#include "platform/zip/internal/zip_format.h"

namespace zipformat {

DosDateTime ToDosDateTime(time_t t) {
  struct tm local {};
  if (!localtime_r(&t, &local) || local.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};
  if (local.tm_year > 207) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  DosDateTime dos;
  dos.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  // 15 March 2024 gives (44 << 9) | (3 << 5) | 15 = 22639.
  dos.date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return dos;
}

time_t FromDosDateTime(DosDateTime dos) {
  struct tm local {};
  local.tm_year = ((dos.date >> 9) & 0x7F) + 80;
  local.tm_mon = ((dos.date >> 5) & 0x0F) - 1;
  local.tm_mday = dos.date & 0x1F;
  local.tm_hour = (dos.time >> 11) & 0x1F;
  local.tm_min = (dos.time >> 5) & 0x3F;
  local.tm_sec = (dos.time & 0x1F) * 2;
  // Lets mktime decide whether daylight saving applied; it also brings out-of-range fields, such
  // as month 0, into range.
  local.tm_isdst = -1;
  return mktime(&local);
}

}  // namespace zipformat
