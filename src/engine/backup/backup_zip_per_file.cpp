#include "engine/backup/backup_zip_per_file.h"

#include <cerrno>
#include <functional>

#include "engine/run/job_log.h"
#include "platform/fs/file_utilities.h"

namespace {

constexpr std::string_view kZip = ".zip";

// True for a failure of one file's own archive that the next file's archive need not meet: a name
// too long or refused by the destination, something in the way of the name, a folder that refuses
// writes, a file too large for the destination. A full or read-only disk, an I/O error or the
// like would fail every archive after it, and ends the backup.
bool FailsThisArchiveOnly(const CZipException& e) {
  if (e.GetCause() != CZipException::ZIP_DISK_ERROR) return false;
  switch (e.GetSystemError()) {
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
    case EEXIST:
    case EISDIR:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EFBIG: return true;
    default: return false;
  }
}

// "a/x_y_z.zip" with n = 1 gives "a/x_y_z (1).zip".
std::string Numbered(const std::string& archivePath, int n) {
  return archivePath.substr(0, archivePath.size() - kZip.size()) + " (" + std::to_string(n) + ")" + std::string(kZip);
}

}  // namespace

CZipPerFileWriter::CZipPerFileWriter(CBackupLayout& layout, BackupWriterSettings settings, CZipFileIo& sourceIo,
                                     FileSystem& fs)
    : m_layout(layout),
      m_settings(std::move(settings)),
      m_io(sourceIo),
      m_archive(m_io),
      m_sweeper(fs),
      m_ahead(m_settings.pSourceFiles, m_settings.nLevel, m_settings.nCompressThreads, sourceIo,
              AesPasswordOf(m_settings)) {}

CZipPerFileWriter::~CZipPerFileWriter() { m_archive.DiscardArchive(); }

void CZipPerFileWriter::MakeArchiveNameUnique(FileDestination& destination) {
  const std::hash<std::string> hash;
  if (m_usedArchives.insert(hash(destination.strTarget)).second) return;
  for (int n = 1;; ++n) {
    std::string candidate = Numbered(destination.strTarget, n);
    if (m_usedArchives.insert(hash(candidate)).second) {
      destination.strTarget = std::move(candidate);
      destination.strLocation = Numbered(destination.strLocation, n);
      return;
    }
  }
}

SavedFile CZipPerFileWriter::SaveFile(const std::string& sourcePath) {
  std::optional<ZipPreparedEntry> prepared = m_ahead.Take(sourcePath);
  SavedFile saved = Save(sourcePath, prepared);
  std::optional<FileStamp> state = CBackupCompressAhead::SourceStateOf(prepared, m_io, sourcePath);
  if (saved.ok) saved.sourceState = state;
  return saved;
}

SavedFile CZipPerFileWriter::Save(const std::string& sourcePath, std::optional<ZipPreparedEntry>& prepared) {
  SavedFile saved;
  FileDestination destination;
  int err = 0;
  if (!m_layout.DestinationFor(BACKUP_MODE_ZIP_PER_FILE, m_settings.strBaseName, sourcePath, destination, err)) {
    saved.strDestination = destination.strRelative;
    saved.strReason = FailureReason(SystemErrorText(err));
    return saved;
  }
  saved.strDestination = destination.strRelative;
  MakeArchiveNameUnique(destination);
  m_sweeper.Sweep(FolderOf(destination.strTarget));

  try {
    m_archive.OpenArchive(destination.strTarget, CZipArchive::ZIP_CREATE_NEW);
    if (!m_settings.strPassword.empty()) m_archive.UsePassword(m_settings.strPassword, m_settings.nEncryption);
    if (!CBackupCompressAhead::Add(m_archive, prepared, sourcePath, destination.strEntryName, m_settings.nLevel)) {
      saved.strReason = FailureReason(m_archive.LastErrorText());
      m_archive.FinishEntry();
      m_archive.DiscardArchive();
      return saved;
    }
    m_archive.CloseArchive();
  } catch (const CZipException& e) {
    if (!FailsThisArchiveOnly(e)) throw;
    m_archive.DiscardArchive();
    saved.strReason = FailureReason(SystemErrorText(e.GetSystemError()));
    return saved;
  }
  saved.strLocation = destination.strLocation;
  saved.bSourceGrew = m_archive.SourceGrew();
  saved.ok = true;
  return saved;
}
