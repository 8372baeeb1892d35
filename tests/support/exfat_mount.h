// A small exFAT file system, mounted through FUSE for the life of the object: a destination that
// does not tell upper from lower case. Needs root (a loop device) and the exfat-fuse and exfatprogs
// packages; when any step fails, Mounted() is false and WhyNot() says which, so that a test can
// skip with that message.
#pragma once

#include <string>

#include "support/test_tree.h"

namespace testsupport {

class ExfatMount {
 public:
  explicit ExfatMount(int megabytes = 64);
  ~ExfatMount();  // unmounts and frees the loop device
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;

  bool Mounted() const { return m_mounted; }
  const std::string& WhyNot() const { return m_whyNot; }
  // The mounted folder.
  const std::string& path() const { return m_mountPoint; }

 private:
  bool Step(const std::string& commandLine, std::string* output = nullptr);

  TempDir m_dir;  // the image and the mount point; removed after the unmount
  std::string m_mountPoint;
  std::string m_device;
  bool m_mounted = false;
  std::string m_whyNot;
};

}  // namespace testsupport
