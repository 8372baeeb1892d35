#include "engine/restore/restore_extractor.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "engine/backupset/backup_layout.h"
#include "platform/fs/durable_group.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"

namespace {

// An entry of the single archive up to this size is read into memory while the thread holds an
// archive object, and written out after it has given the object back, so that the threads that
// share few objects do not queue behind each other's file writes.
constexpr uint64_t kInMemoryEntryBytes = 1024 * 1024;

std::string NotInArchive(const std::string& archive, const std::string& entryName) {
  return "The archive " + archive + " holds no entry " + entryName +
         " (the archive and the index this job was made from are not of the same backup)";
}

}  // namespace

bool FindRestoreArchive(FileSystem& fs, const std::string& path, std::string& reason) {
  FileAttributes attributes;
  int err = 0;
  const bool found = fs.ReadAttributesWithoutArchive(path, attributes, err);
  if (found && !attributes.isFolder) return true;
  if (found) err = EISDIR;
  reason = "Cannot open the archive " + path + ": " + SystemErrorText(err);
  return false;
}

class CRestoreExtractor::CLease {
 public:
  explicit CLease(CRestoreExtractor& owner) : m_owner(owner), m_archive(owner.TakeArchive()) {}
  ~CLease() { m_owner.GiveBack(std::move(m_archive)); }
  CLease(const CLease&) = delete;
  CLease& operator=(const CLease&) = delete;
  CZipArchive& Archive() { return *m_archive; }

 private:
  CRestoreExtractor& m_owner;
  std::unique_ptr<CZipArchive> m_archive;
};

CRestoreExtractor::CRestoreExtractor(RestoreSource source, CZipFileIo& io, FileSystem& fs)
    : m_source(std::move(source)), m_io(io), m_fs(fs) {}

CRestoreExtractor::~CRestoreExtractor() = default;

void CRestoreExtractor::OpenSingleArchive(const std::string& path, unsigned threads) {
  auto archive = std::make_unique<CZipArchive>(m_io);
  OpenArchive(*archive, path, CZipArchive::ZIP_OPEN_EXISTING);
  m_singleArchive = path;
  // The objects opened again share this one's directory and cost only their buffers: one for each
  // thread that reads at the same time.
  m_maxArchives = std::max(1u, threads);
  m_archives = 1;
  GiveBack(std::move(archive));
}

std::unique_ptr<CZipArchive> CRestoreExtractor::TakeArchive() {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_returned.wait(lock, [&] { return !m_idle.empty() || m_archives < m_maxArchives; });
    if (!m_idle.empty()) {
      std::unique_ptr<CZipArchive> archive = std::move(m_idle.back());
      m_idle.pop_back();
      return archive;
    }
    ++m_archives;
  }
  // Another thread reads at the same time: it gets an object of its own, opened outside the lock.
  try {
    auto archive = std::make_unique<CZipArchive>(m_io);
    OpenArchive(*archive, m_singleArchive, CZipArchive::ZIP_OPEN_EXISTING_AGAIN);
    return archive;
  } catch (...) {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_archives;
    m_returned.notify_one();
    throw;
  }
}

void CRestoreExtractor::GiveBack(std::unique_ptr<CZipArchive> archive) {
  if (!archive) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idle.push_back(std::move(archive));
  }
  m_returned.notify_one();
}

void CRestoreExtractor::OpenArchive(CZipArchive& archive, const std::string& path, CZipArchive::OpenMode mode) const {
  archive.OpenArchive(path, mode);
  if (m_source.isProtected) archive.UsePassword(m_source.password);
}

int64_t CRestoreExtractor::LocateEntry(CZipArchive& archive, const RestoreTarget& target, std::string& reason) const {
  if (m_source.mode == BACKUP_MODE_SINGLE_ZIP) {
    const int64_t index = archive.FindEntry(target.storedAs);
    if (index < 0) reason = NotInArchive(m_singleArchive, target.storedAs);
    return index;
  }
  if (m_source.mode != BACKUP_MODE_ZIP_PER_FILE) {
    reason = "The job's backup mode is not a compressed one";
    return -1;
  }
  const std::string path = m_source.backupFolder + "/" + target.storedAs;
  if (!FindRestoreArchive(m_fs, path, reason)) return -1;
  OpenArchive(archive, path, CZipArchive::ZIP_OPEN_EXISTING);
  int64_t index = archive.FindEntry(target.name);
  // A file's own archive holds that one file: an item renamed on the restore page still finds it.
  if (index < 0 && archive.EntryCount() == 1) index = 0;
  if (index < 0) reason = NotInArchive(path, target.name);
  return index;
}

void CRestoreExtractor::ExtractEntry(CZipArchive& archive, RestoreExtraction& out, bool extract) {
  out.index = LocateEntry(archive, out.target, out.reason);
  if (out.index < 0 || !extract) return;
  try {
    out.extracted = archive.PrepareEntry(out.index, out.target.folder, true, out.target.name, out.extraction);
    if (!out.extracted) out.reason = "Cannot extract the entry: " + archive.LastErrorText();
  } catch (const CZipException& e) {
    Raised(out, e, archive.IsEncryptedEntry(out.index));
  }
}

void CRestoreExtractor::Raised(RestoreExtraction& out, const CZipException& e, bool encrypted) {
  out.raised = true;
  out.reason = e.what();
  out.wrongPassword = e.GetCause() == CZipException::ZIP_BAD_PASSWORD;
  out.damagedOrWrongPassword = e.GetCause() == CZipException::ZIP_BAD_DATA && encrypted;
}

// ExtractEntry on the single archive, holding one of its objects only while the entry is read.
void CRestoreExtractor::ExtractShared(RestoreExtraction& out) {
  ZipEntryInMemory read;
  {
    CLease lease(*this);
    CZipArchive& archive = lease.Archive();
    out.index = LocateEntry(archive, out.target, out.reason);
    if (out.index < 0) return;
    try {
      if (!archive.ReadEntry(out.index, out.target.folder, true, out.target.name, read, kInMemoryEntryBytes)) {
        out.reason = "Cannot extract the entry: " + archive.LastErrorText();
        return;
      }
    } catch (const CZipException& e) {
      Raised(out, e, archive.IsEncryptedEntry(out.index));
      return;
    }
    if (read.tooLarge) {
      ExtractEntry(archive, out, true);
      return;
    }
  }
  try {
    CZipArchive(m_io).PrepareReadEntry(read, out.extraction);
    out.extracted = true;
  } catch (const CZipException& e) {
    Raised(out, e, false);  // writing the target: the entry's data was read and checked
  }
}

RestoreExtraction CRestoreExtractor::Extract(const std::string& itemText, bool checkExisting) {
  return Take(itemText, checkExisting, true);
}

RestoreExtraction CRestoreExtractor::Locate(const std::string& itemText) { return Take(itemText, true, false); }

RestoreExtraction CRestoreExtractor::Take(const std::string& itemText, bool checkExisting, bool extract) {
  RestoreExtraction out;
  out.isItem = SplitRestoreItem(itemText, out.target);
  if (!out.isItem) return out;
  if (checkExisting && !m_source.overwrite && PathExists(out.target.restoreAs, m_fs)) {
    out.existedAhead = true;
    return out;
  }
  try {
    if (m_source.mode == BACKUP_MODE_SINGLE_ZIP) {
      if (m_singleArchive.empty()) {  // no archive: no entry
        out.reason = m_noArchive;
        return out;
      }
      if (extract) {
        ExtractShared(out);
      } else {
        CLease lease(*this);
        ExtractEntry(lease.Archive(), out, false);
      }
    } else {
      CZipArchive archive(m_io);  // the item's own archive, closed when done
      ExtractEntry(archive, out, extract);
    }
  } catch (...) {
    out.failure = std::current_exception();
    return out;
  }
  // Extracted ahead: made durable with a group of files by one flush of the file system before
  // the run's thread puts it in place (CDurableGroup::Commit).
  if (m_group && !out.extraction.file.Empty()) m_group->Completed(out.extraction.file);
  return out;
}

void CRestoreExtractor::MakeFolder(const ZipExtraction& extraction) const {
  CZipArchive(m_io).MakeEntryFolder(extraction);
}
