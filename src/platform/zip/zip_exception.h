// The one exception type of the ZIP archive component. It is raised for what the operations do not
// report through their results: a missing or damaged archive, a wrong or missing password, damaged
// entry data (a CRC mismatch included), and errors of the disk while writing. The message is ready
// for a log line and never holds a password.
#pragma once

#include <stdexcept>
#include <string>

class CZipException : public std::runtime_error {
 public:
  enum Cause {
    ZIP_BAD_ARCHIVE,     // missing, unreadable or damaged archive
    ZIP_BAD_PASSWORD,    // wrong or missing password for an encrypted entry
    ZIP_BAD_DATA,        // entry data that does not decompress or does not match its CRC
    ZIP_DISK_ERROR,      // the system refused a read or write (full disk, I/O error, no access)
    ZIP_WRONG_USE,       // an operation called in a state that does not allow it
  };

  CZipException(Cause cause, const std::string& message, int systemError = 0)
      : std::runtime_error(message), m_cause(cause), m_systemError(systemError) {}

  Cause GetCause() const { return m_cause; }
  // The errno value behind a ZIP_DISK_ERROR (0 otherwise).
  int GetSystemError() const { return m_systemError; }

 private:
  Cause m_cause;
  int m_systemError;
};
