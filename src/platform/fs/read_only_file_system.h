// A file system that reads through to another one and refuses every change with EROFS: what a
// run that only plans works with, so that no step it overlooks can create, write, rename, delete
// or mark anything.
#pragma once

#include <cerrno>
#include <memory>
#include <string>

#include "platform/fs/file_system.h"

class CReadOnlyFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  bool ListFolderWithoutArchive(const std::string& folder, const std::string& pattern, const EntryVisitor& visit,
                                int& err) override {
    return target().ListFolderWithoutArchive(folder, pattern, visit, err);
  }
  bool ReadAttributesWithoutArchive(const std::string& path, FileAttributes& out, int& err) override {
    return target().ReadAttributesWithoutArchive(path, out, err);
  }

  bool OpenForWrite(const std::string&, WriteMode, std::unique_ptr<WritableFile>&, int& err) override {
    return Refuse(err);
  }
  bool TruncateFile(const std::string&, uint64_t, int& err) override { return Refuse(err); }
  bool Rename(const std::string&, const std::string&, int& err) override { return Refuse(err); }
  bool Unlink(const std::string&, int& err) override { return Refuse(err); }
  bool MakeFolder(const std::string&, int& err) override { return Refuse(err); }
  bool RemoveFolder(const std::string&, int& err) override { return Refuse(err); }
  bool SetMode(const std::string&, uint32_t, int& err) override { return Refuse(err); }
  bool SetModificationTime(const std::string&, int64_t, int& err) override { return Refuse(err); }
  bool CopyFile(const std::string&, const std::string&, bool, int& err) override { return Refuse(err); }
  bool PrepareCopy(const std::string&, const std::string&, bool, PreparedFile&, int& err) override {
    return Refuse(err);
  }
  bool CommitPreparedFile(PreparedFile&, const std::string&, bool, int& err) override { return Refuse(err); }
  bool WritePreparedFile(PreparedFile&, int& err) override { return Refuse(err); }
  bool SyncFileSystemAt(const std::string&, int& err) override { return Refuse(err); }
  bool ClearReadOnly(const std::string&, int& err) override { return Refuse(err); }
  bool ClearArchive(const std::string&, int& err) override { return Refuse(err); }
  bool ClearArchiveFor(const std::string&, const FileStamp&, int& err) override { return Refuse(err); }
  bool SyncPath(const std::string&, int& err) override { return Refuse(err); }

 private:
  static bool Refuse(int& err) {
    err = EROFS;
    return false;
  }
};
