#include "app/tray/window_state.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/tray/tray_icon.h"

namespace {

const QRect kDefaultRect(0, 0, 600, 550);
// Smaller than this a window is not usable; the main window's own minimum size also counts.
const QSize kMinimumSize(320, 240);
// A rectangle is on a screen when at least this much of it (or all of it, when smaller) shows.
const QSize kMinimumVisible(64, 32);
// How often a window hidden in the tray checks that the tray is still there.
constexpr int kTrayWatchMs = 5000;
// No screen lies this far out: a saved value beyond it is damaged and is kept within it, so that
// arithmetic on the rectangle cannot overflow.
constexpr int64_t kCoordinateLimit = int64_t(1) << 20;

QSettings ProgramSettings() { return QSettings(QStringLiteral("Merrowby"), QStringLiteral("Ostrana")); }

const QString kScreenValue = QStringLiteral("Screen");

int ClampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int ClampToLimit(int64_t v, int64_t low) { return static_cast<int>(std::clamp<int64_t>(v, low, kCoordinateLimit)); }

bool ShowsOn(const QRect& rect, const QRect& screen) {
  const QRect part = rect.intersected(screen);
  return part.width() >= std::min(rect.width(), kMinimumVisible.width()) &&
         part.height() >= std::min(rect.height(), kMinimumVisible.height()) && !part.isEmpty();
}

}  // namespace

QByteArray EncodeScreenValue(const QRect& rect) {
  QByteArray value(16, '\0');
  const int64_t fields[4] = {rect.left(), rect.top(), int64_t(rect.left()) + rect.width(),
                             int64_t(rect.top()) + rect.height()};
  for (int i = 0; i < 4; ++i)
    qToLittleEndian<int32_t>(static_cast<int32_t>(ClampToInt(fields[i])), value.data() + 4 * i);
  return value;
}

std::optional<QRect> DecodeScreenValue(const QByteArray& value) {
  if (value.size() != 16 || value.count('\0') == 16) return std::nullopt;
  int64_t f[4];
  for (int i = 0; i < 4; ++i) f[i] = qFromLittleEndian<int32_t>(value.constData() + 4 * i);
  // Width and height in 64 bits, so that a damaged value cannot overflow; a reversed edge gives 0.
  return QRect(ClampToLimit(f[0], -kCoordinateLimit), ClampToLimit(f[1], -kCoordinateLimit),
               ClampToLimit(f[2] - f[0], 0), ClampToLimit(f[3] - f[1], 0));
}

QRect FitOntoScreens(QRect rect, const QList<QRect>& screens, const QRect& primaryAvailable) {
  rect.setSize(rect.size().expandedTo(kMinimumSize));
  for (const QRect& screen : screens)
    if (ShowsOn(rect, screen)) return rect;
  if (primaryAvailable.isEmpty()) return rect;
  return QRect(primaryAvailable.topLeft(), rect.size().boundedTo(primaryAvailable.size()));
}

void RestoreWindowPosition(QWidget& window) {
  const std::optional<QRect> saved = DecodeScreenValue(ProgramSettings().value(kScreenValue).toByteArray());
  if (!saved) {
    // The window frame at the top-left corner of the primary screen (0, 0 on a single screen),
    // below a panel that takes the screen's top.
    const QScreen* primary = QGuiApplication::primaryScreen();
    window.resize(kDefaultRect.size());
    window.move(primary != nullptr ? primary->availableGeometry().topLeft() : kDefaultRect.topLeft());
    return;
  }
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens << screen->geometry();
  const QScreen* primary = QGuiApplication::primaryScreen();
  QRect rect = FitOntoScreens(*saved, screens, primary ? primary->availableGeometry() : QRect());
  rect.setSize(rect.size().expandedTo(window.minimumSize()));
  // The saved rectangle is the one normalGeometry gives (without the frame): setGeometry takes the
  // same, so saving and restoring never drifts by the frame's size.
  window.setGeometry(rect);
}

void SaveWindowPosition(const QWidget& window) {
  // normalGeometry is the restored rectangle while maximised or full screen; otherwise the window's
  // geometry, which minimising or hiding leaves as it was.
  QRect rect = window.normalGeometry();
  if (!rect.isValid()) rect = window.geometry();
  QSettings settings = ProgramSettings();
  settings.setValue(kScreenValue, EncodeScreenValue(rect));
  settings.sync();
}

CWindowHider::CWindowHider(QWidget& window, bool startHidden, std::function<bool()> trayAvailable)
    : QObject(&window), m_window(window), m_shown(!startHidden), m_trayAvailable(std::move(trayAvailable)) {
  m_trayWatch.setInterval(kTrayWatchMs);
  connect(&m_trayWatch, &QTimer::timeout, this, &CWindowHider::CheckTray);
  m_window.installEventFilter(this);
}

CWindowHider::~CWindowHider() { m_window.removeEventFilter(this); }

bool CWindowHider::TrayAvailable() const { return m_trayAvailable ? m_trayAvailable() : CTrayIcon::Available(); }

void CWindowHider::ShowAtStart() {
  if (m_shown) {
    m_window.show();
  } else if (!TrayAvailable()) {
    // Without a tray a hidden window could never be opened again.
    m_shown = true;
    m_window.showMinimized();
  } else {
    m_trayWatch.start();
  }
}

void CWindowHider::CheckTray() {
  if (m_window.isVisible()) {
    m_trayWatch.stop();
  } else if (!TrayAvailable()) {
    m_trayWatch.stop();
    m_shown = true;
    m_window.showMinimized();
  }
}

void CWindowHider::OpenFromTray() {
  m_shown = true;
  m_trayWatch.stop();
  m_window.setWindowState((m_window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  m_window.show();
  m_window.raise();
  m_window.activateWindow();
}

void CWindowHider::HideIfMinimised() {
  if (m_window.isMinimized() && m_window.isVisible() && TrayAvailable()) Hide();
}

void CWindowHider::HideIfNotShown() {
  if (!m_shown && m_window.isVisible() && TrayAvailable()) Hide();
}

void CWindowHider::Hide() {
  m_window.hide();
  m_trayWatch.start();
}

bool CWindowHider::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &m_window) {
    // Hidden after the event is through: hiding inside a state change or a show confuses the
    // window system. The checks are made again then, in case the window was opened meanwhile.
    if (event->type() == QEvent::WindowStateChange && m_window.isMinimized())
      QMetaObject::invokeMethod(this, &CWindowHider::HideIfMinimised, Qt::QueuedConnection);
    else if (event->type() == QEvent::Show && !m_shown)
      QMetaObject::invokeMethod(this, &CWindowHider::HideIfNotShown, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}
