// The central directories of the archives open for reading in this process, so that a reader
// opened for one more thread on an archive that is already open (ZIP_OPEN_EXISTING_AGAIN) takes
// the directory read for it instead of reading its own. An archive is the same when its path,
// device, inode, size and modification time are. Holds no directory alive: the readers do.
// Safe to call from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/fs/file_attributes.h"

class CZipDirectory;

// The directory read for the archive `path` whose file is `opened`, or nullptr.
std::shared_ptr<const CZipDirectory> FindSharedDirectory(const std::string& path, const FileAttributes& opened);
// Makes `directory`, read from the archive `path` whose file is `opened`, the one found for it.
void ShareDirectory(const std::string& path, const FileAttributes& opened, const std::shared_ptr<const CZipDirectory>& directory);
