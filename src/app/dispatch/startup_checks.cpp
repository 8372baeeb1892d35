#include "app/dispatch/startup_checks.h"

#include "platform/file_utilities.h"
#include "store/record_file.h"

bool DatabaseFilePresent() { return IsFile(OptionsFilePath()); }
