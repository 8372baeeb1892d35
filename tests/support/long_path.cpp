/*
 * Makes a chain of nested folders whose full path can be longer than one system call accepts, and
 * writes, reads and removes files at its end. This works because the chain's path is never passed
 * whole: each step opens one name relative to the descriptor of the folder above it. The
 * constructor records the names, and the other methods start again from the root.
 */
#include "support/long_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Opens the folder `name` of the open folder `parent`, without following a link.
int OpenFolderAt(int parent, const std::string& name) {
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes `name` of the open folder `parent` with everything below it.
void RemoveAt(int parent, const std::string& name) {
  int fd = OpenFolderAt(parent, name);
  // What does not open as a folder, such as a file or a link, is unlinked as a plain name.
  if (fd < 0) {
    unlinkat(parent, name.c_str(), 0);
    return;
  }
  fchmod(fd, 0700);  // folders a test made unreadable go too
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  // The names are gathered before anything is deleted, since POSIX leaves open what readdir
  // returns when the folder changes during the scan.
  std::vector<std::string> entries;
  while (dirent* d = readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) entries.push_back(d->d_name);
  }
  for (const std::string& entry : entries) {
    struct stat st {};
    // A link to a folder counts as a link here, so it is removed itself and its target is left
    // alone.
    if (fstatat(dirfd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      RemoveAt(dirfd(dir), entry);
    else
      unlinkat(dirfd(dir), entry.c_str(), 0);
  }
  // This also closes fd, which fdopendir took over.
  closedir(dir);
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

FolderChain::FolderChain(std::string root, size_t length) : m_root(std::move(root)), m_path(m_root) {
  if (length <= m_root.size() + 1) throw std::runtime_error("a folder chain must be longer than its root");
  int fd = open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open " + m_root);
  while (m_path.size() < length) {
    // Each step adds "/" and a name; the last one is cut to reach the length exactly, and the one
    // before it is kept short enough that the last one has at least one character.
    size_t left = length - m_path.size() - 1;
    // With 201 characters left, a name of 200 would leave only the next slash and no name, so this
    // one gets 199 and the last one gets 1. With 202 left, 200 fits: a slash and one character
    // remain.
    size_t size = left <= 200 ? left : (left - 200 < 2 ? left - 2 : 200);
    std::string name = std::to_string(m_names.size()) + "_";
    name.resize(size, 'd');
    if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make a folder of the chain");
    int next = OpenFolderAt(fd, name);
    close(fd);
    if (next < 0) Fail("cannot open a folder of the chain");
    fd = next;
    m_names.push_back(name);
    m_path += "/" + name;
  }
  close(fd);
}

FolderChain::~FolderChain() {
  int fd = open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (!m_names.empty()) RemoveAt(fd, m_names.front());
  close(fd);
}

// The caller owns the returned descriptor and has to close it.
int FolderChain::OpenDeepest() const {
  int fd = open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open " + m_root);
  for (const std::string& name : m_names) {
    int next = OpenFolderAt(fd, name);
    close(fd);
    if (next < 0) Fail("cannot open a folder of the chain");
    fd = next;
  }
  return fd;
}

void FolderChain::Write(const std::string& relative, const std::string& content) const {
  int fd = OpenDeepest();
  size_t begin = 0;
  // Each part before a slash is a folder to make or enter; what follows the last slash is the file
  // name.
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', begin)) {
    const std::string name = relative.substr(begin, slash - begin);
    if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot make " + name);
    int next = OpenFolderAt(fd, name);
    close(fd);
    if (next < 0) Fail("cannot open " + name);
    fd = next;
    begin = slash + 1;
  }
  int file = openat(fd, relative.substr(begin).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  close(fd);
  if (file < 0) Fail("cannot write " + relative);
  // A write that stores fewer bytes than asked counts as a failure too.
  bool written = write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  close(file);
  if (!written) Fail("cannot write " + relative);
}

std::string FolderChain::Read(const std::string& relative) const {
  int fd = OpenDeepest();
  std::string path = relative;
  int file = -1;
  size_t begin = 0;
  // The walk is the one in Write, except that a missing folder is an error and is not made.
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', begin)) {
    int next = OpenFolderAt(fd, path.substr(begin, slash - begin));
    close(fd);
    if (next < 0) Fail("cannot open a folder of " + relative);
    fd = next;
    begin = slash + 1;
  }
  file = openat(fd, path.substr(begin).c_str(), O_RDONLY | O_CLOEXEC);
  close(fd);
  if (file < 0) Fail("cannot read " + relative);
  std::string content;
  char buffer[4096];
  ssize_t n;
  while ((n = read(file, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(n));
  close(file);
  return content;
}

}  // namespace testsupport
