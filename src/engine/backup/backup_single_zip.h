// Single File Compress: every file goes into one archive, the base name followed by ".zip", under
// its root and sub-folders. The archive is written under a temporary name beside it and renamed
// over the previous archive only by Finish, once it is whole and on the disk.
#pragma once

#include "engine/backup/backup_compress_ahead.h"
#include "engine/backup/backup_writer.h"
#include "engine/backup/backup_zip_io.h"
#include "platform/zip/zip_archive.h"

class CSingleZipWriter : public CBackupWriter {
 public:
  // `sourceIo` reads the source files (the real file operations, or a test's); leftovers of killed
  // runs are removed through `fs`.
  CSingleZipWriter(CBackupLayout& layout, BackupWriterSettings settings, CZipFileIo& sourceIo, FileSystem& fs);
  // Abandons an archive that Finish did not close.
  ~CSingleZipWriter() override;

  // Opens the archive with the first file.
  SavedFile SaveFile(const std::string& sourcePath) override;
  void Finish() override;
  bool SavesDurably() const override { return false; }

  // The archive's final path.
  const std::string& ArchivePath() const { return m_archivePath; }

 private:
  void Open();

  CBackupLayout& m_layout;
  BackupWriterSettings m_settings;
  FileSystem& m_fs;
  CBackupZipIo m_io;
  CZipArchive m_archive;
  std::string m_archivePath;
  CBackupCompressAhead m_ahead;
};
