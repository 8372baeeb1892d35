#include "app/tray/tray_icon.h"

#include <QSystemTrayIcon>

CTrayIcon::CTrayIcon(QWidget& window, std::function<void()> open, std::function<void()> exit)
    : m_window(window), m_open(std::move(open)), m_exit(std::move(exit)) {}

CTrayIcon::~CTrayIcon() = default;

bool CTrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void CTrayIcon::Add() {}

void CTrayIcon::Remove() {}
