// Multiple File Compression: every file goes into an archive of its own in the backup folder,
// under its root and sub-folders, named by PerFileArchiveName. Each archive is written under a
// temporary name and renamed over the previous one when it is whole; a file that cannot be added
// leaves the previous archive of its name as it was.
//
// An archive that cannot be made for one file (its name too long or refused by the destination)
// fails that file alone; the backup goes on with the next.
//
// Two files of one folder can give the same archive name ("x_y.z" and "x.y_z" both give
// "x_y_z.zip"). Within a run the later one then gets " (1)" (or the next free number) before
// ".zip", so neither archive replaces the other; the index line records the name used.
#pragma once

#include <cstddef>
#include <unordered_set>

#include "engine/backup/backup_compress_ahead.h"
#include "platform/fs/temp_files.h"
#include "engine/backup/backup_writer.h"
#include "engine/backup/backup_zip_io.h"
#include "platform/zip/zip_archive.h"

class CZipPerFileWriter : public CBackupWriter {
 public:
  // `sourceIo` reads the source files (the real file operations, or a test's); leftovers of killed
  // runs are removed through `fs`.
  CZipPerFileWriter(CBackupLayout& layout, BackupWriterSettings settings, CZipFileIo& sourceIo, FileSystem& fs);
  ~CZipPerFileWriter() override;

  SavedFile SaveFile(const std::string& sourcePath) override;
  void Finish() override { m_ahead.Stop(); }
  bool SavesDurably() const override { return true; }

 private:
  SavedFile Save(const std::string& sourcePath, std::optional<ZipPreparedEntry>& prepared);
  // Gives `destination` an archive name no earlier file of this run has used.
  void MakeArchiveNameUnique(FileDestination& destination);

  CBackupLayout& m_layout;
  BackupWriterSettings m_settings;
  CBackupZipIo m_io;
  CZipArchive m_archive;
  CLeftoverSweeper m_sweeper;
  // Hashes of the archive paths used so far. A hash that two paths share makes the later one take
  // a numbered name it did not need, which is harmless; no archive is ever written twice.
  std::unordered_set<size_t> m_usedArchives;
  CBackupCompressAhead m_ahead;
};
