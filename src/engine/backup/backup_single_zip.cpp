/*
 * Writes a whole backup into one zip archive. SaveFile takes what m_ahead prepared for the source,
 * asks the layout for the entry's place and adds it; the first call also removes leftover
 * temporaries and creates the archive. Finish ends the run, and without it the destructor discards
 * the archive.
 */
#include "engine/backup/backup_single_zip.h"

#include "engine/run/job_log.h"
#include "platform/fs/file_utilities.h"
#include "platform/fs/temp_files.h"

// The later initialisers read m_settings because `settings` has been moved from, so m_settings
// must stay declared before m_archivePath and m_ahead.
CSingleZipWriter::CSingleZipWriter(CBackupLayout& layout, BackupWriterSettings settings, CZipFileIo& sourceIo,
                                   FileSystem& fs)
    : m_layout(layout),
      m_settings(std::move(settings)),
      m_fs(fs),
      m_io(sourceIo),
      m_archive(m_io),
      m_archivePath(SingleArchivePath(m_settings.strBaseName)),
      m_ahead(m_settings.pSourceFiles, m_settings.nLevel, m_settings.nCompressThreads, sourceIo,
              AesPasswordOf(m_settings)) {}

CSingleZipWriter::~CSingleZipWriter() { m_archive.DiscardArchive(); }

void CSingleZipWriter::Open() {
  int err = 0;
  RemoveLeftoverTemps(m_fs, FolderOf(m_archivePath), NameOf(m_archivePath), err);
  m_archive.OpenArchive(m_archivePath, CZipArchive::ZIP_CREATE_NEW);
  if (!m_settings.strPassword.empty()) m_archive.UsePassword(m_settings.strPassword, m_settings.nEncryption);
}

SavedFile CSingleZipWriter::SaveFile(const std::string& sourcePath) {
  // Taken before any early return, so that the file's prepared entry is collected even when no
  // destination is found.
  std::optional<ZipPreparedEntry> prepared = m_ahead.Take(sourcePath);
  if (!m_archive.IsOpen()) Open();
  SavedFile saved;
  FileDestination destination;
  int err = 0;
  if (!m_layout.DestinationFor(BACKUP_MODE_SINGLE_ZIP, m_settings.strBaseName, sourcePath, destination, err)) {
    saved.strDestination = destination.strRelative;
    saved.strReason = FailureReason(SystemErrorText(err));
    return saved;
  }
  saved.strDestination = destination.strRelative;
  const bool added =
      CBackupCompressAhead::Add(m_archive, prepared, sourcePath, destination.strEntryName, m_settings.nLevel);
  std::optional<FileStamp> state = CBackupCompressAhead::SourceStateOf(prepared, m_io, sourcePath);
  // The reason is read before FinishEntry works on the archive again. Only this file fails; the
  // next one goes into the same archive.
  if (!added) {
    saved.strReason = FailureReason(m_archive.LastErrorText());
    m_archive.FinishEntry();
    return saved;
  }
  saved.strLocation = destination.strLocation;
  saved.sourceState = state;
  saved.bSourceGrew = m_archive.SourceGrew();
  saved.ok = true;
  return saved;
}

void CSingleZipWriter::Finish() {
  m_ahead.Stop();
  m_archive.CloseArchive();
}
