/*
 * Turns each file operation of the archive code into a call on the file system that Files()
 * returns, or on the file object already opened from it. Most calls pass straight through; the
 * rest add cleanup, retries or a decision about which errors count as success. No state changes
 * here between calls.
 */
#include "platform/zip/zip_file_io.h"

#include <cerrno>

#include "platform/fs/temp_files.h"

bool CZipFileIo::OpenSource(const std::string& path, std::unique_ptr<ReadableFile>& file, FileAttributes& attributes,
                            int& err) {
  if (!Files().OpenForRead(path, file, err)) return false;
  if (file->OpenedAttributes(attributes, err)) return true;
  // The guard in PrepareFile exists only after success, so a file whose attributes cannot be read
  // is closed here.
  file.reset();
  return false;
}

bool CZipFileIo::Read(ReadableFile& file, void* data, size_t size, size_t& got, int& err) {
  return file.Read(static_cast<char*>(data), size, got, err);
}

bool CZipFileIo::Rewind(ReadableFile& file, int& err) { return file.Seek(0, err); }

void CZipFileIo::CloseSource(std::unique_ptr<ReadableFile>& file) { file.reset(); }

bool CZipFileIo::CreateTempBeside(const std::string& target, std::string& path, std::unique_ptr<WritableFile>& file,
                                  int& err) {
  // A name taken (by a file that only looks like one of ours) is passed over for the next one.
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = TempPathBeside(target);
    if (Files().OpenForWrite(path, WriteMode::CreateNew, file, err)) return true;
    // Only a taken name is worth another try; after 100 of them the caller gets EEXIST.
    if (err != EEXIST) break;
  }
  return false;
}

bool CZipFileIo::Write(WritableFile& file, const void* data, size_t size, int& err) {
  return file.Write(static_cast<const char*>(data), size, err);
}

bool CZipFileIo::Truncate(WritableFile& file, uint64_t size, int& err) { return file.Truncate(size, err); }

bool CZipFileIo::Status(WritableFile& file, FileAttributes& attributes, int& err) {
  return file.ReadAttributes(attributes, err);
}

bool CZipFileIo::SetModeAndTime(WritableFile& file, uint32_t mode, time_t mtime, int& err) {
  // File type bits are dropped, so 0100644 becomes 0644. Seconds are widened before scaling to
  // nanoseconds, since a 32-bit time_t would overflow.
  return file.SetModeAndTime(mode & 0777, static_cast<int64_t>(mtime) * 1000000000, err);
}

bool CZipFileIo::Sync(WritableFile& file, int& err) { return file.Sync(err); }

bool CZipFileIo::Close(WritableFile& file, int& err) { return file.Close(err); }

bool CZipFileIo::HandOver(WritableFile& file, const std::string& path, PreparedFile& out, int& err) {
  return file.HandOver(path, out, err);
}

bool CZipFileIo::Rename(const std::string& from, const std::string& to, int& err) {
  return Files().Rename(from, to, err);
}

bool CZipFileIo::SyncFolder(const std::string& folder, int& err) {
  // On these two errors the result is true though err stays set, so test the result, not err.
  return Files().SyncPath(folder, err) || err == EINVAL || err == EROFS;
}

bool CZipFileIo::Remove(const std::string& path, int& err) { return Files().Unlink(path, err); }

bool CZipFileIo::MakeFolder(const std::string& path, int& err) {
  FileSystem& fs = Files();
  if (fs.MakeFolder(path, err)) return true;
  if (err != EEXIST) return false;
  FileAttributes attributes;
  int ignored = 0;
  // EEXIST may also mean a plain file has the name; that ends as ENOTDIR.
  if (fs.ReadAttributesWithoutArchive(path, attributes, ignored) && attributes.isFolder) return true;
  err = ENOTDIR;
  return false;
}

CZipFileIo& DefaultZipFileIo() {
  static CZipFileIo io;
  return io;
}
