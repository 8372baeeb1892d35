// The compressed modes' source files, read and deflated ahead on other threads (CZipCompressAhead)
// while the writer adds the earlier ones, so that a backup uses every core. The writer still adds
// the files one by one in list order; only the reading and deflating moved ahead, so the archives,
// the per-file results, the log, the index and the stop rule are those of adding each file when
// its turn comes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/backup/backup_zip_io.h"
#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_compress_ahead.h"

class CBackupCompressAhead {
 public:
  // `files` (which must outlive the object) is the list the writer will be given, in order;
  // nullptr or `threads` 1 adds every file without compressing ahead. `threads` 0 means one per
  // hardware thread. `sourceIo` reads the sources, from several threads at once; the state each
  // source had when it was read ahead comes with its entry (SourceStateOf).
  // `aesPassword`: the archives' password when they encrypt with AES (AesPasswordOf), so that the
  // threads ahead derive each entry's keys too; empty otherwise.
  CBackupCompressAhead(const std::vector<std::string>* files, int level, unsigned threads, CZipFileIo& sourceIo,
                       const std::string& aesPassword = std::string());

  // Takes what was prepared for the next file of the list, which must be `sourcePath`; call it
  // once for every file the writer is given, even one it then does not add.
  std::optional<ZipPreparedEntry> Take(const std::string& sourcePath);
  // Adds the file to `archive` as AddFileEntry does, from what Take gave when it gave something.
  static bool Add(CZipArchive& archive, std::optional<ZipPreparedEntry>& prepared, const std::string& sourcePath,
                  const std::string& entryName, int level);
  // After Add: the state of the source whose content the archive now holds. That of the writer's
  // own opening through `writerIo` when it read the file itself (no entry ahead, or one it streamed),
  // else that of the reading ahead; empty when the file was never opened. Taken from `writerIo`
  // whatever became of the file, so that no state outlives its file.
  static std::optional<FileStamp> SourceStateOf(const std::optional<ZipPreparedEntry>& prepared,
                                                CBackupZipIo& writerIo, const std::string& sourcePath);
  // Ends the work ahead (after the last file, or when the backup stops).
  void Stop() { m_ahead.reset(); }

 private:
  std::unique_ptr<CZipCompressAhead> m_ahead;
  size_t m_taken = 0;
};
