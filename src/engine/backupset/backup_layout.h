// Where a backup puts its files: the name of the backup folder or archive, the name of its index
// file, and for every source file its path under the backup folder or its name inside the archive.
// The source roots are recorded while the include items are checked and then decide the first
// folder of every file's place in the backup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/fs/file_system.h"

// Compression modes of a backup (JobSettingsRecord::nMode).
constexpr int32_t BACKUP_MODE_COPY = 0;             // No Compression (copy files)
constexpr int32_t BACKUP_MODE_SINGLE_ZIP = 1;       // Single File Compress (one ZIP)
constexpr int32_t BACKUP_MODE_ZIP_PER_FILE = 2;     // Multiple File Compression (one ZIP per file)

// The time pattern of a time-stamp position (nTimeStampFormat), leading blanks trimmed. Empty for
// position 0 ("None") and for any value outside 0..5, which therefore also makes no time stamp.
std::string_view TimeStampPattern(int32_t nTimeStampFormat);

// Formats `time` with a time pattern. Knows %Y %m %d %H %I %M %S %p and %%; %p is "AM" or "PM" as in
// the "C" locale, whatever the user's locale. Any other character is copied as it is.
std::string FormatTimeStamp(std::string_view pattern, const LocalDateTime& time);

// The destination folder, "/" unless it already ends with one, the backup file name, then "_" and
// the time stamp when a position other than 0 is chosen. E.g. "/backups/Docs_2004_05_17_1405".
std::string BackupBaseName(std::string_view szFirstFolder, std::string_view szFileName, int32_t nTimeStampFormat,
                           const LocalDateTime& backupTime);

// The archive of a Single File Compress backup: the base name followed by ".zip".
std::string SingleArchivePath(std::string_view baseName);

// The index file: the base name followed by ".oix". When that ends with "/.oix" (an empty file name
// and no time stamp) and the mode is not Single File Compress, the job name cleaned by
// MakeValidName (at most 20 bytes) goes before ".oix".
std::string BackupIndexPath(std::string_view baseName, int32_t nMode, std::string_view szName);

// The archive name of one file in Multiple File Compression: the name up to its last dot, "_", the
// extension without the dot, ".zip" ("archive.tar.gz" -> "archive.tar_gz.zip", "README" ->
// "README_.zip").
std::string PerFileArchiveName(std::string_view fileName);

// One distinct included folder. `folder` has no trailing "/"; the top of the file system ("/") has
// the folder "", the parent "" and the name ":".
struct SourceRoot {
  std::string folder;  // the item's folder; for a file item, the folder that holds it
  std::string parent;  // `folder` up to its last "/", without it; "" when it has none
  std::string name;    // `folder` after its last "/", made unique among the roots
};

// Where one source file goes, for one compression mode (see CBackupLayout::DestinationFor).
struct FileDestination {
  // Copy: the copy's path. Single ZIP: the entry name. ZIP per file: the file's own archive.
  std::string strTarget;
  // The entry name inside the archive: Single ZIP the relative path, ZIP per file the file's name;
  // empty for Copy.
  std::string strEntryName;
  // The second field of the file's index line: Single ZIP the entry name, ZIP per file the archive
  // relative to the backup folder; empty for Copy.
  std::string strLocation;
  // The file's place inside the backup: root name, sub-folders and file name, "/"-separated.
  std::string strRelative;
};

// The source roots of one run and the mapping of files onto them. One object per run (the " (%d)"
// counter starts at 1 for each run). Not thread-safe: it belongs to the run that fills it.
class CBackupLayout {
 public:
  // Target folders are looked up and created through `fs`, which must outlive the layout.
  explicit CBackupLayout(FileSystem& fs) : m_fs(&fs) {}

  // Records the root of one include item: a folder item's path (with or without its final "/"), or
  // a file item's path or pattern. Items must be recorded in list order.
  //  - a root with the same folder as a recorded one is dropped (the items share a folder);
  //  - a root whose name equals a recorded root's name gets " (n)" appended, n from the run's
  //    counter, until its name is unlike every recorded name.
  void RecordRoot(std::string_view itemPath, bool isFolderItem);
  const std::vector<SourceRoot>& Roots() const { return m_roots; }

  // The root of a file's folder (with its trailing "/"): the most recently recorded root whose
  // folder text, compared exactly, begins the file's folder and is followed there by "/". nullptr
  // when no root holds it.
  const SourceRoot* FindRoot(std::string_view fileFolder) const;

  // The place of `filePath` under `base` with the file name replaced by `finalName`. An empty base
  // gives a path relative to the backup ("Docs/Letters/a.txt"; files of the root "/" get no prefix:
  // "etc/hosts"). The root "/" puts its files directly under `base`. With `createFolders` a missing
  // target folder is created with its parents. False when no root holds the file (`err` = ENOENT)
  // or the folder cannot be created (`err` = its errno): the file then has no destination and must
  // be reported as not copied, never written anywhere else.
  bool MapFile(std::string_view filePath, std::string_view base, std::string_view finalName, bool createFolders,
               std::string& out, int& err);

  // Every name of `filePath` for the compression mode `nMode` and the backup's base name: in Copy
  // and ZIP per file the target folder is created when missing (unless `createFolders` is false,
  // for a plan). Same failures as MapFile.
  bool DestinationFor(int32_t nMode, std::string_view baseName, std::string_view filePath, FileDestination& out,
                      int& err, bool createFolders = true);

 private:
  FileSystem* m_fs;
  std::vector<SourceRoot> m_roots;
  int m_nextCounter = 1;
  // The last target folder known to exist: files come in sorted order, so most files of a run
  // share the folder of the file before them and need no look-up.
  std::string m_readyFolder;
};
