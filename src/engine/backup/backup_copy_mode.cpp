#include "engine/backup/backup_copy_mode.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "engine/run/job_log.h"
#include "engine/run/log_lines.h"
#include "platform/fs/file_system.h"
#include "platform/fs/file_utilities.h"

namespace {

// Copies prepared ahead of the one being put in place: bounds the temporary files (and open
// descriptors) a backup holds at once.
constexpr size_t kCopiesAhead = 256;
// Files held put in place before a flush of their renames is made for them alone: each flush
// waits for the disk, so fewer of them cost less; the bytes bound how long the reports of large
// files wait. A copy put in place holds no descriptor any more.
constexpr size_t kGroup = 512;
constexpr uint64_t kGroupBytes = 64ull << 20;

}  // namespace

CCopyModeWriter::CCopyModeWriter(CBackupLayout& layout, BackupWriterSettings settings, FileSystem& fs,
                                 std::function<bool()> stopRequested)
    : m_layout(layout),
      m_settings(std::move(settings)),
      m_fs(fs),
      m_counted(fs),
      m_group(m_counted),
      m_stopRequested(std::move(stopRequested)),
      m_case(m_settings.strBaseName) {
  const std::vector<std::string>* files = m_settings.pSourceFiles;
  if (files == nullptr) return;
  CHelpers helpers = CWorkAhead<PreparedCopy>::Helpers(files->size(), m_settings.nCompressThreads);
  // In turn, a flush of the whole file system per file would cost more than the file's own sync:
  // copies are then synced one by one, as they are put in place.
  if (helpers.Count() == 0) return;
  m_flushInGroups = true;
  m_ahead = std::make_unique<CWorkAhead<PreparedCopy>>(files->size(), std::move(helpers), kCopiesAhead,
                                                       [this, files](size_t i) { return Prepare((*files)[i], i); });
}

CCopyModeWriter::PreparedCopy CCopyModeWriter::Prepare(const std::string& sourcePath, size_t index) {
  PreparedCopy copy;
  // Attributes that could not be read are zeroed (no mode): the size at the opening counts then.
  const std::vector<FileAttributes>* attributes = m_settings.pSourceAttributes;
  if (attributes && index < attributes->size() && (*attributes)[index].mode != 0)
    copy.file.ExpectSourceSize((*attributes)[index].size);
  copy.strSource = sourcePath;
  FileDestination destination;
  bool placed;
  {
    std::lock_guard<std::mutex> lock(m_layoutMutex);
    placed = m_layout.DestinationFor(BACKUP_MODE_COPY, m_settings.strBaseName, sourcePath, destination, copy.err,
                                     false);
  }
  // The folder is made outside the lock, so that helpers in other folders go on meanwhile.
  placed = placed && MakeFolderReady(FolderOf(destination.strTarget), copy.err);
  copy.strDestination = placed ? destination.strTarget : m_settings.strBaseName;
  if (!placed) return copy;
  copy.placed = true;
  // The copy replaces an older one whole or not at all, so nothing is deleted first.
  if (m_fs.PrepareCopy(sourcePath, copy.strDestination, false, copy.file, copy.err)) {
    copy.err = 0;
    if (m_flushInGroups) m_group.Completed(copy.file);
    return copy;
  }
  copy.file.Discard();
  if (copy.err == 0) copy.err = EIO;
  return copy;
}

bool CCopyModeWriter::MakeFolderReady(const std::string& folder, int& err) {
  {
    std::lock_guard<std::mutex> lock(m_layoutMutex);
    if (m_readyFolders.count(folder) != 0) return true;
  }
  int made = 0;
  // Another helper may make it meanwhile: then it is there all the same.
  if (!IsFolder(folder, m_fs) && !MakeMissingFolder(folder, made, m_fs)) {
    err = made != 0 ? made : EIO;
    return false;
  }
  bool first;
  {
    std::lock_guard<std::mutex> lock(m_layoutMutex);
    first = m_readyFolders.insert(folder).second;
  }
  // Leftovers of a killed run go once per folder; this process's own temporaries are never taken
  // for them. A folder that cannot be listed holds nothing the job could write beside.
  int ignored = 0;
  if (first) RemoveLeftoverTemps(m_fs, folder, {}, ignored);
  return true;
}

// What was prepared ahead for this file; the file itself when the writer left the list's order.
CCopyModeWriter::PreparedCopy CCopyModeWriter::TakeOrPrepare(const std::string& sourcePath) {
  const size_t index = m_saved++;
  if (m_ahead && m_taken < m_ahead->Count()) {
    ++m_taken;
    PreparedCopy copy = m_ahead->Take();
    if (copy.strSource == sourcePath) return copy;
    m_ahead.reset();
  }
  const std::vector<std::string>* files = m_settings.pSourceFiles;
  const bool inOrder = files && index < files->size() && (*files)[index] == sourcePath;
  return Prepare(sourcePath, inOrder ? index : SIZE_MAX);
}

SavedFile CCopyModeWriter::Commit(PreparedCopy& copy, bool& renamed) {
  SavedFile saved;
  saved.strDestination = copy.strDestination;
  std::string earlier;
  if (copy.placed && m_case.SameFileAsEarlier(copy.strDestination, earlier)) {
    copy.file.Discard();
    saved.strReason = CaseCollisionReason(earlier);
    return saved;
  }
  saved.sourceState = copy.file.SourceState();  // taken before the commit hands the file over
  saved.bSourceGrew = copy.err == 0 && copy.file.SourceGrew();
  int err = copy.err;
  bool copied = copy.placed && err == 0 && m_group.Commit(copy.file, copy.strDestination, false, err);
  // A copy made again is renamed outside the group: its folder is synced on its own, as every
  // copy's is when sources are deleted.
  bool syncFolder = m_settings.bSyncEachCopy;
  renamed = copied && !syncFolder;
  if (!copied && copy.placed) {
    syncFolder = true;
    // A copy made again holds the source as it is from now: a change after this look shows.
    FileAttributes before;
    int ignored = 0;
    saved.sourceState.reset();
    if (m_fs.ReadAttributesWithoutArchive(copy.strSource, before, ignored))
      saved.sourceState = StampOf(before);
    copied = CopyAgainIfReadOnly(copy.strSource, copy.strDestination, false, err, m_fs);
  }
  if (copied && (!syncFolder || SyncFolderOf(copy.strDestination, err, m_fs))) {
    saved.ok = true;
    m_case.Record(copy.strDestination);
    return saved;
  }
  saved.bSourceGrew = false;
  saved.strReason = FailureReason(SystemErrorText(err));
  return saved;
}

bool CCopyModeWriter::GroupGoesOn() const {
  const std::vector<std::string>* files = m_settings.pSourceFiles;
  if (m_held.Count() >= kGroup || m_held.Bytes() >= kGroupBytes || files == nullptr || m_saved >= files->size())
    return false;
  // Only a list followed in order so far is known to come next.
  if (m_saved == 0 || (*files)[m_saved - 1] != m_held.Back().strSource) return false;
  return !(m_stopRequested && m_stopRequested());
}

uint64_t CCopyModeWriter::SizeSeen(size_t index) const {
  const std::vector<FileAttributes>* attributes = m_settings.pSourceAttributes;
  return attributes && index < attributes->size() ? (*attributes)[index].size : 0;
}

void CCopyModeWriter::CommitNext(const std::string& sourcePath) {
  PreparedCopy copy = TakeOrPrepare(sourcePath);
  const uint64_t bytes = SizeSeen(m_saved - 1);
  const uint64_t device = copy.file.Device();
  const uint64_t flushes = m_counted.Flushes();
  bool renamed = false;
  SavedFile saved = Commit(copy, renamed);
  // The group flushed this file's file system before the rename: the renames held before are durable.
  if (m_counted.Flushes() != flushes) m_held.Flushed(device);
  m_held.Hold({sourcePath, std::move(saved)}, device, renamed, bytes);
}

void CCopyModeWriter::FlushRenames() {
  int err = 0;
  m_group.Finish(err);  // a failure stays with the group, for Finish to report
  m_held.AllFlushed();
}

SavedFile CCopyModeWriter::SaveFile(const std::string& sourcePath) {
  if (m_held.Empty()) CommitNext(sourcePath);
  // The files that follow in the list are put in place meanwhile, while the group lasts.
  while (!m_held.FrontReady()) {
    if (GroupGoesOn()) CommitNext((*m_settings.pSourceFiles)[m_saved]);
    else FlushRenames();
  }
  HeldFile held = m_held.TakeFront();
  if (held.strSource != sourcePath) {
    throw std::logic_error("The copy backup was given " + sourcePath + " where the list has " + held.strSource);
  }
  return held.saved;
}

void CCopyModeWriter::Finish() {
  m_ahead.reset();
  int err = 0;
  if (m_group.Finish(err)) return;
  throw std::runtime_error(FlushFailedText(m_settings.strBaseName, FailureReason(SystemErrorText(err))));
}
