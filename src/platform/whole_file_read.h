// Reads a whole file into memory in one pass with large reads.
#pragma once

#include <string>

// The outcome of ReadWholeFile.
enum class WholeFileRead {
  Ok,
  OpenFailed,  // the file could not be opened (missing, no access, folder missing)
  ReadFailed,  // opened, but a read failed (I/O error, a folder, ...)
};

// Reads all of `path` into `bytes`. On failure `err` holds the errno value and `bytes` is empty.
WholeFileRead ReadWholeFile(const std::string& path, std::string& bytes, int& err);
