// The file operations a backup gives its ZIP archives: those of another CZipFileIo (the real one,
// or a test's), except that every source the archive opens itself is remembered with its state at
// that moment, which is the state of the content the archive then holds (a source may change
// between the selection and its reading). The reading ahead goes to the other CZipFileIo directly:
// the state of what it read comes with its entry (ZipPreparedEntry::sourceState).
// OpenSource, Read, Rewind and CloseSource may be called from several threads; the rest only from
// the writer's thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/zip/zip_file_io.h"

class CBackupZipIo : public CZipFileIo {
 public:
  explicit CBackupZipIo(CZipFileIo& target) : m_target(target) {}

  FileSystem& Files() const override { return m_target.Files(); }
  bool OpenSource(const std::string& path, std::unique_ptr<ReadableFile>& file, FileAttributes& attributes,
                  int& err) override;
  // The state of `path` when it was last opened, forgotten once taken; empty when it was never
  // opened (or taken since).
  std::optional<FileStamp> TakeSourceState(const std::string& path);
  bool Read(ReadableFile& file, void* data, size_t size, size_t& got, int& err) override {
    return m_target.Read(file, data, size, got, err);
  }
  bool Rewind(ReadableFile& file, int& err) override { return m_target.Rewind(file, err); }
  void CloseSource(std::unique_ptr<ReadableFile>& file) override { m_target.CloseSource(file); }
  bool CreateTempBeside(const std::string& target, std::string& path, std::unique_ptr<WritableFile>& file,
                        int& err) override {
    return m_target.CreateTempBeside(target, path, file, err);
  }
  bool Write(WritableFile& file, const void* data, size_t size, int& err) override {
    return m_target.Write(file, data, size, err);
  }
  bool Truncate(WritableFile& file, uint64_t size, int& err) override { return m_target.Truncate(file, size, err); }
  bool Status(WritableFile& file, FileAttributes& attributes, int& err) override {
    return m_target.Status(file, attributes, err);
  }
  bool SetModeAndTime(WritableFile& file, uint32_t mode, time_t mtime, int& err) override {
    return m_target.SetModeAndTime(file, mode, mtime, err);
  }
  bool Sync(WritableFile& file, int& err) override { return m_target.Sync(file, err); }
  bool Close(WritableFile& file, int& err) override { return m_target.Close(file, err); }
  bool HandOver(WritableFile& file, const std::string& path, PreparedFile& out, int& err) override {
    return m_target.HandOver(file, path, out, err);
  }
  bool Rename(const std::string& from, const std::string& to, int& err) override {
    return m_target.Rename(from, to, err);
  }
  bool SyncFolder(const std::string& folder, int& err) override { return m_target.SyncFolder(folder, err); }
  bool Remove(const std::string& path, int& err) override { return m_target.Remove(path, err); }
  bool MakeFolder(const std::string& path, int& err) override { return m_target.MakeFolder(path, err); }

 private:
  CZipFileIo& m_target;
  std::mutex m_statesMutex;
  // Sources opened and not yet taken: those read ahead of the writer, and the one it adds.
  std::unordered_map<std::string, FileStamp> m_states;
};
