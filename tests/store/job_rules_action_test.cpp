/*
 * Checks that a picked program path survives as a single command word and that program lines too
 * long for their fields are refused. Quoted paths go back through GLib's shell parser, so the test
 * compares the resulting words and not only the quoting style.
 */
#include "store/job_rules_action.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The words the runner's splitter makes of a command line (the same GLib parser).
std::vector<std::string> Split(const std::string& commandLine) {
  // On a parse error, such as an unclosed quote, the list stays empty and so never equals the one
  // expected word. The words are copied before g_strfreev releases GLib's array.
  gint argc = 0;
  gchar** argv = nullptr;
  std::vector<std::string> words;
  if (!g_shell_parse_argv(commandLine.c_str(), &argc, &argv, nullptr)) return words;
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
  g_strfreev(argv);
  return words;
}

}  // namespace

TEST(ProgramPath, APickedFileRunsAsOneWord) {
  const char* paths[] = {
      "/usr/local/bin/before.sh",
      "/home/anna/My Scripts/after job.sh",
      "/home/anna/it's here.sh",
      "/home/anna/say \"hi\".sh",
      "/home/anna/back\\slash",
      "/home/anna/#1.sh",
      "/home/anna/tab\there",
      "/home/anna/$HOME;rm -rf ~",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Split(QuoteProgramPath(path)), std::vector<std::string>{path});
  }
  // A plain path stays as the user would have typed it.
  EXPECT_EQ(QuoteProgramPath("/usr/local/bin/before.sh"), "/usr/local/bin/before.sh");
  EXPECT_EQ(QuoteProgramPath("/home/anna/My Scripts/a.sh"), "'/home/anna/My Scripts/a.sh'");
}

TEST(ProgramLines, RefusedBeyondTheirFields) {
  const std::string fits(259, 'x');
  // This has the same 260 bytes as the 'x' text one over the limit, so equal numbers in both
  // messages show that bytes are counted, not characters.
  std::string wide;  // 130 two-byte characters: 260 bytes
  for (int i = 0; i < 130; ++i) wide += "\xC3\xA9";
  EXPECT_FALSE(CheckProgramLines(fits, fits).Refused());
  // Both programs are optional, so empty lines pass.
  EXPECT_FALSE(CheckProgramLines("", "").Refused());
  const JobRuleProblem before = CheckProgramLines(fits + "x", "");
  EXPECT_EQ(before.rule, "The program to run before the job is too long: at most 259 bytes (UTF-8), not 260");
  EXPECT_EQ(before.field, JobField::ProgramBefore);
  const JobRuleProblem after = CheckProgramLines("", wide);
  EXPECT_EQ(after.rule, "The program to run after the job is too long: at most 259 bytes (UTF-8), not 260");
  EXPECT_EQ(after.field, JobField::ProgramAfter);
}
