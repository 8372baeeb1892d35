// The three ways a backup puts its files into the destination, behind one interface so that the
// copy loop (CBackupJob) is the same for all: No Compression (CCopyModeWriter), Single File
// Compress (CSingleZipWriter) and Multiple File Compression (CZipPerFileWriter).
//
// A writer saves one file at a time, in list order, on the run's thread. SaveFile is the unit of
// work a faster backup could feed from other threads (files compressed ahead, written in order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/backupset/backup_layout.h"
#include "platform/fs/file_attributes.h"
#include "platform/zip/zip_encryption.h"
#include "platform/zip/zip_file_io.h"

// What a writer needs of the job.
struct BackupWriterSettings {
  std::string strBaseName;   // BackupBaseName: the backup folder, or the archive without ".zip"
  int nLevel = -1;           // ZIP compression level: 9, -1, 1 or 0
  std::string strPassword;   // empty: archives without encryption
  ZipEncryption nEncryption = ZIP_ENCRYPTION_TRADITIONAL;  // how entries are encrypted with it
  bool bSyncEachCopy = false;  // make every saved file durable at once (its source will be deleted)
  // The compressed modes: every file SaveFile will be given, in order, so that they can be
  // compressed ahead on `nCompressThreads` threads (0: one per hardware thread; 1: none).
  const std::vector<std::string>* pSourceFiles = nullptr;
  unsigned nCompressThreads = 0;
  // The attributes the selection read of each of those files (the sizes a copy holds at most).
  const std::vector<FileAttributes>* pSourceAttributes = nullptr;
};

// What became of one file.
struct SavedFile {
  bool ok = false;
  // For the failure line: the copy's path (No Compression) or the file's place in the backup.
  std::string strDestination;
  // The index line's second field (the compressed modes).
  std::string strLocation;
  // The system's text for the failure.
  std::string strReason;
  // A saved file: its source's state when it was read, so what the backup holds of it. Empty when
  // that is not known; the source then counts as changed since.
  std::optional<FileStamp> sourceState;
  // The source held more when it was saved than when it was seen before: only that much was saved.
  bool bSourceGrew = false;
};

class CBackupWriter {
 public:
  virtual ~CBackupWriter() = default;
  // Saves one source file. A failure of that file alone comes back in the result; failures that
  // end the backup (the archive cannot be written) raise CZipException.
  virtual SavedFile SaveFile(const std::string& sourcePath) = 0;
  // Ends the backup after its last file (closes a single archive); raises CZipException when that
  // fails. Not called when the backup ends by an exception: the destructor then abandons what was
  // not finished, and the previous backup stays.
  virtual void Finish() {}
  // True when a saved file is on the disk for good as soon as SaveFile returns; false when only
  // after Finish.
  virtual bool SavesDurably() const = 0;
  // True when files after the last one returned are saved already (put in place ahead, to share
  // one flush) and SaveFile is to be called for them: the loop then goes on after a stop until
  // they are all reported, so that nothing saved is left out of the log.
  virtual bool HoldsSavedFiles() const { return false; }
};

// The password when the archives encrypt with AES, else empty (what CBackupCompressAhead takes).
std::string AesPasswordOf(const BackupWriterSettings& settings);

// The ZIP level of a compression slider position: 0 High 9, 1 Normal -1 (zlib's default),
// 2 Fast 1, 3 None 0 (stored); any other value gives -1.
int CompressionLevelFor(int32_t nCompressionLevel);
