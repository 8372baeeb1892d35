/*
 * Checks how a window's rectangle is stored as a 16-byte setting, read back and fitted onto the
 * screens, and how CWindowHider moves a window into the tray and out again. The position tests go
 * through Store and Stored, which share the "Screen" value with the code under test; main points
 * the settings at a temporary folder. Several hider tests pass in a function that answers whether
 * there is a tray, so the tray rules run on a desktop without one. Hiding is deferred to the event
 * loop, which is why these tests wait or process events before they look.
 */
#include <QtTest>

#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <QtEndian>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "app/tray/tray_icon.h"
#include "app/tray/window_state.h"

namespace {

QSettings ProgramSettings() { return QSettings(QStringLiteral("Merrowby"), QStringLiteral("Ostrana")); }

// Packs each number as four little-endian bytes whatever the host's byte order, so four fields
// give the 16 bytes of a valid value.
QByteArray Fields(std::initializer_list<int32_t> fields) {
  QByteArray bytes;
  for (int32_t f : fields) {
    char le[4];
    qToLittleEndian(f, le);
    bytes.append(le, 4);
  }
  return bytes;
}

// The sync() writes the value out at once, so code that opens its own QSettings finds it.
void Store(const QByteArray& value) {
  QSettings settings = ProgramSettings();
  settings.setValue(QStringLiteral("Screen"), value);
  settings.sync();
}

QByteArray Stored() { return ProgramSettings().value(QStringLiteral("Screen")).toByteArray(); }

// The available area leaves out panels and docks, so its top-left corner need not be the screen's.
QRect PrimaryAvailable() { return QGuiApplication::primaryScreen()->availableGeometry(); }

}  // namespace

class WindowStateTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs before each test and each data row, so a value stored by one cannot reach the next.
  void init() { ProgramSettings().clear(); }

  void DecodesTheStoredValue_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QRect>("rect");
    // The fields are left, top, right and bottom, the last two just past the rectangle: 610 - 10 =
    // 600 wide and 570 - 20 = 550 high.
    QTest::newRow("a rectangle") << Fields({10, 20, 610, 570}) << true << QRect(10, 20, 600, 550);
    QTest::newRow("left of the primary screen") << Fields({-1280, 100, -280, 800}) << true << QRect(-1280, 100, 1000, 700);
    // Here the width would be 100 - 500 = -400; negative sizes become 0, and the value still
    // counts as found.
    QTest::newRow("reversed edges") << Fields({500, 400, 100, 50}) << true << QRect(500, 400, 0, 0);
    // The length is right, but sixteen zero bytes count as no saved position.
    QTest::newRow("all zero") << QByteArray(16, '\0') << false << QRect();
    QTest::newRow("empty") << QByteArray() << false << QRect();
    QTest::newRow("15 bytes") << Fields({10, 20, 610, 570}).left(15) << false << QRect();
    QTest::newRow("17 bytes") << Fields({10, 20, 610, 570}) + '\1' << false << QRect();
    QTest::newRow("20 bytes") << Fields({10, 20, 610, 570, 7}) << false << QRect();
    // Far beyond any screen: kept within a range where nothing overflows.
    QTest::newRow("extremes") << Fields({std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()})
                              << true << QRect(-(1 << 20), -(1 << 20), 1 << 20, 1 << 20);
  }

  void DecodesTheStoredValue() {
    QFETCH(QByteArray, value);
    QFETCH(bool, found);
    QFETCH(QRect, rect);
    const std::optional<QRect> decoded = DecodeScreenValue(value);
    QCOMPARE(decoded.has_value(), found);
    // Without a value the optional is empty and must not be dereferenced.
    if (found) QCOMPARE(*decoded, rect);
  }

  void EncodesLeftTopRightBottom() {
    QCOMPARE(EncodeScreenValue(QRect(10, 20, 600, 550)), Fields({10, 20, 610, 570}));
    // Negative coordinates survive: -1280 + 1000 = -280 and -5 + 700 = 695.
    QCOMPARE(EncodeScreenValue(QRect(-1280, -5, 1000, 700)), Fields({-1280, -5, -280, 695}));
  }

  void FitsOntoTheScreens_data() {
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<QRect>("placed");
    // Two screens side by side, the primary one first; the primary's panel takes its top 30 pixels.
    QTest::newRow("on the primary screen") << QRect(100, 80, 600, 550) << QRect(100, 80, 600, 550);
    QTest::newRow("on the second screen") << QRect(2100, 200, 800, 600) << QRect(2100, 200, 800, 600);
    // Spans x 1500 to 2500 across the border at 1920, with its top under the panel. Enough of it
    // shows, so it is not moved.
    QTest::newRow("across both screens") << QRect(1500, 0, 1000, 700) << QRect(1500, 0, 1000, 700);
    QTest::newRow("partly off the primary") << QRect(-300, 100, 600, 550) << QRect(-300, 100, 600, 550);
    QTest::newRow("right of every screen") << QRect(5000, 100, 600, 550) << QRect(0, 30, 600, 550);
    QTest::newRow("below every screen") << QRect(100, 3000, 600, 550) << QRect(0, 30, 600, 550);
    QTest::newRow("where a removed screen was") << QRect(-1920, 0, 800, 600) << QRect(0, 30, 800, 600);
    // From y 1075 to the screen's bottom at 1080 only 5 pixels would show, which counts as off
    // screen.
    QTest::newRow("only a sliver shows") << QRect(100, 1075, 600, 550) << QRect(0, 30, 600, 550);
    // Moved and cut down: 4000 by 3000 shrinks to the available 1920 by 1050.
    QTest::newRow("off screen and too large") << QRect(9000, 9000, 4000, 3000) << QRect(0, 30, 1920, 1050);
    // The size is raised to at least 320 by 240 even where the position is kept.
    QTest::newRow("too small") << QRect(100, 100, 10, 5) << QRect(100, 100, 320, 240);
    QTest::newRow("empty, off screen") << QRect(-50000, -50000, 0, 0) << QRect(0, 30, 320, 240);
  }

  void FitsOntoTheScreens() {
    QFETCH(QRect, saved);
    QFETCH(QRect, placed);
    // The list holds whole screens, while the last argument is the primary's area below its panel:
    // 1080 - 30 = 1050 high.
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1440)};
    QCOMPARE(FitOntoScreens(saved, screens, QRect(0, 30, 1920, 1050)), placed);
  }

  void DefaultPositionWithoutValue_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("nothing stored") << QByteArray();
    QTest::newRow("all zero") << QByteArray(16, '\0');
    QTest::newRow("too short") << Fields({100, 100, 700, 650}).left(12);
    QTest::newRow("too long") << Fields({100, 100, 700, 650, 0});
  }

  void DefaultPositionWithoutValue() {
    QFETCH(QByteArray, value);
    // A null array stands for no setting at all, so the first row leaves the key absent instead of
    // storing an empty value.
    if (!value.isNull()) Store(value);
    QWidget window;
    RestoreWindowPosition(window);
    window.show();
    // The frame's size is reliable only once the window is on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window with its frame at the screen's top-left corner.
    QCOMPARE(window.frameGeometry().topLeft(), QPoint(0, 0));
    QCOMPARE(window.size(), QSize(600, 550));
  }

  void RoundTripDoesNotDrift() {
    Store(Fields({40, 60, 460, 370}));
    // A mix-up of frame and client position would shift the window a little on each restore and
    // save, so three rounds must all give the same 420 by 310 rectangle.
    for (int round = 0; round < 3; ++round) {
      QWidget window;
      RestoreWindowPosition(window);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QCOMPARE(window.geometry(), QRect(40, 60, 420, 310));
      SaveWindowPosition(window);
      QCOMPARE(Stored(), Fields({40, 60, 460, 370}));
    }
  }

  void SavesTheNormalRectangle_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("normal") << "normal";
    QTest::newRow("maximised") << "maximised";
    QTest::newRow("minimised") << "minimised";
    QTest::newRow("minimised and hidden") << "hidden";
    QTest::newRow("never shown") << "never shown";
  }

  void SavesTheNormalRectangle() {
    QFETCH(QString, state);
    QWidget window;
    window.setGeometry(50, 70, 500, 400);
    if (state != "never shown") {
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    if (state == "maximised") {
      window.showMaximized();
      QTRY_VERIFY(window.isMaximized());
      // The maximised flag can be set before the resize arrives. Saving too early would still see
      // the old geometry and prove nothing.
      QTRY_VERIFY(window.geometry() != QRect(50, 70, 500, 400));
    } else if (state == "minimised" || state == "hidden") {
      window.showMinimized();
      QTRY_VERIFY(window.isMinimized());
      if (state == "hidden") window.hide();
    }
    SaveWindowPosition(window);
    // 50 + 500 = 550 and 70 + 400 = 470: the normal rectangle is saved, whatever state the window
    // is in.
    QCOMPARE(Stored(), Fields({50, 70, 550, 470}));
  }

  void OffScreenRectangleMovesOntoThePrimaryScreen() {
    const QRect avail = PrimaryAvailable();
    QList<QRect> screens;
    for (QScreen* s : QGuiApplication::screens()) screens << s->geometry();
    QRect far(avail.right() + 5000, avail.bottom() + 5000, 400, 300);
    // Pushes the rectangle past the right edge of each screen, so it is off screen on a desktop
    // with several screens too.
    for (const QRect& s : screens) far.moveLeft(std::max(far.left(), s.right() + 5000));
    Store(EncodeScreenValue(far));
    QWidget window;
    RestoreWindowPosition(window);
    QCOMPARE(window.geometry(), QRect(avail.topLeft(), QSize(400, 300)));

    // Larger than the screen as well: the size is kept within the screen.
    Store(EncodeScreenValue(QRect(far.topLeft(), avail.size() + QSize(500, 500))));
    QWidget large;
    RestoreWindowPosition(large);
    QCOMPARE(large.geometry(), avail);
  }

  void RestoreKeepsTheWindowsMinimumSize() {
    // Stores a rectangle of 100 by 50, smaller than the minimum set below; the size must grow
    // while the position stays.
    Store(Fields({10, 10, 110, 60}));
    QWidget window;
    window.setMinimumSize(400, 300);
    RestoreWindowPosition(window);
    QCOMPARE(window.geometry(), QRect(10, 10, 400, 300));
  }

  // Without a tray (the offscreen desktop has none) minimising only minimises.
  void MinimiseWithoutTrayKeepsTheWindowReachable() {
    if (CTrayIcon::Available()) QSKIP("the desktop has a tray");
    QWidget window;
    CWindowHider hider(window, false);
    hider.ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    // Gives a deferred hide the chance to run, so that the check below would catch it.
    QCoreApplication::processEvents();
    QVERIFY(window.isVisible());
  }

  void TrayStartWithoutTrayStartsMinimised() {
    if (CTrayIcon::Available()) QSKIP("the desktop has a tray");
    QWidget window;
    CWindowHider hider(window, true);
    QVERIFY(!hider.Shown());
    hider.ShowAtStart();
    QCoreApplication::processEvents();
    // Qt counts a minimised window as visible, so this tells it apart from one that was hidden.
    QVERIFY(window.isVisible());
    QVERIFY(window.isMinimized());
    QVERIFY(hider.Shown());
  }

  void MinimiseWithTrayHides() {
    if (!CTrayIcon::Available()) QSKIP("the desktop has no tray");
    QWidget window;
    CWindowHider hider(window, false);
    hider.ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMinimized();
    QTRY_VERIFY(!window.isVisible());
  }

  // The rules with a tray, on a desktop that is told it has one.
  void TrayStartStaysHiddenUntilOpened() {
    QWidget window;
    CWindowHider hider(window, true, [] { return true; });
    hider.ShowAtStart();
    QCoreApplication::processEvents();
    QVERIFY(!window.isVisible());
    QVERIFY(!hider.Shown());

    // Something else shows it: it goes back into hiding.
    window.show();
    // A plain show() does not count as opening; only OpenFromTray ends the hidden start.
    QTRY_VERIFY(!window.isVisible());

    hider.OpenFromTray();
    QVERIFY(hider.Shown());
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());

    // Once opened, minimising hides it again and the tray opens it again.
    window.showMinimized();
    QTRY_VERIFY(!window.isVisible());
    hider.OpenFromTray();
    QCoreApplication::processEvents();
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
  }

  void OpenFromTrayRestoresMaximised() {
    QWidget window;
    CWindowHider hider(window, false, [] { return true; });
    hider.ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMaximized();
    QTRY_VERIFY(window.isMaximized());
    // Adds the minimised flag beside the maximised one; opening must clear the first and keep the
    // second.
    window.setWindowState(window.windowState() | Qt::WindowMinimized);
    QTRY_VERIFY(!window.isVisible());
    hider.OpenFromTray();
    QCoreApplication::processEvents();
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    QVERIFY(window.isMaximized());
  }

  // A minimise undone before the deferred hide ran leaves the window open.
  void OpenedRightAfterMinimiseStaysOpen() {
    QWidget window;
    CWindowHider hider(window, false, [] { return true; });
    hider.ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMinimized();
    // No events run between the two calls, so the hide is still pending and must find the window
    // no longer minimised.
    hider.OpenFromTray();
    QCoreApplication::processEvents();
    QVERIFY(window.isVisible());
  }

  // The tray went away while the window was hidden in it: the window comes back minimised.
  void TrayGoneWhileHiddenBringsTheWindowBack_data() {
    QTest::addColumn<bool>("trayStart");
    QTest::newRow("started with /tray") << true;
    QTest::newRow("minimised into the tray") << false;
  }

  void TrayGoneWhileHiddenBringsTheWindowBack() {
    QFETCH(bool, trayStart);
    bool tray = true;
    QWidget window;
    // The lambda reads `tray` by reference, so the test can take the tray away later.
    CWindowHider hider(window, trayStart, [&] { return tray; });
    hider.ShowAtStart();
    if (!trayStart) {
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      window.showMinimized();
    }
    QTRY_VERIFY(!window.isVisible());
    // The tray is watched while the window is hidden, since without it the user could not get the
    // window back.
    QVERIFY(hider.WatchingTray());

    hider.CheckTray();  // the tray is still there
    QVERIFY(!window.isVisible());

    tray = false;
    // Called directly, so the result can be checked without waiting.
    hider.CheckTray();
    QVERIFY(window.isVisible());
    QVERIFY(window.isMinimized());
    QVERIFY(hider.Shown());
    QVERIFY(!hider.WatchingTray());
  }

  void OpenFromTrayStopsWatchingTheTray() {
    QWidget window;
    CWindowHider hider(window, true, [] { return true; });
    hider.ShowAtStart();
    QVERIFY(hider.WatchingTray());
    hider.OpenFromTray();
    QVERIFY(!hider.WatchingTray());
  }

  // The tray went away while the window was shown: minimising no longer hides.
  void TrayGoneMinimiseOnlyMinimises() {
    bool tray = true;
    QWidget window;
    CWindowHider hider(window, false, [&] { return tray; });
    hider.ShowAtStart();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Changed after the start: the hider has to ask again when the window is minimised, not rely
    // on an earlier answer.
    tray = false;
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    QCoreApplication::processEvents();
    QVERIFY(window.isVisible());
  }
};

int main(int argc, char** argv) {
  // QSettings writes below XDG_CONFIG_HOME: a private folder, never the real configuration.
  QTemporaryDir config;
  if (!config.isValid()) return 1;
  // Set before a QSettings object exists, since a path looked up earlier would lead to the real
  // configuration.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  // Declared after `config`, so the application is destroyed first and the folder is still there
  // until then.
  QApplication app(argc, argv);
  WindowStateTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_state_test.moc"
