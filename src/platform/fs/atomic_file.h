// Whole-file writes that a crash or a kill can never leave half-done.
#pragma once

#include <string>
#include <string_view>

#include "platform/fs/file_system.h"

// Writes `bytes` to a temporary file in the folder of `path`, syncs it, renames it over `path`
// and syncs the folder. A reader sees the old file or the new one, whole. An existing file's
// permission bits are kept. On failure `path` is untouched, the temporary file is removed and
// `err` holds the errno.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, int& err,
                         FileSystem& fs = SystemFileSystem());

// The step at which WriteFileAtomically failed, for callers that tell "cannot open" apart from a
// write error.
enum class AtomicWriteStep {
  None,     // no failure
  Create,   // the temporary file could not be made (folder missing, no access, ...)
  Write,    // writing, syncing or closing the temporary file failed (disk full, I/O error, ...)
  Replace,  // the temporary file could not take the place of `path`
};
bool WriteFileAtomically(const std::string& path, std::string_view bytes, int& err, AtomicWriteStep& failedStep,
                         FileSystem& fs = SystemFileSystem());

// Like WriteFileAtomically, but never replaces anything at `path`: fails with EEXIST (step
// Replace) when it exists, also when it appears while the bytes are being written (the file is
// put in place with link(), which does not replace). A new file gets 0666 less the umask.
bool WriteNewFileAtomically(const std::string& path, std::string_view bytes, int& err, AtomicWriteStep& failedStep);

// Reads the whole of a regular file into `bytes`.
bool ReadWholeFile(const std::string& path, std::string& bytes, int& err, FileSystem& fs = SystemFileSystem());
