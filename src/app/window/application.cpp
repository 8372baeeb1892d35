#include "app/window/application.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/dispatch/program_folder_setup.h"
#include "app/tray/command_line.h"
#include "app/tray/window_state.h"
#include "app/window/desktop_editor_hooks.h"
#include "app/ui/icons.h"
#include "app/ui/prompter.h"
#include "app/window/main_window.h"

namespace {

// SIGTERM and SIGINT (a session that ends, Ctrl+C in a terminal) end the program as Exit does, so
// that running jobs are stopped and their logs closed: the handler only writes to a pipe that the
// event loop watches.
int g_signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

class CStopSignals {
 public:
  explicit CStopSignals(CMainWindow& window) {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &window, [&window] {
      char bytes[16];
      while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
      }
      window.Exit();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, &m_previous[signal == SIGINT]);
    m_installed = true;
  }
  ~CStopSignals() {
    if (m_installed) {
      sigaction(SIGTERM, &m_previous[0], nullptr);
      sigaction(SIGINT, &m_previous[1], nullptr);
    }
    m_notifier.reset();
    for (int& fd : g_signalPipe) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

 private:
  std::unique_ptr<QSocketNotifier> m_notifier;
  struct sigaction m_previous[2] {};
  bool m_installed = false;
};

// OSTRANA_SCREENSHOT=path: once started, the window saves a picture of itself there and closes.
void ScreenshotWhenAsked(CMainWindow& window) {
  const QString path = qEnvironmentVariable("OSTRANA_SCREENSHOT");
  if (path.isEmpty()) return;
  QTimer::singleShot(1500, &window, [&window, path] {
    window.grab().save(path);
    window.close();
  });
}

}  // namespace

bool HasDisplay(int argc, char** argv, const std::function<std::string(const char*)>& environment) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (!environment(name).empty()) return true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 && i + 1 < argc) return true;
  return false;
}

int RunDesktopProgram(int argc, char** argv) {
  const auto environment = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  if (!HasDisplay(argc, argv, environment)) {
    std::fprintf(stderr, "%s\n", NO_DISPLAY_TEXT);
    return 1;
  }
  // Before QApplication takes out the arguments it knows.
  const bool startHidden = CommandLineAsksForTray(argc, argv);
  CDesktopApplication application(argc, argv, startHidden);
  return application.Exec();
}

CDesktopApplication::CDesktopApplication(int& argc, char** argv, bool startHidden)
    : m_app(argc, argv), m_startHidden(startHidden) {
  QApplication::setOrganizationName(QStringLiteral("Merrowby"));
  QApplication::setApplicationName(QStringLiteral("Ostrana"));
  QApplication::setWindowIcon(ProgramIcon(QStringLiteral("ostrana")));
  QApplication::setQuitOnLastWindowClosed(false);  // the window's close ends the program itself
}

CDesktopApplication::~CDesktopApplication() = default;

int CDesktopApplication::Refuse(const QString& text) {
  std::fprintf(stderr, "ostrana: %s\n", text.toLocal8Bit().constData());
  m_prompter->Tell(nullptr, text, Prompter::Icon::Error);
  return 1;
}

int CDesktopApplication::Exec() {
  m_prompter = std::make_unique<QtPrompter>();

  // An installed program's first start makes its per-user program folder.
  std::string error;
  if (!PrepareProgramFolder(error)) return Refuse(QString::fromStdString(error));

  CDesktopEditorHooks hooks(*m_prompter);
  CMainWindow window(*m_prompter, &hooks);
  switch (window.Open()) {
    case StartupCheck::Ready: break;
    case StartupCheck::AlreadyRunning: return Refuse(QString::fromLatin1(ALREADY_RUNNING_TEXT));
    case StartupCheck::GuardFailed: return Refuse(QString::fromStdString(window.Core().GuardError()));
    case StartupCheck::NoDatabase: return Refuse(QString::fromLatin1(DATABASE_PROBLEM_TEXT));
  }
  if (!window.Initialise(m_startHidden)) return 1;  // the options could not be read: said already
  CStopSignals stopSignals(window);
  window.Hider().ShowAtStart();
  ScreenshotWhenAsked(window);
  const int status = QApplication::exec();
  window.Shutdown();  // signals stay caught meanwhile: a second one does not cut the shut-down short
  return status;
}
