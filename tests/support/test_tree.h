// Temporary folders and small file trees for tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the temporary folder, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

 private:
  std::string m_path;
};

// Writes `content` to `path`, creating parent folders.
void WriteFile(const std::string& path, const std::string& content);
// The whole content of `path`; throws std::runtime_error when it cannot be read.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// A tree as a map of relative path to content. MakeTree writes it under `root`; ReadTree reads
// every regular file under `root` back (folders appear only through their files).
using Tree = std::map<std::string, std::string>;
void MakeTree(const std::string& root, const Tree& tree);
Tree ReadTree(const std::string& root);

// Writes a sparse file of `size` bytes that holds `pieces` (offset to bytes) and holes elsewhere.
void WriteSparseFile(const std::string& path, uint64_t size, const std::map<uint64_t, std::string>& pieces);
// The bytes a file takes on the disk (st_blocks of 512 bytes); throws when it cannot be read.
uint64_t AllocatedBytes(const std::string& path);
// Whether two files hold the same bytes (holes read as zeros), by `cmp`.
bool SameContent(const std::string& a, const std::string& b);

// Runs a shell command line; returns its exit status (-1 when it could not run) and its combined
// standard output and error in `output`.
int RunCommand(const std::string& commandLine, std::string* output = nullptr);
// Quotes `text` for a POSIX shell.
std::string ShellQuote(const std::string& text);
// True when `program` is found on PATH.
bool HaveProgram(const std::string& program);
// Hidden files anywhere below `root` (a name that begins with "."): the temporary files a writer
// leaves before their rename.
std::vector<std::string> HiddenFilesBelow(const std::string& root);
// The id of a child process that has ended and been reaped: temporary names carrying it are
// leftovers of a process that cannot still be writing.
std::string EndedProcessId();

}  // namespace testsupport
