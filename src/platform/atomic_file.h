// Whole-file writes that a crash or a kill can never leave half-done.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"

// Writes `bytes` to a temporary file in the folder of `path`, syncs it, renames it over `path`
// and syncs the folder. A reader sees the old file or the new one, whole. An existing file's
// permission bits are kept. On failure `path` is untouched, the temporary file is removed and
// `err` holds the errno.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, int& err,
                         FileSystem& fs = CurrentFileSystem());

// Reads the whole of a regular file into `bytes`.
bool ReadWholeFile(const std::string& path, std::string& bytes, int& err, FileSystem& fs = CurrentFileSystem());
