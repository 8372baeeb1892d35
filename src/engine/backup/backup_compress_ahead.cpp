/*
 * Pairs the files the writer adds with entries deflated ahead, by position in the list; a file
 * left without a matching entry is read and compressed inside Add. The optional that Take returns
 * goes on to Add and then to SourceStateOf.
 */
#include "engine/backup/backup_compress_ahead.h"

CBackupCompressAhead::CBackupCompressAhead(const std::vector<std::string>* files, int level, unsigned threads,
                                           CZipFileIo& sourceIo, const std::string& aesPassword) {
  // Leaves `m_ahead` null, which Take answers with nullopt for each file.
  if (files == nullptr || files->empty() || threads == 1) return;
  ZipCompressAheadSettings settings;
  settings.nThreads = threads;
  settings.strAesPassword = aesPassword;
  m_ahead = std::make_unique<CZipCompressAhead>(*files, level, settings, sourceIo);
  if (m_ahead->ThreadCount() == 0) m_ahead.reset();  // a single core, or no worker to be had
}

std::optional<ZipPreparedEntry> CBackupCompressAhead::Take(const std::string& sourcePath) {
  // The count keeps Next from being called more often than there are entries.
  if (!m_ahead || m_taken == m_ahead->Count()) return std::nullopt;
  ++m_taken;
  ZipPreparedEntry entry = m_ahead->Next();
  // With a list a, b, c and calls for a, then c, the second call draws b: it is dropped, and c
  // gets nullopt.
  if (entry.source.strSourcePath == sourcePath) return entry;
  // The writer left the list's order: everything from here on is added when its turn comes.
  m_ahead.reset();
  return std::nullopt;
}

bool CBackupCompressAhead::Add(CZipArchive& archive, std::optional<ZipPreparedEntry>& prepared,
                               const std::string& sourcePath, const std::string& entryName, int level) {
  if (prepared) return archive.AddPreparedEntry(*prepared, entryName);
  return archive.AddFileEntry(sourcePath, entryName, level);
}

std::optional<FileStamp> CBackupCompressAhead::SourceStateOf(const std::optional<ZipPreparedEntry>& prepared,
                                                            CBackupZipIo& writerIo, const std::string& sourcePath) {
  std::optional<FileStamp> state = writerIo.TakeSourceState(sourcePath);
  // An entry of another kind gives no state here, so the result stays empty unless `writerIo` had
  // one.
  if (!state && prepared && prepared->kind == ZipPreparedEntry::ZIP_PREPARED_DATA) state = prepared->sourceState;
  return state;
}
