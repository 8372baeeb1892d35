// The desktop program's life: the checks before anything is shown, the start-up of the main
// window, its event loop and the orderly shut-down. main() only calls RunDesktopProgram.
#pragma once

#include <QStringList>
#include <functional>
#include <string>

class CMainWindow;

// The line printed when there is no display to show the program on.
inline constexpr const char NO_DISPLAY_TEXT[] =
    "ostrana: no desktop display was found (neither DISPLAY nor WAYLAND_DISPLAY is set). "
    "On a machine without a desktop, run the jobs with ostrana-cli.";

// True when a window can be shown: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set (not
// empty), or the command line names a platform ("-platform NAME"). `environment` reads a variable.
bool HasDisplay(int argc, char** argv, const std::function<std::string(const char*)>& environment);

// "/tray" anywhere in the command line (a plain, case-sensitive substring test over the arguments
// joined by blanks, so also inside another argument).
bool CommandLineWantsTray(const QStringList& arguments);

// The program: returns the process's exit status.
int RunDesktopProgram(int argc, char** argv);
