// How ostrana-cli run shows its jobs: in place under a pseudo-terminal, as tab-separated lines when
// piped, and only the failures with --quiet.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_home.h"
#include "support/test_tree.h"

using clitest::CliHome;
using clitest::kCli;
using clitest::Result;
using testsupport::MakeTree;
using testsupport::ShellQuote;

namespace {

// ostrana-cli with a pseudo-terminal as its standard output (Python's pty module), 100 columns
// wide: everything it wrote there, and its exit status.
Result UnderTerminal(const CliHome& h, const std::string& arguments) {
  const std::string script = h / "on_terminal.py";
  testsupport::WriteFile(script,
                         "import fcntl, os, pty, struct, sys, termios\n"
                         "pid, fd = pty.fork()\n"
                         "if pid == 0:\n"
                         "    os.environ.pop('OSTRANA_HOME', None)\n"
                         "    os.environ['TERM'] = 'xterm'\n"
                         "    os.execv(sys.argv[1], sys.argv[1:])\n"
                         "fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 100, 0, 0))\n"
                         "out = b''\n"
                         "while True:\n"
                         "    try:\n"
                         "        data = os.read(fd, 65536)\n"
                         "    except OSError:\n"
                         "        break\n"
                         "    if not data:\n"
                         "        break\n"
                         "    out += data\n"
                         "_, status = os.waitpid(pid, 0)\n"
                         "sys.stdout.buffer.write(out)\n"
                         "sys.exit(os.waitstatus_to_exitcode(status))\n");
  Result r;
  r.status = testsupport::RunCommand("/usr/bin/python3 " + ShellQuote(script) + " " + ShellQuote(kCli) + " --home " +
                                         ShellQuote(h.Home()) + " " + arguments,
                                     &r.out);
  return r;
}

// The screen that `output` leaves on a terminal that knows CR, LF, cursor up (ESC [ n A), erase
// line (ESC [ 2 K) and erase below (ESC [ J); the rows from the first one written, without the
// empty one the cursor ends on.
std::vector<std::string> Screen(const std::string& output) {
  std::vector<std::string> rows(1);
  size_t row = 0, column = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    const char ch = output[i];
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else if (ch == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      size_t end = i + 2;
      while (end < output.size() && std::isdigit(static_cast<unsigned char>(output[end]))) ++end;
      const int n = end > i + 2 ? std::stoi(output.substr(i + 2, end - i - 2)) : 0;
      const char command = end < output.size() ? output[end] : '?';
      if (command == 'A') row = row >= static_cast<size_t>(n) ? row - n : 0;
      else if (command == 'K') rows[row].clear();
      else if (command == 'J') rows.resize(row + 1), rows[row].resize(std::min(rows[row].size(), column));
      else ADD_FAILURE() << "unexpected escape sequence " << output.substr(i, end - i + 1);
      i = end;
    } else {
      if (rows[row].size() < column) rows[row].resize(column, ' ');
      rows[row].replace(column, 1, 1, ch);
      ++column;
    }
  }
  if (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

}  // namespace

TEST(CliRunDisplay, OnATerminalEachJobKeepsOneLineThatEndsWithItsStatusAndFigures) {
  CliHome h;
  MakeTree(h / "one", {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
  const std::string first = h.New("sync Mirror --first " + ShellQuote(h / "one") + " --second " + ShellQuote(h / "two"));
  const std::string second =
      h.New("sync Broken --first " + ShellQuote(h / "missing") + " --second " + ShellQuote(h / "three"));

  Result r = UnderTerminal(h, "run " + first + " " + second);
  EXPECT_EQ(r.status, 1) << r.out;  // the second failed
  EXPECT_EQ(r.out.find('\t'), std::string::npos) << "tab-separated lines on a terminal: " << r.out;
  const std::vector<std::string> screen = Screen(r.out);
  ASSERT_EQ(screen.size(), 2u) << r.out;
  EXPECT_EQ(screen[0].rfind(first + " Mirror  Success  2 files  9 B  in ", 0), 0u) << screen[0];
  EXPECT_EQ(screen[1].rfind(second + " Broken  Failed", 0), 0u) << screen[1];
  for (const std::string& line : screen) EXPECT_LT(line.size(), 100u);
  EXPECT_EQ(testsupport::ReadTree(h / "two"), (testsupport::Tree{{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}));

  // --quiet shows no progress there either: only the failure, as a line.
  r = UnderTerminal(h, "run --quiet " + first + " " + second);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, second + "\tBroken\tFailed\r\n");
}

TEST(CliRunDisplay, QuietLinesNameOnlyTheJobsThatDidNotSucceed) {
  CliHome h;
  MakeTree(h / "one", {{"a.txt", "alpha"}});
  const std::string fine = h.New("sync Fine --first " + ShellQuote(h / "one") + " --second " + ShellQuote(h / "two"));
  const std::string broken =
      h.New("sync Broken --first " + ShellQuote(h / "missing") + " --second " + ShellQuote(h / "three"));

  Result r = h.Cli("run -q " + fine + " " + broken);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, broken + "\tBroken\tFailed\n");
  r = h.Cli("run --quiet " + fine);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  // Piped, every change is a line of its own, none twice and no terminal control.
  r = h.Cli("run " + broken);
  EXPECT_EQ(r.out, broken + "\tBroken\tPending\n" + broken + "\tBroken\t1 %\n" + broken + "\tBroken\t100 %\n" + broken +
                       "\tBroken\tFailed\n");
}
