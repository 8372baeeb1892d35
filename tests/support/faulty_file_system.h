// The file system with one kind of fault at a time, for tests that break a write on purpose: the
// opens of one path (or of anything below it), the writes of every file opened for writing, or
// the renames. Everything else goes to the real file system.
#pragma once

#include <memory>
#include <string>

#include "platform/fs/file_system.h"

namespace testsupport {

class FaultyFileSystem : public ForwardingFileSystem {
 public:
  std::string openFails;  // OpenForRead and OpenForWrite of this path, or of a path below it
  int openError = 0;
  int writeError = 0;  // every Write of a file opened for writing
  int renameError = 0;

  bool OpenForRead(const std::string& path, std::unique_ptr<ReadableFile>& file, int& err) override {
    if (Refused(path)) return err = openError, false;
    return ForwardingFileSystem::OpenForRead(path, file, err);
  }
  bool OpenForWrite(const std::string& path, WriteMode mode, std::unique_ptr<WritableFile>& file,
                    int& err) override {
    if (Refused(path)) return err = openError, false;
    if (!ForwardingFileSystem::OpenForWrite(path, mode, file, err)) return false;
    if (writeError) file = std::make_unique<FullDisk>(std::move(file), writeError);
    return true;
  }
  bool Rename(const std::string& from, const std::string& to, int& err) override {
    if (renameError) return err = renameError, false;
    return ForwardingFileSystem::Rename(from, to, err);
  }

 private:
  bool Refused(const std::string& path) const {
    return !openFails.empty() && (path == openFails || path.rfind(openFails + "/", 0) == 0);
  }
  struct FullDisk : WritableFile {
    FullDisk(std::unique_ptr<WritableFile> real, int error) : m_real(std::move(real)), m_error(error) {}
    bool Write(const char*, size_t, int& err) override { return err = m_error, false; }
    bool Flush(int& err) override { return m_real->Flush(err); }
    bool Sync(int& err) override { return m_real->Sync(err); }
    bool Close(int& err) override { return m_real->Close(err); }
    std::unique_ptr<WritableFile> m_real;
    int m_error;
  };
};

}  // namespace testsupport
