/*
 * Builds an exFAT image, attaches it to a loop device and mounts it; the first command to fail
 * leaves its text as the reason, and the destructor undoes what succeeded.
 */
#include "support/exfat_mount.h"

#include <filesystem>

namespace testsupport {

bool ExfatMount::Step(const std::string& commandLine, std::string* output) {
  std::string text;
  if (RunCommand(commandLine, &text) == 0) {
    if (output) *output = text;
    return true;
  }
  m_whyNot = "cannot mount an exFAT file system (" + commandLine + " : " + text + ")";
  return false;
}

ExfatMount::ExfatMount(int megabytes) {
  for (const char* program : {"mkfs.exfat", "mount.exfat-fuse", "losetup"}) {
    if (!HaveProgram(program)) {
      m_whyNot = std::string("cannot mount an exFAT file system: ") + program + " is not installed";
      return;
    }
  }
  const std::string image = m_dir / "exfat.img";
  m_mountPoint = m_dir / "mnt";
  std::filesystem::create_directories(m_mountPoint);
  // The chain stops at the first failure. losetup prints the device it chose, and the line break
  // behind that name is stripped below.
  if (!Step("truncate -s " + std::to_string(megabytes) + "M " + ShellQuote(image)) ||
      !Step("mkfs.exfat " + ShellQuote(image)) || !Step("losetup -f --show " + ShellQuote(image), &m_device)) {
    return;
  }
  while (!m_device.empty() && (m_device.back() == '\n' || m_device.back() == ' ')) m_device.pop_back();
  m_mounted = Step("mount.exfat-fuse " + ShellQuote(m_device) + " " + ShellQuote(m_mountPoint));
}

ExfatMount::~ExfatMount() {
  // The unmount comes first because a mounted device is still in use. The device is freed even
  // when only the mount failed.
  if (m_mounted) RunCommand("umount " + ShellQuote(m_mountPoint));
  if (!m_device.empty()) RunCommand("losetup -d " + ShellQuote(m_device));
}

}  // namespace testsupport
