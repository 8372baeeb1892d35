#include "engine/backup_copy_mode.h"

#include <cerrno>

#include "platform/file_system.h"
#include "platform/file_utilities.h"

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the copy's rename durable; a file system that cannot flush a folder has nothing to do.
bool SyncFolder(const std::string& folder, int& err) {
  return CurrentFileSystem().SyncPath(folder, err) || err == EINVAL;
}

}  // namespace

SavedFile CCopyModeWriter::SaveFile(const std::string& sourcePath) {
  SavedFile saved;
  FileDestination destination;
  int err = 0;
  if (!m_layout.DestinationFor(BACKUP_MODE_COPY, m_settings.strBaseName, sourcePath, destination, err)) {
    saved.strDestination = destination.strTarget.empty() ? m_settings.strBaseName : destination.strTarget;
    saved.strReason = FailureReason(SystemErrorText(err));
    return saved;
  }
  saved.strDestination = destination.strTarget;
  const std::string folder = FolderOf(destination.strTarget);
  m_sweeper.Sweep(folder);
  // The copy replaces an older one whole or not at all, so nothing is deleted first.
  if (!CopyFileForced(sourcePath, destination.strTarget, false, err) ||
      (m_settings.bSyncEachCopy && !SyncFolder(folder, err))) {
    saved.strReason = FailureReason(SystemErrorText(err));
    return saved;
  }
  saved.ok = true;
  return saved;
}
