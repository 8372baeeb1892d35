#include "app/window/main_window.h"

CMainWindow::CMainWindow(QWidget* parent) : QMainWindow(parent) { setWindowTitle(QStringLiteral("Ostrana")); }
