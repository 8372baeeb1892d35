#include "app/tray/window_state.h"

#include <QWidget>

void RestoreWindowPosition(QWidget& window) { window.setGeometry(0, 0, 600, 550); }

void SaveWindowPosition(const QWidget&) {}
