/*
 * Checks the tray icon's looks, its menu and the two callbacks given to CTrayIcon, first for
 * opening and then for exiting. Menu actions are triggered and click signals emitted by hand, so
 * those tests need no real tray. The two tests of Add and Remove exclude each other: one skips
 * where a tray exists, the other where none does.
 */
#include <QtTest>

#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app/tray/tray_icon.h"

class TrayIconTest : public QObject {
  Q_OBJECT
 private slots:
  void HasItsIconTipAndMenu() {
    QWidget window;
    CTrayIcon tray(window, {}, {});
    QCOMPARE(tray.Icon().toolTip(), QStringLiteral("Ostrana"));
    QVERIFY(!tray.Icon().icon().isNull());
    QCOMPARE(tray.Icon().contextMenu(), &tray.Menu());

    const QList<QAction*> actions = tray.Menu().actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions[0]->text(), QStringLiteral("Open Ostrana..."));
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2]->text(), QStringLiteral("Exit"));
    // The default item, which the style draws bold.
    QCOMPARE(tray.Menu().defaultAction(), actions[0]);
  }

  void MenuAndDoubleClickCallBack() {
    QWidget window;
    int opened = 0;
    int exited = 0;
    CTrayIcon tray(window, [&] { ++opened; }, [&] { ++exited; });
    const QList<QAction*> actions = tray.Menu().actions();

    actions[0]->trigger();
    // Retries while events run, so the callback may come from a queued call as well as directly.
    QTRY_COMPARE(opened, 1);
    QCOMPARE(exited, 0);

    actions[2]->trigger();
    QTRY_COMPARE(exited, 1);
    QCOMPARE(opened, 1);

    emit tray.Icon().activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(opened, 2);
    // A single click, the middle button or the context request do not open the window.
    emit tray.Icon().activated(QSystemTrayIcon::Trigger);
    emit tray.Icon().activated(QSystemTrayIcon::MiddleClick);
    emit tray.Icon().activated(QSystemTrayIcon::Context);
    // Lets a queued callback arrive before the counts are compared; otherwise a wrong call could
    // go unnoticed.
    QCoreApplication::processEvents();
    QCOMPARE(opened, 2);
    QCOMPARE(exited, 1);
  }

  void AddWithoutTrayIsHarmless() {
    if (CTrayIcon::Available()) QSKIP("the desktop has a tray");
    QWidget window;
    CTrayIcon tray(window, {}, {});
    tray.Add();
    // Added() is true though no tray exists: it does not tell that the icon can be seen.
    QVERIFY(tray.Added());
    QVERIFY(!window.isVisible());
    tray.Remove();
    QVERIFY(!tray.Added());
  }

  void AddShowsTheIconInTheTray() {
    if (!CTrayIcon::Available()) QSKIP("the desktop has no tray");
    QWidget window;
    CTrayIcon tray(window, {}, {});
    tray.Add();
    QVERIFY(tray.Icon().isVisible());
    tray.Remove();
    QVERIFY(!tray.Icon().isVisible());
    // Removing is not final: the same object can be added again.
    tray.Add();
    QVERIFY(tray.Icon().isVisible());
  }
};

QTEST_MAIN(TrayIconTest)
#include "tray_icon_test.moc"
