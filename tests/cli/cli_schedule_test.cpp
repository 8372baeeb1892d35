// ostrana-cli schedule: the systemd user units and the crontab line that run run-due every minute.
#include <gtest/gtest.h>

#include <string>

#include "support/test_tree.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ShellQuote;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const std::string kCli = OSTRANA_BIN_DIR "/ostrana-cli";

// The part of `text` from the line after `heading` to the next line that begins with "# ".
std::string Section(const std::string& text, const std::string& heading) {
  const size_t at = text.find(heading);
  if (at == std::string::npos) return {};
  const size_t start = text.find('\n', at) + 1;
  const size_t end = text.find("\n# ", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

}  // namespace

TEST(CliSchedule, TheUnitsPassSystemdsCheckAndNameTheProgramFolderExactly) {
  TempDir dir;
  // A program folder whose name needs quoting in every form it is written in.
  const std::string home = dir / "my $HOME 100% \"backups\"";
  ASSERT_EQ(RunCommand(ShellQuote(kCli) + " --home " + ShellQuote(home) + " init"), 0);
  std::string out;
  ASSERT_EQ(RunCommand(ShellQuote(kCli) + " --home " + ShellQuote(home) + " schedule --show", &out), 0) << out;
  const std::string service = Section(out, "ostrana-run-due.service");
  const std::string timer = Section(out, "ostrana-run-due.timer");
  EXPECT_NE(service.find("ExecStart=\"" + kCli + "\" --home \"" + dir.path() +
                         "/my $$HOME 100%% \\\"backups\\\"\" run-due\n"),
            std::string::npos)
      << service;
  EXPECT_NE(timer.find("OnCalendar=*-*-* *:*:00\n"), std::string::npos) << timer;
  EXPECT_NE(timer.find("Unit=ostrana-run-due.service\n"), std::string::npos) << timer;

  if (RunCommand("command -v systemd-analyze >/dev/null") != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string units = dir / "units";
  WriteFile(units + "/ostrana-run-due.service", service);
  WriteFile(units + "/ostrana-run-due.timer", timer);
  std::string verified;
  const int status = RunCommand("cd " + ShellQuote(units) +
                                    " && systemd-analyze verify --man=no ./ostrana-run-due.service ./ostrana-run-due.timer 2>&1",
                                &verified);
  EXPECT_EQ(status, 0) << verified;
  EXPECT_EQ(verified.find("ostrana-run-due"), std::string::npos) << verified;

  // The crontab line, run by a shell as cron would, reaches the same program folder.
  const std::string crontab = Section(out, "# crontab");
  ASSERT_EQ(crontab.rfind("* * * * * ", 0), 0u) << crontab;
  std::string command = crontab.substr(10);
  command.pop_back();  // its line end
  std::string unescaped;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '\\' && i + 1 < command.size() && command[i + 1] == '%') continue;  // cron's own escape
    unescaped += command[i];
  }
  std::string ran;
  EXPECT_EQ(RunCommand("/bin/sh -c " + ShellQuote(unescaped) + " 2>&1", &ran), 0) << ran;
}

TEST(CliSchedule, WithoutASystemdUserInstanceInstallPrintsTheCrontabLineAndWritesNothing) {
  TempDir dir;
  const std::string home = dir / "home";
  ASSERT_EQ(RunCommand(ShellQuote(kCli) + " --home " + ShellQuote(home) + " init"), 0);
  // No session bus and no runtime folder: systemctl --user cannot reach a manager.
  const std::string env = "env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=" + ShellQuote(dir / "none") +
                          " XDG_CONFIG_HOME=" + ShellQuote(dir / "config") + " ";
  std::string out;
  EXPECT_EQ(RunCommand(env + ShellQuote(kCli) + " --home " + ShellQuote(home) + " schedule --install", &out), 1)
      << out;
  EXPECT_NE(out.find("crontab -e"), std::string::npos) << out;
  EXPECT_NE(out.find("* * * * * '" + kCli + "' --home '" + home + "' run-due"), std::string::npos) << out;
  EXPECT_FALSE(Exists(dir / "config/systemd/user/ostrana-run-due.service"));
  EXPECT_EQ(RunCommand(env + ShellQuote(kCli) + " schedule --now 2>/dev/null"), 2);
}
