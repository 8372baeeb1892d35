// The file operations a backup gives its ZIP archives and the reading ahead of their sources:
// those of another CZipFileIo (the real one, or a test's), except that
//  - an archive's temporary file is named after the archive it will become (BackupTempPath), so
//    the next run can tell a killed run's leftover beside its own archive from anything else in
//    the folder;
//  - every source opened is remembered with its state at that moment, which is the state of the
//    content the archive then holds (a source may change between the selection and its reading).
// OpenSource, Read, Rewind and Close may be called from several threads (the reading ahead); the
// rest only from the writer's thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/zip/zip_file_io.h"

class CBackupZipIo : public CZipFileIo {
 public:
  explicit CBackupZipIo(CZipFileIo& target) : m_target(target) {}

  // The archive that the next temporary file is made for.
  void SetArchivePath(const std::string& archivePath) { m_archivePath = archivePath; }

  bool OpenSource(const std::string& path, int& fd, struct stat& st, int& err) override;
  // The state of `path` when it was last opened, forgotten once taken; empty when it was never
  // opened (or taken since).
  std::optional<FileStamp> TakeSourceState(const std::string& path);
  bool Read(int fd, void* data, size_t size, size_t& got, int& err) override {
    return m_target.Read(fd, data, size, got, err);
  }
  bool Rewind(int fd, int& err) override { return m_target.Rewind(fd, err); }
  bool CreateTempBeside(const std::string& target, std::string& path, int& fd, int& err) override;
  bool Write(int fd, const void* data, size_t size, int& err) override { return m_target.Write(fd, data, size, err); }
  bool Truncate(int fd, uint64_t size, int& err) override { return m_target.Truncate(fd, size, err); }
  bool Status(int fd, struct stat& st, int& err) override { return m_target.Status(fd, st, err); }
  bool SetModeAndTime(int fd, mode_t mode, time_t mtime, int& err) override {
    return m_target.SetModeAndTime(fd, mode, mtime, err);
  }
  bool Sync(int fd, int& err) override { return m_target.Sync(fd, err); }
  bool Close(int fd, int& err) override { return m_target.Close(fd, err); }
  bool Rename(const std::string& from, const std::string& to, int& err) override {
    return m_target.Rename(from, to, err);
  }
  bool SyncFolder(const std::string& folder, int& err) override { return m_target.SyncFolder(folder, err); }
  bool Remove(const std::string& path, int& err) override { return m_target.Remove(path, err); }
  bool MakeFolder(const std::string& path, int& err) override { return m_target.MakeFolder(path, err); }

 private:
  CZipFileIo& m_target;
  std::string m_archivePath;
  std::mutex m_statesMutex;
  // Sources opened and not yet taken: those read ahead of the writer, and the one it adds.
  std::unordered_map<std::string, FileStamp> m_states;
};
