// The icon in the desktop's tray that keeps the program reachable while its window is hidden, so
// that schedules fire: a double-click or "Open Ostrana..." shows the window, "Exit" ends the program.
#pragma once

#include <QObject>
#include <functional>

class QWidget;

class CTrayIcon : public QObject {
  Q_OBJECT
 public:
  // `open` shows the window from the tray; `exit` ends the program as the main menu's Exit does.
  CTrayIcon(QWidget& window, std::function<void()> open, std::function<void()> exit);
  ~CTrayIcon() override;

  // False when the desktop has no tray: the window must then never hide itself.
  static bool Available();
  // AddTrayIcon and RemoveTrayIcon; a failure to add is ignored.
  void Add();
  void Remove();

 private:
  QWidget& m_window;
  std::function<void()> m_open;
  std::function<void()> m_exit;
};
