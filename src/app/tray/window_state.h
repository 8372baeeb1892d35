// Where the main window stands between runs ("Screen" in the program's QSettings), and the rules
// that keep it hidden in the tray.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <functional>
#include <optional>

class QWidget;

// Puts the window at its saved normal rectangle, or at 0, 0, 600 x 550 (the primary screen's
// top-left corner) when none is saved or the value is damaged; a saved rectangle that lies off
// every current screen is moved onto the primary one.
void RestoreWindowPosition(QWidget& window);
// Saves the window's normal (restored) rectangle, also when it is minimised or hidden.
void SaveWindowPosition(const QWidget& window);

// The value "Screen": left, top, right, bottom (right and bottom just outside the rectangle) as
// four little-endian signed 32-bit values. Decoding gives nothing for a value that is not 16 bytes
// long or is all zero (nothing was stored).
QByteArray EncodeScreenValue(const QRect& rect);
std::optional<QRect> DecodeScreenValue(const QByteArray& value);
// Where a saved rectangle goes on the current screens (`screens`: their geometries;
// `primaryAvailable`: the primary screen without its panels): too small a rectangle is made
// usable, and one of which too little shows on every screen is moved to the primary screen's
// top-left corner, keeping its size as far as the screen has room.
QRect FitOntoScreens(QRect rect, const QList<QRect>& screens, const QRect& primaryAvailable);

// Keeps the main window in the tray: an event filter on the window. Minimising hides the window
// while the desktop has a tray (the tray icon stays); without a tray minimising only minimises, so
// the window never becomes unreachable, and a window hidden in a tray that goes away comes back
// minimised. Closing is not handled here.
class CWindowHider : public QObject {
  Q_OBJECT
 public:
  // `startHidden`: the command line asked for "/tray". `trayAvailable` tells whether the desktop
  // has a tray just now (default: CTrayIcon::Available). Installs itself on `window`.
  CWindowHider(QWidget& window, bool startHidden, std::function<bool()> trayAvailable = {});
  ~CWindowHider() override;

  // Shows the window at start: normally; with "/tray" not at all when there is a tray, minimised
  // when there is none.
  void ShowAtStart();
  // Shows, raises, activates and restores the window (from minimised, keeping it maximised when
  // it was); from now on it is "shown".
  void OpenFromTray();
  // False from a "/tray" start until the user opens the window from the tray.
  bool Shown() const { return m_shown; }
  // Called every few seconds while the window is hidden: when the tray has gone, the window is
  // shown minimised.
  void CheckTray();
  bool WatchingTray() const { return m_trayWatch.isActive(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool TrayAvailable() const;
  void HideIfMinimised();
  void HideIfNotShown();
  void Hide();

  QWidget& m_window;
  bool m_shown;
  std::function<bool()> m_trayAvailable;
  QTimer m_trayWatch;  // runs while the window is hidden in the tray
};
