// A small tmpfs mounted for one test, for the faults of a real full disk. Mounting needs the
// privilege to mount; where it is missing the test skips (see Mounted and Why).
#pragma once

#include <cstdint>
#include <string>

#include "support/test_tree.h"

namespace testsupport {

class TmpfsMount {
 public:
  // Mounts a tmpfs of `bytes` (whole pages) on a fresh folder.
  explicit TmpfsMount(uint64_t bytes);
  // Unmounts it (lazily, should a file still be open) and removes the folder.
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool Mounted() const { return m_mounted; }
  // Why mounting failed, for the skip message.
  const std::string& Why() const { return m_why; }
  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

 private:
  TempDir m_dir;
  std::string m_path;
  bool m_mounted = false;
  std::string m_why;
};

// Fills the file system that holds `folder` with a file there until only `leaveBytes` (rounded
// up to whole pages) are free. Returns the filler's path.
std::string FillFileSystem(const std::string& folder, uint64_t leaveBytes);

}  // namespace testsupport
