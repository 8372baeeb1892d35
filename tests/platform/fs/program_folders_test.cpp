/*
 * Checks where the program looks for its own folder and for the data and log folders below it.
 * OSTRANA_HOME decides when it holds a value; otherwise the folder of the running executable does.
 * ScopedHome changes the variable for one case and restores it afterwards, since the environment
 * is shared by the whole test process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/fs/program_folders.h"

namespace {

// Sets or clears OSTRANA_HOME for one test and puts the old value back.
class ScopedHome {
 public:
  explicit ScopedHome(const char* value) {
    const char* old = std::getenv("OSTRANA_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after the setenv or
    // unsetenv below.
    if (old) m_old = old;
    m_hadOld = old != nullptr;
    if (value)
      setenv("OSTRANA_HOME", value, 1);
    else
      unsetenv("OSTRANA_HOME");
  }
  ~ScopedHome() {
    if (m_hadOld)
      setenv("OSTRANA_HOME", m_old.c_str(), 1);
    else
      unsetenv("OSTRANA_HOME");
  }

 private:
  std::string m_old;
  // Tells a variable that was unset from one that was set but empty; m_old is empty in both cases.
  bool m_hadOld = false;
};

std::string ExecutableFolder() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink does not end its result with a zero byte, so the length comes from n; a failure (-1)
  // gives an empty path.
  std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/'));
}

}  // namespace

TEST(ProgramFolders, ExecutableFolderWithoutHome) {
  // The cast gives both list elements the type const char*, without which the loop's list would
  // have no single type. An empty variable must act like a missing one.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value ? "empty OSTRANA_HOME" : "no OSTRANA_HOME");
    ScopedHome home(value);
    EXPECT_EQ(GetProgramFolder(), ExecutableFolder());
    EXPECT_EQ(GetDataFolder(), ExecutableFolder() + "/Data/");
    EXPECT_EQ(GetLogsFolder(), ExecutableFolder() + "/Logs/");
  }
}

TEST(ProgramFolders, HomeVariableWins) {
  struct Case { const char* home; const char* program; };
  const Case cases[] = {{"/srv/ostrana", "/srv/ostrana"}, {"/srv/ostrana/", "/srv/ostrana"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    ScopedHome home(c.home);
    EXPECT_EQ(GetProgramFolder(), c.program);
    EXPECT_EQ(GetDataFolder(), std::string(c.program) + "/Data/");
    EXPECT_EQ(GetLogsFolder(), std::string(c.program) + "/Logs/");
  }
}
