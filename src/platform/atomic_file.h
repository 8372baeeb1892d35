// Whole-file writes that a crash or a concurrent reader never sees half done: the bytes go to a
// temporary file in the same folder, are flushed to disk, and the temporary file is renamed over
// the old one (then the folder is flushed too). A reader sees either the old file or the new one.
#pragma once

#include <string>
#include <string_view>

// The step at which a whole-file write failed.
enum class AtomicWriteStep {
  None,     // no failure
  Create,   // the temporary file could not be made (folder missing, no access, ...)
  Write,    // writing, flushing or closing the temporary file failed (disk full, I/O error, ...)
  Replace,  // the temporary file could not take the place of the target
};

// Replaces the content of `path` with `bytes` atomically. A file that is replaced keeps its
// permission bits; a new file gets 0666 less the umask. Returns false and sets `err` (an errno
// value) on failure, and `failedStep` says where; the old file is then untouched and no temporary
// file is left behind.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, int& err,
                         AtomicWriteStep& failedStep);
bool WriteFileAtomically(const std::string& path, std::string_view bytes, int& err);

// Like WriteFileAtomically, but never replaces an existing file: fails with EEXIST (step Replace)
// when `path` exists, also when it appears while the bytes are being written.
bool WriteNewFileAtomically(const std::string& path, std::string_view bytes, int& err,
                            AtomicWriteStep& failedStep);
