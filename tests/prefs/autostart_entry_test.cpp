/*
 * Checks the two steps that make the program start at log-on: flags become a command line, and the
 * command becomes a desktop entry in a folder. The command is the only link between them: an empty
 * one, which results when the log-on flag is not set, makes the writer remove the entry.
 */
#include "prefs/autostart_entry.h"

#include <gtest/gtest.h>

#include "store/job_records.h"
#include "support/test_tree.h"

using testsupport::ReadFile;
using testsupport::TempDir;

TEST(AutostartEntry, CommandForEachChoice) {
  EXPECT_EQ(LogonCommand("/usr/bin/ostrana", 0), "");
  EXPECT_EQ(LogonCommand("/usr/bin/ostrana", GEN_SHOW_TIPS), "");
  EXPECT_EQ(LogonCommand("/usr/bin/ostrana", GEN_RUN_AT_LOGON), "\"/usr/bin/ostrana\"");
  EXPECT_EQ(LogonCommand("/usr/bin/ostrana", GEN_RUN_AT_LOGON | GEN_MINIMIZE_AT_START), "\"/usr/bin/ostrana\" /tray");
  // Characters a shell or the entry's own escapes would change stay one literal argument.
  EXPECT_EQ(QuotedExecArgument("/opt/my $app/a\"b`c\\d%e"),
            "\"/opt/my \\\\$app/a\\\\\"b\\\\`c\\\\\\\\d%%e\"");
}

TEST(AutostartEntry, WrittenValidatedAndRemoved) {
  TempDir dir;
  const std::string folder = dir / "config/autostart";
  const std::string path = folder + "/MWBOstrana.desktop";
  std::string error;
  // The second pass writes over the entry of the first, so replacing an existing file is covered
  // too.
  for (uint32_t flags : {GEN_RUN_AT_LOGON, GEN_RUN_AT_LOGON | GEN_MINIMIZE_AT_START}) {
    SCOPED_TRACE(flags);
    const std::string command = LogonCommand("/home/a user/Ostrana build/bin/ostrana", flags);
    ASSERT_TRUE(WriteAutostartEntry(folder, command, error)) << error;
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("\nExec=" + command + "\n"), std::string::npos) << text;
    std::string output;
    // The validator is optional: where it is not installed, only the Exec line is checked.
    if (testsupport::RunCommand("command -v desktop-file-validate >/dev/null") == 0) {
      EXPECT_EQ(testsupport::RunCommand("desktop-file-validate '" + path + "' 2>&1", &output), 0) << output;
      EXPECT_EQ(output, "");
    }
  }
  ASSERT_TRUE(WriteAutostartEntry(folder, "", error)) << error;
  EXPECT_FALSE(testsupport::Exists(path));
  // Removing an entry that is not there is no failure.
  EXPECT_TRUE(WriteAutostartEntry(folder, "", error)) << error;
}
