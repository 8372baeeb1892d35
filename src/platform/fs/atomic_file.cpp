/*
 * Replaces a file by writing a temporary beside it and renaming that over the path, and reads a
 * file whole. The short form of the write runs the long one and drops the failed step. Data is
 * synced and closed before the rename, so the path never names a partly written file.
 */
#include "platform/fs/atomic_file.h"

#include <memory>

#include "platform/fs/file_utilities.h"
#include "platform/fs/temp_files.h"

namespace {

bool WriteTemporary(FileSystem& fs, const std::string& temp, std::string_view bytes, int& err,
                    AtomicWriteStep& failedStep) {
  std::unique_ptr<WritableFile> file;
  if (!fs.OpenForWrite(temp, WriteMode::CreateNew, file, err)) {
    failedStep = AtomicWriteStep::Create;
    return false;
  }
  failedStep = AtomicWriteStep::Write;
  bool ok = file->Write(bytes.data(), bytes.size(), err) && file->Sync(err);
  // Close runs even after a failed write, with an errno of its own, so that the first error stays
  // in err.
  int closeErr = 0;
  bool closed = file->Close(closeErr);
  if (ok && !closed) {
    err = closeErr;
    ok = false;
  }
  if (ok) failedStep = AtomicWriteStep::None;
  return ok;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, int& err, FileSystem& fs) {
  AtomicWriteStep step;
  return WriteFileAtomically(path, bytes, err, step, fs);
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, int& err, AtomicWriteStep& failedStep,
                         FileSystem& fs) {
  failedStep = AtomicWriteStep::None;
  std::string temp = TempPathBeside(path);
  if (!WriteTemporary(fs, temp, bytes, err, failedStep)) {
    int ignored = 0;
    fs.Unlink(temp, ignored);
    return false;
  }
  FileAttributes old;
  int ignored = 0;
  // The temporary is a new file with default permissions, so an existing file's bits are copied
  // before the rename; a failure here does not stop the write.
  if (fs.ReadAttributes(path, old, ignored) && !old.isFolder) fs.SetMode(temp, old.mode & 07777, ignored);
  if (!fs.Rename(temp, path, err)) {
    failedStep = AtomicWriteStep::Replace;
    fs.Unlink(temp, ignored);
    return false;
  }
  // Makes the rename itself durable. The file is complete either way, so a folder that cannot be
  // synced (some network file systems) does not fail the write.
  fs.SyncPath(FolderOf(path), ignored);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, int& err, FileSystem& fs) {
  std::unique_ptr<ReadableFile> file;
  if (!fs.OpenForRead(path, file, err)) return false;
  bytes.clear();
  constexpr size_t kChunk = 256 * 1024;
  for (;;) {
    size_t old = bytes.size();
    // Grows by a full chunk, then trims to what arrived: reads of 262144, 37856 and 0 bytes leave
    // 300000.
    bytes.resize(old + kChunk);
    size_t got = 0;
    if (!file->Read(bytes.data() + old, kChunk, got, err)) {
      bytes.clear();
      return false;
    }
    bytes.resize(old + got);
    if (got == 0) return true;
  }
}
