/*
 * Checks how the program folder is chosen from OSTRANA_HOME, a marker file beside the executable,
 * XDG_DATA_HOME and HOME, and how the data, logs and tips paths follow from it. The tests build
 * small folder trees in a temporary directory, set the variables through a scoped guard, and
 * compare the chosen folder and its kind with what is expected. The environment belongs to the
 * whole process, so each guard must live until the calls that depend on it are done.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

#include "platform/fs/program_folders.h"
#include "support/test_tree.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Sets or clears one environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : m_name(name) {
    // The old value is copied into a string before the change, because setenv or unsetenv may
    // invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) m_old = old;
    // Null removes the variable, while "" sets it to an empty value; the cases below need both
    // states.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    // An empty optional means the variable did not exist before, so it is removed again rather
    // than left as an empty string.
    if (m_old)
      setenv(m_name, m_old->c_str(), 1);
    else
      unsetenv(m_name);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* m_name;
  std::optional<std::string> m_old;
};

// Turns the kind into text so that a failed comparison prints a readable name.
const char* KindName(ProgramFolderKind kind) {
  switch (kind) {
    case ProgramFolderKind::Home: return "Home";
    case ProgramFolderKind::BuildTree: return "BuildTree";
    case ProgramFolderKind::PerUser: return "PerUser";
  }
  return "?";
}

}  // namespace

// The rule, in its order: OSTRANA_HOME, the marked executable folder, the per-user folder.
TEST(ProgramFolders, RuleForEachEnvironment) {
  TempDir dir;
  const std::string marked = dir / "build/bin";
  const std::string plain = dir / "usr/bin";
  WriteFile(marked + "/" + PROGRAM_FOLDER_MARKER, "");
  WriteFile(plain + "/ostrana", "");
  const std::string xdg = dir / "xdg";
  const std::string xdgSlash = xdg + "/";
  const std::string home = dir / "home";

  // For the three variables, nullptr means unset and "" means set but empty.
  struct Case {
    const char* what;
    std::string exe;
    const char* ostranaHome;
    const char* xdgDataHome;
    const char* homeVariable;
    std::string folder;
    ProgramFolderKind kind;
  };
  // The c_str() pointers borrow from the strings declared above, which must stay unchanged while
  // the cases are in use.
  const Case cases[] = {
      {"OSTRANA_HOME wins over the marker", marked, "/srv/ostrana", xdg.c_str(), home.c_str(), "/srv/ostrana",
       ProgramFolderKind::Home},
      {"OSTRANA_HOME without its trailing slash", plain, "/srv/ostrana//", nullptr, home.c_str(), "/srv/ostrana",
       ProgramFolderKind::Home},
      {"an empty OSTRANA_HOME counts as unset", marked, "", nullptr, home.c_str(), marked,
       ProgramFolderKind::BuildTree},
      {"the marked executable folder", marked + "/", nullptr, xdg.c_str(), home.c_str(), marked,
       ProgramFolderKind::BuildTree},
      {"installed: XDG_DATA_HOME", plain, nullptr, xdg.c_str(), home.c_str(), xdg + "/ostrana",
       ProgramFolderKind::PerUser},
      {"installed: XDG_DATA_HOME with a trailing slash", plain, nullptr, xdgSlash.c_str(), home.c_str(),
       xdg + "/ostrana", ProgramFolderKind::PerUser},
      {"installed: no XDG_DATA_HOME", plain, nullptr, nullptr, home.c_str(), home + "/.local/share/ostrana",
       ProgramFolderKind::PerUser},
      {"installed: an empty XDG_DATA_HOME", plain, nullptr, "", home.c_str(), home + "/.local/share/ostrana",
       ProgramFolderKind::PerUser},
      {"installed: a relative XDG_DATA_HOME is ignored", plain, nullptr, "rel/data", home.c_str(),
       home + "/.local/share/ostrana", ProgramFolderKind::PerUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The guards end with each pass of the loop, so every case starts from the original
    // environment.
    ScopedVariable ostranaHome("OSTRANA_HOME", c.ostranaHome);
    ScopedVariable xdgDataHome("XDG_DATA_HOME", c.xdgDataHome);
    ScopedVariable homeVariable("HOME", c.homeVariable);
    const ProgramFolderChoice choice = ChooseProgramFolder(c.exe);
    EXPECT_EQ(choice.folder, c.folder);
    EXPECT_STREQ(KindName(choice.kind), KindName(c.kind));
  }
}

// A marker that is a folder, not a file, marks nothing.
TEST(ProgramFolders, MarkerMustBeAFile) {
  TempDir dir;
  // Writing a file "x" beneath the marker's name makes the marker itself a directory.
  WriteFile(dir / (std::string("bin/") + PROGRAM_FOLDER_MARKER + "/x"), "");
  ScopedVariable ostranaHome("OSTRANA_HOME", nullptr);
  // The temporary string may die after this line, since setenv copies the value and the guard
  // keeps only the name.
  ScopedVariable xdgDataHome("XDG_DATA_HOME", (dir / "xdg").c_str());
  const ProgramFolderChoice choice = ChooseProgramFolder(dir / "bin");
  EXPECT_EQ(choice.folder, dir / "xdg/ostrana");
  EXPECT_EQ(choice.kind, ProgramFolderKind::PerUser);
}

// The build marks the folder of its executables, so a build tree is its own program folder, with
// the tips and the manual beside the executables as an installation has them.
TEST(ProgramFolders, BuildTreeIsMarked) {
  ScopedVariable ostranaHome("OSTRANA_HOME", nullptr);
  const ProgramFolderChoice choice = ChooseProgramFolder(OSTRANA_BIN_DIR);
  EXPECT_EQ(choice.folder, OSTRANA_BIN_DIR);
  EXPECT_EQ(choice.kind, ProgramFolderKind::BuildTree);
  for (const char* file : {"tips.txt", "manual/index.html", "manual/manual.css", "manual/images/ostrana.svg"})
    EXPECT_TRUE(testsupport::Exists(std::string(OSTRANA_BIN_DIR) + "/" + file)) << file;
}

TEST(ProgramFolders, DataAndLogsFollowTheProgramFolder) {
  // The trailing slash is dropped from the program folder, yet the data and logs folders are
  // expected to end in one.
  ScopedVariable home("OSTRANA_HOME", "/srv/ostrana/");
  EXPECT_EQ(GetProgramFolder(), "/srv/ostrana");
  EXPECT_EQ(GetDataFolder(), "/srv/ostrana/Data/");
  EXPECT_EQ(GetLogsFolder(), "/srv/ostrana/Logs/");
}

// The tips file of the program folder comes first; without one, the one beside the executable.
TEST(ProgramFolders, TipsFileOfTheProgramFolderFirst) {
  TempDir dir;
  ScopedVariable home("OSTRANA_HOME", dir.path().c_str());
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  // readlink adds no terminating zero, so the string is built from the returned length.
  const std::string exe(buffer, static_cast<size_t>(n));
  const std::string exeFolder = exe.substr(0, exe.rfind('/'));
  EXPECT_EQ(GetExecutableFolder(), exeFolder);
  // Going up one more level gives the prefix: for /a/bin/test the folder is /a/bin, the prefix /a,
  // and the expected file /a/share/ostrana/tips.txt.
  const std::string prefix = exeFolder.substr(0, exeFolder.rfind('/'));
  EXPECT_EQ(GetTipsFile(), prefix + "/share/ostrana/tips.txt");  // none anywhere: the installed place
  WriteFile(dir / "tips.txt", "A tip\n");
  // The same call must now give another answer, so the earlier result may not be cached.
  EXPECT_EQ(GetTipsFile(), dir / "tips.txt");
}
