// The icon in the desktop's tray that keeps the program reachable while its window is hidden, so
// that schedules fire: a double-click or "Open Ostrana..." shows the window, "Exit" ends the program.
// The window rules that go with it (hide on minimise, start hidden, the saved position) are in
// window_state.h; the command-line test for "/tray" in command_line.h. This folder knows no job
// and no store: only the window it is given and what the desktop offers.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

class CTrayIcon : public QObject {
  Q_OBJECT
 public:
  // `open` shows the window from the tray; `exit` ends the program as the main menu's Exit does.
  // Both are called on the GUI thread. Nothing shows until Add.
  CTrayIcon(QWidget& window, std::function<void()> open, std::function<void()> exit);
  ~CTrayIcon() override;

  // False when the desktop has no tray: the window must then never hide itself.
  static bool Available();
  // AddTrayIcon and RemoveTrayIcon; a failure to add is ignored. After Add the icon stays wanted:
  // when the desktop's tray appears later or is restarted, Qt docks the icon there again.
  void Add();
  void Remove();
  // True between Add and Remove (whether or not a tray shows it just now).
  bool Added() const { return m_added; }

  // The icon and its menu ("Open Ostrana...", the default item, a separator, "Exit"), for tests.
  QSystemTrayIcon& Icon() { return *m_icon; }
  QMenu& Menu() { return *m_menu; }

 private:
  void Activated(QSystemTrayIcon::ActivationReason reason);
  void Open();
  void Exit();

  QWidget& m_window;
  std::function<void()> m_open;
  std::function<void()> m_exit;
  std::unique_ptr<QMenu> m_menu;      // a top-level popup: owned here, never a child of the window
  QSystemTrayIcon* m_icon = nullptr;  // child of this object
  bool m_added = false;
};
