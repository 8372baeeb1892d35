// Folders whose paths grow longer than the system takes (PATH_MAX), for tests of what the program
// does with them. Paths that long can be reached only one name at a time from an open folder, so
// the chain is made and removed that way.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class FolderChain {
 public:
  // Makes folders below the existing folder `root`, each named with at most 200 characters,
  // until the path of the deepest is exactly `length` characters long (more than root's).
  FolderChain(std::string root, size_t length);
  // Removes the first folder of the chain with everything below it.
  ~FolderChain();
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // The path of the deepest folder.
  const std::string& Path() const { return m_path; }
  // Writes `content` to `relative` below the deepest folder, making the folders it names.
  // Throws std::runtime_error on failure.
  void Write(const std::string& relative, const std::string& content) const;
  // The content of `relative` below the deepest folder; throws std::runtime_error on failure.
  std::string Read(const std::string& relative) const;

 private:
  // An open descriptor of the deepest folder; the caller closes it.
  int OpenDeepest() const;

  std::string m_root;
  std::vector<std::string> m_names;
  std::string m_path;
};

}  // namespace testsupport
