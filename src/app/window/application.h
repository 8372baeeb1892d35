// The desktop program's life: the checks before anything is shown, the start-up of the main
// window, its event loop and the orderly shut-down. main() only calls RunDesktopProgram.
#pragma once

#include <QApplication>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "app/ui/prompter.h"

// The line printed when there is no display to show the program on.
inline constexpr const char NO_DISPLAY_TEXT[] =
    "ostrana: no desktop display was found (neither DISPLAY nor WAYLAND_DISPLAY is set). "
    "On a machine without a desktop, run the jobs with ostrana-cli.";

// True when a window can be shown: DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set (not
// empty), or the command line names a platform ("-platform NAME"). `environment` reads a variable.
bool HasDisplay(int argc, char** argv, const std::function<std::string(const char*)>& environment);

// The program: without a display NO_DISPLAY_TEXT on standard error and 1; else the life of a
// CDesktopApplication. Returns the process's exit status.
int RunDesktopProgram(int argc, char** argv);

// The program once a display is there, in the order of its start-up: the program folder, the
// single-instance guard and database checks (a refusal is shown in a message box and printed on
// standard error, and ends the program with 1), the main window's initialisation, the event
// loop, then the shut-down.
class CDesktopApplication {
 public:
  // `startHidden`: the command line asked for the tray (read before QApplication took its arguments).
  CDesktopApplication(int& argc, char** argv, bool startHidden);
  ~CDesktopApplication();
  CDesktopApplication(const CDesktopApplication&) = delete;
  CDesktopApplication& operator=(const CDesktopApplication&) = delete;
  int Exec();

 private:
  int Refuse(const QString& text);

  QApplication m_app;
  bool m_startHidden = false;
  std::unique_ptr<Prompter> m_prompter;
};
