#include <QtTest>

#include "app/window/main_window.h"

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void HasItsCaption() {
    CMainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Ostrana"));
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
