#include "app/tray/tray_icon.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>

#include "app/ui/icons.h"

CTrayIcon::CTrayIcon(QWidget& window, std::function<void()> open, std::function<void()> exit)
    : m_window(window), m_open(std::move(open)), m_exit(std::move(exit)), m_menu(std::make_unique<QMenu>()) {
  QAction* openAction = m_menu->addAction(QStringLiteral("Open Ostrana..."));
  m_menu->setDefaultAction(openAction);  // drawn bold by the style
  m_menu->addSeparator();
  QAction* exitAction = m_menu->addAction(QStringLiteral("Exit"));
  // Queued: the menu has closed before the window opens or the program winds down.
  connect(openAction, &QAction::triggered, this, &CTrayIcon::Open, Qt::QueuedConnection);
  connect(exitAction, &QAction::triggered, this, &CTrayIcon::Exit, Qt::QueuedConnection);

  m_icon = new QSystemTrayIcon(ProgramIcon(QStringLiteral("ostrana")), this);
  m_icon->setToolTip(QStringLiteral("Ostrana"));
  m_icon->setContextMenu(m_menu.get());
  connect(m_icon, &QSystemTrayIcon::activated, this, &CTrayIcon::Activated);
}

CTrayIcon::~CTrayIcon() {
  Remove();
  // The icon refers to the menu: let it go first.
  delete m_icon;
  m_icon = nullptr;
}

bool CTrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void CTrayIcon::Add() {
  m_added = true;
  // On X11 a visible icon is docked by Qt as soon as a tray manager exists, also one that starts
  // or restarts later; elsewhere an icon can only be shown while a tray is there now.
  if (Available() || QGuiApplication::platformName() == QLatin1String("xcb")) m_icon->show();
}

void CTrayIcon::Remove() {
  m_added = false;
  if (m_icon) m_icon->hide();
}

void CTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick) Open();
}

void CTrayIcon::Open() {
  if (m_open) m_open();
}

void CTrayIcon::Exit() {
  if (m_exit) m_exit();
}
