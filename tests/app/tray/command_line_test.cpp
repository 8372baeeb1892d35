/*
 * Feeds argument lists to CommandLineAsksForTray and checks when it reports a wish to start in the
 * tray. The rows pin down a case-sensitive search for "/tray" anywhere within a single argument,
 * with the program's own path left out. Each row is rebuilt as a C argument vector before the
 * call.
 */
#include <QtTest>

#include <string>
#include <vector>

#include "app/tray/command_line.h"

class CommandLineTest : public QObject {
  Q_OBJECT
 private slots:
  void AsksForTray_data() {
    QTest::addColumn<QStringList>("args");  // argv[0] first
    QTest::addColumn<bool>("tray");
    const QString program = QStringLiteral("/usr/bin/ostrana");
    QTest::newRow("no arguments") << QStringList{program} << false;
    QTest::newRow("alone") << QStringList{program, "/tray"} << true;
    QTest::newRow("after another argument") << QStringList{program, "-v", "/tray"} << true;
    QTest::newRow("before another argument") << QStringList{program, "/tray", "-v"} << true;
    QTest::newRow("inside another argument") << QStringList{program, "--start/tray=1"} << true;
    QTest::newRow("as a prefix") << QStringList{program, "/trayed"} << true;
    QTest::newRow("upper case") << QStringList{program, "/TRAY"} << false;
    QTest::newRow("mixed case") << QStringList{program, "/Tray"} << false;
    QTest::newRow("without the slash") << QStringList{program, "tray"} << false;
    QTest::newRow("with a dash") << QStringList{program, "-tray"} << false;
    QTest::newRow("split over two arguments") << QStringList{program, "/tra", "y"} << false;
    QTest::newRow("slash and word apart") << QStringList{program, "/", "tray"} << false;
    QTest::newRow("empty arguments") << QStringList{program, "", ""} << false;
    // The path itself contains "/tray", so a search that began at argv[0] would answer true here.
    QTest::newRow("in the program's own path") << QStringList{"/home/me/tray/ostrana"} << false;
    QTest::newRow("program path and argument") << QStringList{"/opt/tray/ostrana", "/tray"} << true;
  }

  void AsksForTray() {
    QFETCH(QStringList, args);
    QFETCH(bool, tray);
    std::vector<std::string> texts;
    for (const QString& a : args) texts.push_back(a.toStdString());
    // The pointers aim into the strings held by `texts`, which must be complete by now: a later
    // push_back could move them and leave argv dangling.
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    // Ends the vector with null as main's is; the count passed on leaves it out.
    argv.push_back(nullptr);
    QCOMPARE(CommandLineAsksForTray(static_cast<int>(texts.size()), argv.data()), tray);
  }

  void NoArgumentVector() {
    QCOMPARE(CommandLineAsksForTray(0, nullptr), false);
    char* none[] = {nullptr};
    QCOMPARE(CommandLineAsksForTray(0, none), false);
  }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
