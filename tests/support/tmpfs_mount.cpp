/*
 * Mounts a small tmpfs inside a temporary folder and fills a file system to a chosen remainder. A
 * refused mount is kept as a reason to be asked for, not thrown, so callers check Mounted() first.
 */
#include "support/tmpfs_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace testsupport {

TmpfsMount::TmpfsMount(uint64_t bytes) : m_path(m_dir / "disk") {
  if (::mkdir(m_path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + m_path);
  const std::string options = "size=" + std::to_string(bytes);
  if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    m_mounted = true;
  } else {
    m_why = "mounting a tmpfs is not permitted here (" + std::string(std::strerror(errno)) + ")";
  }
}

// Runs before m_dir is destroyed, so the mount is detached by the time the folder is removed.
TmpfsMount::~TmpfsMount() {
  if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
}

std::string FillFileSystem(const std::string& folder, uint64_t leaveBytes) {
  constexpr size_t kPage = 4096;
  const std::string filler = folder + "/.filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot make " + filler);
  const std::vector<char> page(kPage, 'f');
  uint64_t written = 0;
  for (;;) {
    const ssize_t n = ::write(fd, page.data(), page.size());
    // Filling ends at the first write that fails or writes nothing; a short write still counts.
    if (n <= 0) break;
    written += static_cast<uint64_t>(n);
  }
  // Whole pages only, then give back what is to stay free.
  const uint64_t leave = (leaveBytes + kPage - 1) / kPage * kPage;
  // With leaveBytes 5000, leave is 8192; after 1048576 written bytes, keep is 1040384. If no more
  // than leave was written, keep is 0 instead of wrapping round.
  uint64_t keep = written / kPage * kPage;
  keep = keep > leave ? keep - leave : 0;
  const int truncated = ::ftruncate(fd, static_cast<off_t>(keep));
  ::close(fd);
  if (truncated != 0) throw std::runtime_error("cannot cut " + filler);
  return filler;
}

}  // namespace testsupport
