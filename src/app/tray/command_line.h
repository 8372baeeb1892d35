// Whether the program was started to stay in the tray (the log-on start adds "/tray").
#pragma once

// True when "/tray" (case-sensitive, a plain substring, also inside another argument) occurs in
// the arguments argv[1] .. argv[argc - 1] joined by blanks. The program's own path (argv[0]) is
// not looked at: on this system a folder named "tray" on the way to the executable would match.
// Call it with main's own argc and argv, before QApplication takes out the arguments it knows.
bool CommandLineAsksForTray(int argc, char** argv);
