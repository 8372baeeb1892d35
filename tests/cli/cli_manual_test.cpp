// The manual page and the bash completion of ostrana-cli: the page is well-formed roff and names
// every command, option and field that the program's own help names; the completion, sourced in
// bash, completes commands, options, values and the job ids of the program folder.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_home.h"
#include "support/test_tree.h"

using clitest::CliHome;
using clitest::kCli;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

const std::string kPage = OSTRANA_SOURCE_DIR "/doc/ostrana-cli.1";
const std::string kCompletion = OSTRANA_SOURCE_DIR "/data/ostrana-cli.bash-completion";

const char* const kCommands[] = {"init", "list",   "run",    "run-due", "new",    "show",
                                 "set",  "delete", "export", "import",  "duplicate", "schedule"};

// Every word with a hyphen or two leading hyphens in the help of ostrana-cli and of each command:
// its options, fields and values.
std::set<std::string> HelpWords() {
  std::string help;
  EXPECT_EQ(RunCommand(ShellQuote(kCli) + " --help", &help), 0);
  for (const char* command : kCommands) {
    std::string text;
    RunCommand(ShellQuote(kCli) + " " + command + " --help 2>&1", &text);
    help += text;
  }
  std::set<std::string> words;
  const std::regex word(R"((--[a-z][a-z-]*|\b[a-z]+(-[a-z]+)+\b))");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), word); it != std::sregex_iterator(); ++it)
    words.insert(it->str());
  return words;
}

// `text` as roff source writes it: every "-" as "\-".
std::string Roff(std::string text) {
  for (size_t at = 0; (at = text.find('-', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\-");
  return text;
}

}  // namespace

TEST(CliManual, ThePageIsWellFormedAndNamesEveryCommandOptionAndField) {
  std::string output;
  ASSERT_EQ(RunCommand("groff -man -ww -z " + ShellQuote(kPage) + " 2>&1", &output), 0);
  EXPECT_EQ(output, "") << "groff warns";
  ASSERT_EQ(RunCommand("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l " + ShellQuote(kPage) + " 2>&1 >/dev/null", &output),
            0);
  EXPECT_EQ(output, "") << "man warns";

  const std::string page = ReadFile(kPage);
  for (const char* command : kCommands) {
    // An entry of its own: a paragraph that opens with the command's name.
    const std::regex entry("\n\\.TP\n\\.B[IR]? " + std::regex_replace(Roff(command), std::regex(R"(\\)"), R"(\\)") +
                           "[ \n]");
    EXPECT_TRUE(std::regex_search(page, entry)) << "no entry for the command " << command;
  }
  const std::set<std::string> words = HelpWords();
  ASSERT_GT(words.size(), 50u);
  // Words of the help's prose, not names the program takes.
  const std::set<std::string> prose = {"tab-separated", "first-to", "per-user"};
  for (const std::string& word : words) {
    if (prose.count(word) == 0) {
      EXPECT_NE(page.find(Roff(word)), std::string::npos) << word;
    }
  }
  for (const char* section : {"EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "SCHEDULES", "FIELDS"}) {
    EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
  }
  for (const char* variable : {"OSTRANA_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
    EXPECT_NE(page.find(std::string(".B ") + variable), std::string::npos) << variable;
}

TEST(CliCompletion, CompletesCommandsOptionsValuesFieldsAndJobIds) {
  CliHome h;
  ASSERT_EQ(h.New("sync One --first " + ShellQuote(h / "a") + " --second " + ShellQuote(h / "b")), "1");
  ASSERT_EQ(h.New("sync Two --first " + ShellQuote(h / "a") + " --second " + ShellQuote(h / "c")), "2");
  const std::string home = h.Home();
  struct Case {
    std::vector<std::string> words;  // the line, the word being completed last
    std::string expected;            // the completions, one a line, sorted
  };
  const std::vector<Case> cases = {
      {{kCli, "r"}, "run\nrun-due\n"},
      {{kCli, "--h"}, "--help\n--home\n"},
      {{kCli, "--home", home, "run", ""}, "1\n2\n"},
      {{kCli, "--home=" + home, "run", "1", ""}, "1\n2\n"},
      {{kCli, "--home", home, "delete", "2"}, "2\n"},
      {{kCli, "run", "--d"}, "--dry-run\n"},
      {{kCli, "run-due", "--"}, "--help\n--quiet\n--verbose\n"},
      {{kCli, "new", ""}, "backup\nrestore\nsync\n"},
      {{kCli, "new", "backup", "Docs", "--mo"}, "--mode\n"},
      {{kCli, "new", "backup", "Docs", "--mode", "z"}, "zip\nzip-per-file\n"},
      {{kCli, "new", "sync", "M", "--direction", ""}, "both\nfirst-to-second\nsecond-to-first\n"},
      {{kCli, "--home", home, "set", ""}, "1\n2\n"},
      {{kCli, "--home", home, "set", "1", "delete-"}, "delete-orphans=\ndelete-source=\n"},
      {{kCli, "set", "1", "ext"}, "extras.\n"},
      {{kCli, "import", "--"}, "--help\n--keep-ids\n"},
      {{kCli, "schedule", "--"}, "--help\n--install\n--remove\n--show\n"},
  };
  const std::string script = h / "complete.sh";
  testsupport::WriteFile(script,
                         "source \"$1\"\n"
                         "shift\n"
                         "COMP_WORDS=(\"$@\")\n"
                         "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                         "_ostrana_cli\n"
                         "[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n"
                         "complete -p ostrana-cli >&2\n");
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += " " + ShellQuote(word);
    SCOPED_TRACE(line);
    std::string output;
    EXPECT_EQ(RunCommand("env -u OSTRANA_HOME bash " + ShellQuote(script) + " " + ShellQuote(kCompletion) + line +
                             " 2>/dev/null",
                         &output),
              0);
    EXPECT_EQ(output, c.expected);
  }
  // It is registered for the program's name.
  std::string registered;
  EXPECT_EQ(RunCommand("bash " + ShellQuote(script) + " " + ShellQuote(kCompletion) + " x 2>&1 >/dev/null", &registered),
            0);
  EXPECT_EQ(registered, "complete -F _ostrana_cli ostrana-cli\n");
}
