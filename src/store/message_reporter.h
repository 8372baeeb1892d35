// How the store tells the user about a failure it cannot hand back as a value (a database file
// that cannot be opened, a password that cannot be kept): through the reporter of the default
// services (platform/services/platform_services.h), since its free functions are handed none. The
// GUI shows each message in a message box with an OK button; the command-line runner and, by
// default, the whole process print it on standard error. Tests put in place a reporter that
// records the texts (ScopedDefaultServices).
#pragma once

#include <string>

#include "platform/services/message_reporter.h"

// DefaultServices().Reporter().ShowMessage(text).
void ShowMessage(const std::string& text);
