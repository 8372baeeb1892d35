// The backup index (".oix"): one header line that describes a compressed backup, then one line per
// file added, "source path|location", where the location is the entry name (Single File Compress)
// or the file's own archive relative to the backup folder (Multiple File Compression).
//
// Paths on this platform may hold "|", CR and LF, which would break the line and field structure.
// In index lines the four bytes "%", "|", CR and LF of a path are written as "%25", "%7C", "%0D" and
// "%0A"; every other byte is written as it is, so an index of ordinary paths reads exactly as the
// backup has always written it. A restore item's path text is such a line too (restore-as "|"
// stored-as), so the same parse and encoding serve it.
//
// The functions here are pure text; CBackupIndexWriter (backup_index_writer.h) writes the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/date_time_stamp.h"

// The header line, without its line end: "%d|%u|%u|%s|%u" of 1, nJobId, nMode, the backup time as
// "%m/%d/%Y %I:%M %p" (empty for a stamp that is no date), dwOptions.
std::string FormatIndexHeader(uint32_t nJobId, int32_t nMode, const DateTimeStamp& backupTime,
                              uint32_t dwOptions);

struct IndexHeader {
  uint32_t nJobId = 0;
  uint32_t nMode = 0;       // 1 Single File Compress, 2 Multiple File Compression
  std::string backupTime;   // as written, "%m/%d/%Y %I:%M %p"
  uint32_t dwOptions = 0;   // JOBOPT_* of the backup; JOBOPT_PASSWORD marks a protected backup
};

// Reads a header line (a trailing CR is ignored). Fields are taken by position; fields 2, 3 and 5
// are read as the decimal number their leading digits make; field 1 is not looked at and fields
// after the fifth are ignored. Returns false with a readable reason in `error` when the line has
// fewer than five fields or field 2, 3 or 5 does not begin with a digit or does not fit 32 bits.
bool ParseIndexHeader(std::string_view line, IndexHeader& out, std::string& error);

// One file line, without its line end: the encoded source path, "|", the encoded location.
std::string FormatIndexLine(std::string_view sourcePath, std::string_view location);

struct IndexLine {
  std::string path;      // the source path (for a restore item: restore-as), decoded
  std::string location;  // entry name or relative archive path (for a restore item: stored-as), decoded
};

// Splits a file line (or a restore item's text) at the first "|" found from its second character
// on, and decodes both parts. A trailing CR is ignored. Returns false with a readable reason in
// `error` for an empty line, a line without that "|", or an empty location.
bool ParseIndexLine(std::string_view line, IndexLine& out, std::string& error);

// "%" -> "%25", "|" -> "%7C", CR -> "%0D", LF -> "%0A"; all other bytes unchanged.
std::string EncodeIndexPath(std::string_view path);
// The reverse; the hex digits may be of either case. A "%" that does not begin one of the four
// codes is kept as it is, so that text written without the encoding reads back unchanged.
std::string DecodeIndexPath(std::string_view text);

// The lines of an index file's content: split at LF, one trailing CR removed from each line (files
// written with CR LF read the same), no empty line made from a final LF.
std::vector<std::string> SplitIndexLines(std::string_view content);
