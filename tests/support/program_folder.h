// A temporary program folder (Data/ and Logs/) that OSTRANA_HOME points at for the life of the
// object, so the program's folders resolve into it.
#pragma once

#include <string>

#include "support/test_tree.h"

namespace testsupport {

class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
  const std::string& path() const { return m_dir.path(); }
  std::string data() const { return m_dir.path() + "/Data/"; }
  std::string logs() const { return m_dir.path() + "/Logs/"; }
  std::string operator/(const std::string& relative) const { return m_dir / relative; }

 private:
  TempDir m_dir;
  std::string m_previousHome;
  bool m_hadHome = false;
};

}  // namespace testsupport
