/*
 * Passes the text to whichever reporter the default services hold at that moment.
 */
#include "store/message_reporter.h"

#include "platform/services/platform_services.h"

void ShowMessage(const std::string& text) { DefaultServices().Reporter().ShowMessage(text); }
