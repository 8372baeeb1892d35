#include "platform/zip/internal/zip_entry_name.h"

// On POSIX the program's paths already use "/", the separator the format stores.
std::string StoredEntryName(std::string_view programName) { return std::string(programName); }
