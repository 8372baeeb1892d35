#include "platform/process/program_launcher.h"

// The editing pages ask this whether their path fields may complete file and folder names. The
// shell version it stands for has no meaning here: completion is always available, so both flags
// are set.
unsigned GetShellVersionFlags() { return SHELL_COMPLETES_FILES | SHELL_COMPLETES_FOLDERS; }
