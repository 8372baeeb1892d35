/*
 * Makes, reads, compares and removes files for tests, partly through the standard file library and
 * partly through POSIX calls. Functions that need a shell tool build a command line with
 * ShellQuote and judge it by the exit status that RunCommand returns. Most failures to set up or
 * read a file are thrown, while cleanup in the TempDir destructor ignores them.
 */
#include "support/test_tree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "ostrana-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable first, so read-only folders made by a test go too.
  for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Must happen before the increment, which opens this folder to go down into it. Links are left
    // out because both is_directory and permissions follow them and could change a folder outside
    // the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(m_path, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // Looks at the link itself, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

void MakeTree(const std::string& root, const Tree& tree) {
  fs::create_directories(root);
  for (const auto& [relative, content] : tree) WriteFile(root + "/" + relative, content);
}

Tree ReadTree(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.is_symlink())
      tree[fs::relative(entry.path(), root).string()] = ReadFile(entry.path().string());
  }
  return tree;
}

int RunCommand(const std::string& commandLine, std::string* output) {
  // The parentheses make the redirection cover the whole line: in "a; b" the errors of both are
  // captured.
  std::string full = "(" + commandLine + ") 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (output) *output = text;
  if (status == -1) return -1;
  // A shell ended by a signal has no exit status and gives -1, as a failed popen does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

bool HaveProgram(const std::string& program) {
  return RunCommand("command -v " + ShellQuote(program) + " >/dev/null") == 0;
}

std::vector<std::string> HiddenFilesBelow(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  // A root that cannot be listed gives an empty result, and an error on the way ends the walk with
  // what was found so far.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (it->path().filename().string()[0] == '.') found.push_back(it->path().string());
  }
  return found;
}

std::string EndedProcessId() {
  const pid_t child = fork();
  // _exit keeps the child from running the parent's exit handlers or flushing its copied stdio
  // buffers.
  if (child == 0) _exit(0);
  if (child < 0 || waitpid(child, nullptr, 0) != child) throw std::runtime_error("cannot start a child process");
  return std::to_string(child);
}

void WriteSparseFile(const std::string& path, uint64_t size, const std::map<uint64_t, std::string>& pieces) {
  fs::create_directories(fs::path(path).parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // Sets the length without writing data, which leaves holes; a piece that ends beyond size would
  // lengthen the file.
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const auto& [offset, bytes] : pieces) {
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
  }
  // close stands first so that it runs even after an earlier failure.
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

uint64_t AllocatedBytes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

bool SameContent(const std::string& a, const std::string& b) {
  // cmp exits with nonzero both for a difference and for an unreadable file, so either gives
  // false.
  return RunCommand("cmp -s " + ShellQuote(a) + " " + ShellQuote(b)) == 0;
}

}  // namespace testsupport
