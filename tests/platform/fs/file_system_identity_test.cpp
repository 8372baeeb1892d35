// Which file system holds a path, read from the real mounts of this machine.
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fs/file_system.h"
#include "support/test_tree.h"
#include "support/tmpfs_mount.h"

using testsupport::TempDir;
using testsupport::TmpfsMount;

namespace {

FileSystemIdentity Identify(const std::string& path) {
  FileSystemIdentity identity;
  int err = 0;
  EXPECT_TRUE(SystemFileSystem().IdentifyFileSystem(path, identity, err)) << path << ": " << std::strerror(err);
  return identity;
}

}  // namespace

TEST(FileSystemIdentity, RootAndMountedDiskDiffer) {
  const FileSystemIdentity root = Identify("/");
  EXPECT_EQ(root.mountPoint, "/");
  EXPECT_FALSE(root.type.empty());

  TmpfsMount disk(1 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  testsupport::WriteFile(disk / "backups/a.txt", "a");
  const FileSystemIdentity mounted = Identify(disk.path());
  EXPECT_EQ(mounted.mountPoint, disk.path());
  EXPECT_EQ(mounted.type, "tmpfs");
  EXPECT_TRUE(mounted.uuid.empty());
  // Every path below the mount point, a file too, is on the same file system.
  EXPECT_EQ(Identify(disk / "backups"), mounted);
  EXPECT_EQ(Identify(disk / "backups/a.txt"), mounted);
  EXPECT_NE(mounted, root);
  // The folder that held the mount point is not on it.
  EXPECT_NE(Identify(disk.path() + "/.."), mounted);
}

// mountinfo writes blanks of a mount point as octal escapes; the identity has the real name.
TEST(FileSystemIdentity, MountPointWithBlankInItsName) {
  TempDir dir;
  const std::string point = dir / "My Disk";
  ASSERT_EQ(::mkdir(point.c_str(), 0755), 0);
  if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1048576") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(errno) << ")";
  const FileSystemIdentity identity = Identify(point);
  ::umount2(point.c_str(), MNT_DETACH);
  EXPECT_EQ(identity.mountPoint, point);
}

TEST(FileSystemIdentity, MissingPathFails) {
  TempDir dir;
  FileSystemIdentity identity;
  int err = 0;
  EXPECT_FALSE(SystemFileSystem().IdentifyFileSystem(dir / "gone", identity, err));
  EXPECT_EQ(err, ENOENT);
}
