// The desktop program as a whole: the built `ostrana` started for real on the offscreen platform
// (without a display, a second time, ended by a signal), and the helpers of its start, help and
// About box.
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <sys/stat.h>

#include <QFile>
#include <csignal>
#include <string>

#include "app/dispatch/single_instance.h"
#include "app/window/about_box.h"
#include "app/window/application.h"
#include "app/window/help_links.h"
#include "app/support/recording_prompter.h"
#include "engine/run/job_log.h"
#include "store/job_database.h"
#include "store/record_file.h"
#include "support/program_folder.h"
#include "support/test_tree.h"

namespace {

const QString kProgram = QStringLiteral(OSTRANA_BIN_DIR "/ostrana");

// A program folder with a fresh database and one job, so that no new-job dialog opens at start.
struct Home {
  testsupport::ProgramFolder dir;  // OSTRANA_HOME points at it for the store calls here
  Home() {
    std::string error;
    if (!CreateFreshDatabase(dir.path(), error)) qFatal("%s", error.c_str());
    CSingleInstance instance;
    if (instance.Acquire(dir / "Data/") != CSingleInstance::Result::First) qFatal("no lock");
    OptionsList options;
    JobList jobs;
    if (!LoadDatabase(options, jobs)) qFatal("no database");
    JobSettingsList settings;
    settings.push_back(NewZeroRecord<JobSettingsRecord>());
    SetFieldText(settings.front()->szName, "Photos");
    settings.front()->nJobType = JOB_SYNCHRONIZE;
    if (!SaveNewJob(instance.DatabaseLock(), options, jobs, settings, {}, DateTimeStamp::NoDate())) qFatal("no job");
  }
  // True when process `pid` holds the program folder's lock, read from /proc/locks without
  // touching the lock (a probe that took it for a moment could turn that process away).
  bool HeldBy(qint64 pid) {
    struct stat info {};
    if (stat((dir / "Data/{50760E6F-85AA-4943-8B07-12D11C891E25}.lock").c_str(), &info) != 0) return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) return false;
    const QString inode = QStringLiteral(":%1").arg(static_cast<qulonglong>(info.st_ino));
    for (const QString& line : QString::fromLatin1(locks.readAll()).split(QLatin1Char('\n'))) {
      const QStringList fields = line.simplified().split(QLatin1Char(' '));
      if (fields.size() >= 6 && fields[1] == QLatin1String("FLOCK") && fields[4] == QString::number(pid) &&
          fields[5].endsWith(inode))
        return true;
    }
    return false;
  }
  // True while another process holds the program folder.
  bool Taken() {
    CSingleInstance probe;
    return probe.Acquire(dir / "Data/") == CSingleInstance::Result::AlreadyRunning;
  }
};

QProcessEnvironment Environment(const Home& home, bool display = true) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("OSTRANA_HOME"), QString::fromStdString(home.dir.path()));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home.dir / "config"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  if (display) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  else env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  return env;
}

}  // namespace

class ApplicationTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void ADisplayIsFoundFromTheEnvironmentOrTheCommandLine() {
    struct Case {
      const char* variable;
      std::vector<const char*> arguments;
      bool display;
    };
    const Case cases[] = {
        {"DISPLAY", {"ostrana"}, true},
        {"WAYLAND_DISPLAY", {"ostrana"}, true},
        {"QT_QPA_PLATFORM", {"ostrana"}, true},
        {nullptr, {"ostrana"}, false},
        {nullptr, {"ostrana", "-platform", "offscreen"}, true},
        {nullptr, {"ostrana", "-platform"}, false},
        {nullptr, {"ostrana", "/tray"}, false},
    };
    for (const Case& c : cases) {
      std::vector<char*> argv;
      for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
      const bool found = HasDisplay(static_cast<int>(argv.size()), argv.data(), [&](const char* name) {
        return c.variable && std::string(name) == c.variable ? std::string(":0") : std::string();
      });
      QVERIFY2(found == c.display, c.variable ? c.variable : c.arguments.back());
    }
  }

  void WithoutADisplayItPointsToTheRunnerAndEnds() {
    Home home;
    QProcess program;
    program.setProcessEnvironment(Environment(home, false));
    program.start(kProgram, {});
    QVERIFY(program.waitForFinished(60000));
    QVERIFY(program.exitCode() != 0);
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()).trimmed(), QString::fromLatin1(NO_DISPLAY_TEXT));
    QVERIFY(!home.Taken());
  }

  // A second `ostrana` on the same program folder says so and leaves the first as it was; the
  // first ends cleanly on SIGTERM, as Exit ends it.
  void ASecondInstanceIsRefusedAndTheFirstEndsOnSigterm() {
    Home home;
    QProcess first;
    first.setProcessEnvironment(Environment(home));
    first.start(kProgram, {});
    QVERIFY(first.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(home.HeldBy(first.processId()), 60000);

    QProcess second;
    second.setProcessEnvironment(Environment(home));
    second.start(kProgram, {});
    QVERIFY(second.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += second.readAllStandardError()).contains("Ostrana is already running"), 60000);
    // Its message box waits for a click that no one gives on this platform.
    second.kill();
    QVERIFY(second.waitForFinished());

    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(home.Taken());
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);  // under ASan this also means nothing leaked
    QVERIFY(!home.Taken());
  }

  // While the desktop program holds the program folder, `ostrana-cli run` hands the job to it and
  // ends with the run's status.
  void TheRunnerHandsItsJobsToTheRunningProgram() {
    Home home;
    testsupport::MakeTree(home.dir / "first", {{"a.txt", "alpha\n"}});
    uint32_t mirror = 0;
    {
      CSingleInstance instance;
      QVERIFY(instance.Acquire(home.dir / "Data/") == CSingleInstance::Result::First);
      OptionsList options;
      JobList jobs;
      QVERIFY(LoadDatabase(options, jobs));
      JobSettingsList settings;
      settings.push_back(NewZeroRecord<JobSettingsRecord>());
      SetFieldText(settings.front()->szName, "Mirror");
      settings.front()->nJobType = JOB_SYNCHRONIZE;
      SetFieldText(settings.front()->szFirstFolder, home.dir / "first/");
      SetFieldText(settings.front()->szSecondFolder, home.dir / "second/");
      JobListRecord* entry = SaveNewJob(instance.DatabaseLock(), options, jobs, settings, {}, DateTimeStamp::NoDate());
      QVERIFY(entry);
      mirror = entry->nJobId;
    }
    QProcess program;
    program.setProcessEnvironment(Environment(home));
    program.start(kProgram, {});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(home.HeldBy(program.processId()), 60000);

    struct Case { uint32_t id; int status; const char* last; };
    const Case cases[] = {{mirror, 0, "Success"}, {1, 1, "Failed"}};  // job 1: "Photos", without its folders
    for (const Case& c : cases) {
      QProcess runner;
      runner.setProcessEnvironment(Environment(home));
      QTRY_VERIFY_WITH_TIMEOUT([&] {
        runner.start(QStringLiteral(OSTRANA_BIN_DIR "/ostrana-cli"), {QStringLiteral("run"), QString::number(c.id)});
        runner.waitForFinished(60000);
        return runner.exitCode() != 3;  // the server may still be starting
      }(), 60000);
      const QString out = QString::fromUtf8(runner.readAllStandardOutput());
      QCOMPARE(runner.exitCode(), c.status);
      QVERIFY2(out.trimmed().endsWith(QString::fromLatin1(c.last)), qPrintable(out));
    }
    QCOMPARE(QString::fromStdString(testsupport::ReadFile(home.dir / "second/a.txt")), QStringLiteral("alpha\n"));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
  }

  // OSTRANA_SCREENSHOT: the program starts, saves its window and ends by itself.
  void TheProgramSavesAPictureOfItsWindowWhenAsked() {
    Home home;
    const QString picture = QString::fromStdString(home.dir / "window.png");
    QProcessEnvironment env = Environment(home);
    env.insert(QStringLiteral("OSTRANA_SCREENSHOT"), picture);
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(kProgram, {});
    QVERIFY(program.waitForFinished(60000));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(QImage(picture).width() > 100);
  }

  void TheManualIsFoundBesideTheBuildTreeThenUnderThePrefix() {
    testsupport::TempDir tree;
    const QString bin = QString::fromStdString(tree / "bin");
    QDir().mkpath(bin);
    QCOMPARE(ManualUrl(bin, QStringLiteral("context-131174")), QUrl());
    testsupport::WriteFile(tree / "share/doc/ostrana/manual/index.html", "<html></html>");
    QUrl url = ManualUrl(bin, QString::fromLatin1(HELP_CONTENT_ANCHOR));
    QCOMPARE(url.toLocalFile(), QString::fromStdString(tree / "share/doc/ostrana/manual/index.html"));
    QCOMPARE(url.fragment(), QStringLiteral("context-131174"));
    // A build tree: the manual the build copies beside the executables comes first.
    testsupport::WriteFile(tree / "bin/manual/index.html", "<html></html>");
    QCOMPARE(ManualUrl(bin, {}).toLocalFile(), QString::fromStdString(tree / "bin/manual/index.html"));
  }

  // Only web addresses from the setting go to the browser.
  void OnlyWebAddressesAreOpened() {
    struct Case {
      const char* address;
      bool web;
    };
    const Case cases[] = {
        {"https://merrowby.example/ostrana/support", true},
        {"http://merrowby.example/", true},
        {"HTTPS://merrowby.example/", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"ftp://merrowby.example/", false},
        {"https://", false},
        {"", false},
    };
    for (const Case& c : cases) QVERIFY2(IsWebAddress(QUrl(QString::fromLatin1(c.address), QUrl::StrictMode)) == c.web, c.address);
    QCOMPARE(SupportAddress(), QString::fromLatin1(DEFAULT_SUPPORT_ADDRESS));
  }

  void TheAboutBoxShowsTheProgramAndItsFileVersion() {
    RecordingPrompter prompter;
    CAboutBox box(prompter);
    QCOMPARE(box.windowTitle(), QStringLiteral("About Ostrana"));
    QStringList texts;
    for (QLabel* label : box.findChildren<QLabel*>()) texts << label->text();
    QVERIFY(texts.contains(QStringLiteral("Ostrana Version 1.0")));
    QVERIFY(texts.contains(QStringLiteral("Merrowby Ostrana")));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")).match(ProgramFileVersion()).hasMatch());
    QVERIFY(texts.contains(QStringLiteral("Version : ") + ProgramFileVersion()));
  }
};

QTEST_MAIN(ApplicationTest)
#include "application_test.moc"
