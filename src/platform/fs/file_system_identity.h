// Which file system holds a path: what tells one disk from another across mounts and reboots,
// so that a job can notice that its destination now lies on another disk (an unplugged disk's
// empty mount folder on the system disk).
#pragma once

#include <cstdint>
#include <string>

struct FileSystemIdentity {
  // The file system's UUID as /dev/disk/by-uuid names it; empty where it has none there (tmpfs,
  // network and FUSE file systems, btrfs subvolumes, systems without udev).
  std::string uuid;
  // statfs f_fsid as one number (the two halves, first in the high bits); 0 when the file system
  // gives none.
  uint64_t fsid = 0;
  // The folder where that file system is mounted ("/" for the root file system), and its type
  // ("ext4", "tmpfs"); as /proc/self/mountinfo gives them.
  std::string mountPoint;
  std::string type;

  bool operator==(const FileSystemIdentity&) const = default;
};
