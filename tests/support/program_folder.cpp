/*
 * Creates the data and log folders, then points OSTRANA_HOME at them until destruction.
 */
#include "support/program_folder.h"

#include <cstdlib>
#include <filesystem>

namespace testsupport {

ProgramFolder::ProgramFolder() {
  // Copied because setenv may invalidate getenv's pointer; the flag tells an empty value from an
  // unset one.
  if (const char* home = std::getenv("OSTRANA_HOME")) {
    m_hadHome = true;
    m_previousHome = home;
  }
  std::filesystem::create_directories(data());
  std::filesystem::create_directories(logs());
  setenv("OSTRANA_HOME", m_dir.path().c_str(), 1);
}

ProgramFolder::~ProgramFolder() {
  if (m_hadHome) setenv("OSTRANA_HOME", m_previousHome.c_str(), 1);
  else unsetenv("OSTRANA_HOME");
}

}  // namespace testsupport
