// Where the main window stands between runs ("Screen" in the program's QSettings), and the rules
// that keep it hidden in the tray.
#pragma once

class QWidget;

// Puts the window at its saved normal rectangle, or at 0, 0, 600 x 550 when none is saved; a saved
// rectangle that lies off every current screen is moved onto the primary one.
void RestoreWindowPosition(QWidget& window);
// Saves the window's normal (restored) rectangle, also when it is minimised or hidden.
void SaveWindowPosition(const QWidget& window);
