/*
 * Reads backups back and reports what is damaged. CheckArchiveEntries tests zip entries and
 * CheckCopy compares a plain copy with its source; both drop the cached pages first.
 * CheckBackupIndex works from an index file alone, while CBackupVerifier serves a running backup:
 * Add queues saved files, CheckAdded checks the queue in the way the job's mode asks for and
 * empties it, and ReportSound sums up. Failed and unchecked files are remembered by their index in
 * the selection, so Sound has a meaning for a file only after the CheckAdded that covered it.
 */
#include "engine/backup/backup_verify.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "engine/backupset/backup_index.h"
#include "engine/backupset/backup_layout.h"
#include "engine/run/job_log.h"
#include "engine/run/log_lines.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_utilities.h"
#include "platform/threads/parallel_for.h"
#include "platform/zip/zip_archive.h"
#include "platform/zip/zip_exception.h"
#include "platform/zip/zip_file_io.h"
#include "store/job_records.h"

namespace {

constexpr size_t kReadSize = 1 << 20;
constexpr size_t kCopiesPerGrain = 16;
// Copies compared between two looks at the stop request: 3000 pending copies go in batches of
// 1024, 1024 and 952.
constexpr size_t kCopiesPerBatch = 1024;
constexpr std::string_view kEntryMissing = "The entry is missing from the archive";
constexpr std::string_view kCopyDiffers = "The copy does not hold what was read from its source";

using Digest = std::array<unsigned char, 32>;

// Owns one OpenSSL digest context. Copying is forbidden because two owners would free the same
// context. `ctx` is null when the allocation failed, which ReadThrough tests before hashing;
// freeing null does nothing.
struct DigestContext {
  DigestContext() : ctx(EVP_MD_CTX_new()) {}
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  EVP_MD_CTX* ctx;
};

// Reads `path` through to its end, giving its size and (when `digest` is given) its SHA-256. False
// with `reason` when it cannot be read; false with an empty `reason`, before anything is read, when
// `mustBe` is given and the file is not in that state when it is opened.
bool ReadThrough(FileSystem& fs, const std::string& path, Digest* digest, uint64_t& size, const FileStamp* mustBe,
                 std::string& reason) {
  std::unique_ptr<ReadableFile> file;
  FileAttributes opened;
  int err = 0;
  if (!fs.OpenForRead(path, file, err) || !file->OpenedAttributes(opened, err)) {
    reason = FailureReason(SystemErrorText(err));
    return false;
  }
  // The state comes from the open file, not from the path, so it belongs to the very file whose
  // bytes are read below.
  if (mustBe && StampOf(opened) != *mustBe) return false;
  DigestContext context;
  if (digest && (!context.ctx || EVP_DigestInit_ex(context.ctx, EVP_sha256(), nullptr) != 1)) {
    reason = FailureReason(SystemErrorText(ENOMEM));
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[kReadSize]);
  size = 0;
  for (;;) {
    size_t got = 0;
    if (!file->Read(buffer.get(), kReadSize, got, err)) {
      reason = FailureReason(SystemErrorText(err));
      return false;
    }
    // Only a successful read of zero bytes is the end; a short read just adds to `size` and the
    // loop goes on.
    if (got == 0) break;
    size += got;
    if (digest) EVP_DigestUpdate(context.ctx, buffer.get(), got);
  }
  unsigned int length = 0;
  if (digest) EVP_DigestFinal_ex(context.ctx, digest->data(), &length);
  return true;
}

// A failure here fails the caller's check without a read, since data answered from the cache would
// prove nothing about the disk.
bool DropCache(FileSystem& fs, const std::string& path, std::string& reason) {
  int err = 0;
  if (fs.DropCachedData(path, err)) return true;
  reason = FailureReason(SystemErrorText(err));
  return false;
}

// `base` and `relative` with one "/" between them.
std::string Joined(const std::string& base, const std::string& relative) {
  // An empty base gives a path from the root: "" and "a" become "/a".
  if (!base.empty() && base.back() == '/') return base + relative;
  return base + "/" + relative;
}

}  // namespace

bool VerificationEnabled(const JobExtras& extras) { return extras.GetBool(VERIFY_ENABLED_KEY, false); }

// The result has one slot per name on every way out, so callers may index it by position. Entries
// left by a stop keep an empty text, just like sound ones: a caller that passes `stop` must go by
// `checked` to tell them apart.
std::vector<std::string> CheckArchiveEntries(FileSystem& fs, const std::string& archive, const std::string& password,
                                             const std::vector<std::string>& entryNames,
                                             const std::function<bool()>& stop, size_t* checked) {
  std::vector<std::string> problems(entryNames.size());
  // Set to the full count first, so that an archive that cannot be read at all counts as checked
  // and failed for every entry, not as left unchecked.
  if (checked) *checked = entryNames.size();
  std::string reason;
  if (!DropCache(fs, archive, reason)) {
    for (std::string& problem : problems) problem = reason;
    return problems;
  }
  CZipFileIo io(fs);
  CZipArchive zip(io);
  try {
    zip.OpenArchive(archive, CZipArchive::ZIP_OPEN_EXISTING);
    zip.UsePassword(password);
  } catch (const std::exception& e) {
    for (std::string& problem : problems) problem = FailureReason(e.what());
    return problems;
  }
  for (size_t k = 0; k < entryNames.size(); ++k) {
    if (stop && stop()) {
      if (checked) *checked = k;
      break;
    }
    const int64_t index = zip.FindEntry(entryNames[k]);
    if (index < 0) {
      problems[k] = std::string(kEntryMissing);
      continue;
    }
    // Caught for each entry, so that one damaged entry gets its own reason and the following ones
    // are still tested.
    try {
      if (!zip.TestEntry(index)) problems[k] = std::string(kEntryMissing);
    } catch (const std::exception& e) {
      problems[k] = FailureReason(e.what());
    }
  }
  return problems;
}

// The source is hashed first, then the copy. If the source cannot be read or has changed, its
// problem is dropped and the copy passes as long as it can be read to its end: a changed source
// says nothing against the copy.
bool CheckCopy(FileSystem& fs, const std::string& source, const std::string& copy,
               const std::optional<FileStamp>& sourceState, std::string& reason) {
  Digest sourceDigest{};
  uint64_t sourceSize = 0;
  std::string sourceProblem;
  // The source stands for what was copied only while it is in the state it was copied in, before
  // and after this reading.
  bool comparable = sourceState.has_value() &&
                    ReadThrough(fs, source, &sourceDigest, sourceSize, &*sourceState, sourceProblem);
  if (comparable) {
    FileAttributes after;
    int err = 0;
    comparable = fs.ReadAttributesWithoutArchive(source, after, err) && StampOf(after) == *sourceState;
  }
  if (!DropCache(fs, copy, reason)) return false;
  Digest copyDigest{};
  uint64_t copySize = 0;
  // Without a comparable source no digest is worked out, but the full read still finds a copy the
  // disk cannot give back.
  if (!ReadThrough(fs, copy, comparable ? &copyDigest : nullptr, copySize, nullptr, reason)) return false;
  if (!comparable) return true;
  // Sizes come first because they give the more telling reason, such as "The copy holds 4096
  // bytes, its source 5000".
  if (copySize != sourceSize) {
    reason = "The copy holds " + std::to_string(copySize) + " bytes, its source " + std::to_string(sourceSize);
    return false;
  }
  if (copyDigest != sourceDigest) {
    reason = std::string(kCopyDiffers);
    return false;
  }
  return true;
}

// True means only that the index could be followed: damaged entries and unreadable lines are in
// out.problems, so a caller must look at both. False leaves the reason in `error`, before any
// archive has been opened.
bool CheckBackupIndex(FileSystem& fs, const std::string& indexPath, const std::string& password, IndexCheck& out,
                      std::string& error) {
  out = IndexCheck{};
  std::string content;
  int err = 0;
  if (!ReadWholeFile(indexPath, content, err, fs)) {
    error = "Cannot read the index file " + indexPath + " : " + FailureReason(SystemErrorText(err));
    return false;
  }
  // The lines are taken one by one from the content, as SplitIndexLines splits them.
  size_t pos = 0;
  // Gives views into `content`, which must therefore stay unchanged while lines are in use. A
  // final line end makes no extra empty line: "a\n" gives "a", then pos is 2, the size, and the
  // next call returns false. A last line without a line end is still given.
  auto nextLine = [&content, &pos](std::string_view& line) {
    if (pos >= content.size()) return false;
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    line = std::string_view(content).substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    return true;
  };
  std::string_view line;
  IndexHeader header;
  if (!nextLine(line) || !ParseIndexHeader(line, header, error)) {
    error = "The index file " + indexPath + " has no valid header" + (error.empty() ? "" : " : " + error);
    return false;
  }
  // Only archives can be checked without the sources, as their entries are tested against
  // themselves.
  if (header.nMode != BACKUP_MODE_SINGLE_ZIP && header.nMode != BACKUP_MODE_ZIP_PER_FILE) {
    error = "The index file " + indexPath + " names no compressed backup";
    return false;
  }
  const bool protectedBackup = (header.dwOptions & JOBOPT_PASSWORD) != 0;
  if (protectedBackup && password.empty()) {
    error = "The backup is password protected but no password is available (the credential store may be locked)";
    return false;
  }
  // A password passed for an unprotected backup is ignored.
  const std::string usedPassword = protectedBackup ? password : std::string();
  // Cuts the four characters of ".oix": "/b/job.oix" gives "/b/job", from which come "/b/job.zip"
  // or the archives under "/b/job/". The length test keeps the unsigned subtraction from wrapping
  // on a shorter path.
  const std::string stem = indexPath.substr(0, indexPath.size() >= 4 ? indexPath.size() - 4 : 0);
  // One archive (Single File Compress): its entries are checked together at the end. One archive
  // per file: each as its line comes.
  const std::string single = stem + ".zip";
  std::vector<std::string> singleEntries;
  for (size_t n = 2; nextLine(line); ++n) {
    IndexLine parsed;
    std::string problem;
    ++out.nFiles;
    if (!ParseIndexLine(line, parsed, problem)) {
      out.problems.push_back(indexPath + " line " + std::to_string(n) + " : " + problem);
      continue;
    }
    if (header.nMode == BACKUP_MODE_SINGLE_ZIP) {
      singleEntries.push_back(std::move(parsed.location));
      continue;
    }
    const std::string archive = Joined(stem, parsed.location);
    const std::string entry = NameOf(parsed.path);
    ++out.nArchives;
    const std::vector<std::string> problems = CheckArchiveEntries(fs, archive, usedPassword, {entry});
    if (!problems.front().empty()) out.problems.push_back(archive + " : " + entry + " : " + problems.front());
  }
  // An index without usable file lines leaves the archive unopened and nArchives at 0.
  if (header.nMode == BACKUP_MODE_SINGLE_ZIP && !singleEntries.empty()) {
    ++out.nArchives;
    const std::vector<std::string> problems = CheckArchiveEntries(fs, single, usedPassword, singleEntries);
    for (size_t j = 0; j < singleEntries.size(); ++j) {
      if (!problems[j].empty()) out.problems.push_back(single + " : " + singleEntries[j] + " : " + problems[j]);
    }
  }
  return true;
}

// Looks at the header of each candidate and keeps the best so far. A file that cannot be opened,
// read or parsed is passed over, so one bad index does not hide the others.
std::string NewestBackupIndex(FileSystem& fs, const std::string& folder, uint32_t nJobId) {
  std::string newest;
  int64_t newestTime = 0;
  std::vector<FolderEntry> entries;
  int err = 0;
  if (!ListFolderEntries(folder, "*.oix", entries, err, fs)) return newest;
  for (const FolderEntry& entry : entries) {
    if (entry.statError != 0 || entry.attributes.isFolder) continue;
    const std::string path = Joined(folder, entry.name);
    // The header is the first line: a small read is enough.
    std::unique_ptr<ReadableFile> file;
    // The header line has to fit in these 512 bytes. If they hold no line end, all that was read
    // is parsed as the header.
    char buffer[512];
    size_t got = 0;
    if (!fs.OpenForRead(path, file, err) || !file->Read(buffer, sizeof buffer, got, err)) continue;
    const std::string_view text(buffer, got);
    IndexHeader header;
    std::string problem;
    if (!ParseIndexHeader(text.substr(0, text.find('\n')), header, problem) || header.nJobId != nJobId) continue;
    const int64_t time = entry.attributes.mtimeNs;
    // With equal times the greater path wins ("b.oix" over "a.oix"), so the result does not depend
    // on the order of the listing.
    if (newest.empty() || time > newestTime || (time == newestTime && path > newest)) {
      newest = path;
      newestTime = time;
    }
  }
  return newest;
}

CBackupVerifier::CBackupVerifier(RunReporter& run, FileSystem& fs, const std::vector<std::string>& sources,
                                 int32_t nMode, std::string baseName, std::string password)
    : m_run(run),
      m_fs(fs),
      m_sources(sources),
      m_nMode(nMode),
      m_baseName(std::move(baseName)),
      m_password(std::move(password)) {}

// The lists run in parallel: position k in each means the same pending file. m_states is filled
// for copies only and must not be indexed in the two archive modes.
void CBackupVerifier::Add(size_t i, const SavedFile& saved) {
  m_indices.push_back(i);
  if (m_nMode == BACKUP_MODE_SINGLE_ZIP || m_nMode == BACKUP_MODE_ZIP_PER_FILE) {
    m_locations.push_back(saved.strLocation);
  } else {
    m_locations.push_back(saved.strDestination);
    // A source that grew was copied only as far as the selection saw it: it no longer stands for
    // the copy.
    m_states.push_back(saved.bSourceGrew ? std::nullopt : saved.sourceState);
  }
}

std::string CBackupVerifier::PerFileArchive(size_t k) const { return Joined(m_baseName, m_locations[k]); }

// Callers pass the number of files they got through, so k equal to the size means nothing is left
// and no line is written. With 10 pending and k = 7, files 7 to 9 are marked and the line says 3.
void CBackupVerifier::LeaveUnchecked(size_t k) {
  if (k >= m_indices.size()) return;
  for (size_t j = k; j < m_indices.size(); ++j) m_unchecked.insert(m_indices[j]);
  m_run.LogAndShow(VerifyStoppedLine(m_indices.size() - k));
}

// An empty `entry` stands for a plain copy and picks its wording. `k` is a position in the pending
// lists, but m_failed keeps the selection index, which stays valid once those lists are cleared.
void CBackupVerifier::Fail(size_t k, const std::string& target, const std::string& entry, const std::string& reason) {
  m_run.LogAndShow(entry.empty() ? CopyNotVerifiedLine(target, reason) : EntryNotVerifiedLine(target, entry, reason));
  m_run.Outcome().ProcessedFailedAfterAll();
  m_failed.insert(m_indices[k]);
}

// Each mode sorts its pending files into sound, failed and, after a stop, unchecked. The sets grow
// over the whole run, so their sizes on entry are kept and the result speaks only of this call's
// files.
bool CBackupVerifier::CheckAdded() {
  const size_t failedBefore = m_failed.size();
  const size_t uncheckedBefore = m_unchecked.size();
  const size_t n = m_indices.size();
  if (m_nMode == BACKUP_MODE_SINGLE_ZIP) {
    // Every entry with one opening of the archive.
    const std::string archive = SingleArchivePath(m_baseName);
    size_t checked = 0;
    const std::vector<std::string> problems = CheckArchiveEntries(
        m_fs, archive, m_password, m_locations, [this] { return m_run.IsStopRequested(); }, &checked);
    for (size_t k = 0; k < checked; ++k) {
      if (problems[k].empty()) ++m_sound;
      else Fail(k, archive, m_locations[k], problems[k]);
    }
    LeaveUnchecked(checked);
  } else if (m_nMode == BACKUP_MODE_ZIP_PER_FILE) {
    size_t k = 0;
    for (; k < n && !m_run.IsStopRequested(); ++k) {
      const std::string archive = PerFileArchive(k);
      // An archive of this mode is asked for one entry, named after the source file without its
      // folder.
      const std::string entry = NameOf(m_sources[m_indices[k]]);
      const std::vector<std::string> problems = CheckArchiveEntries(m_fs, archive, m_password, {entry});
      if (problems.front().empty()) ++m_sound;
      else Fail(k, archive, entry, problems.front());
    }
    LeaveUnchecked(k);
  } else {
    // Copies are compared on the idle helpers too, a batch at a time so that a stop is seen
    // between batches; their lines follow in the order of the list.
    std::vector<std::string> reasons(n);
    // Elements of char, not bool: a vector<bool> packs its values into shared bits, and helpers
    // writing neighbouring results at the same time would race.
    std::vector<char> sound(n, 0);
    size_t checked = 0;
    while (checked < n && !m_run.IsStopRequested()) {
      const size_t begin = checked;
      const size_t count = std::min(kCopiesPerBatch, n - begin);
      // The ranges handed out count from the start of the batch, so `begin` is added: in the
      // second batch, 16 to 32 means files 1040 to 1055.
      ParallelFor(count, kCopiesPerGrain, [&](size_t from, size_t to) {
        for (size_t k = begin + from; k < begin + to; ++k) {
          // An exception becomes this file's reason and must not leave the helper's work; sound[k]
          // is still 0, so the file counts as failed.
          try {
            sound[k] = CheckCopy(m_fs, m_sources[m_indices[k]], m_locations[k], m_states[k], reasons[k]);
          } catch (const std::exception& e) {
            reasons[k] = FailureReason(e.what());
          }
        }
      });
      checked += count;
    }
    // The shared counter, the failed set and the run's lines are touched only here, after the
    // helpers are done; they write just the slots of their own files.
    for (size_t k = 0; k < checked; ++k) {
      if (sound[k]) ++m_sound;
      else Fail(k, m_locations[k], std::string(), reasons[k]);
    }
    LeaveUnchecked(checked);
  }
  const bool allChecked = m_unchecked.size() == uncheckedBefore;
  m_indices.clear();
  m_locations.clear();
  m_states.clear();
  return m_failed.size() == failedBefore && allChecked;
}

// m_sound adds up over all CheckAdded calls, so the line gives the run's total. A run that checked
// nothing gets no line.
void CBackupVerifier::ReportSound() {
  if (!m_failed.empty() || !m_unchecked.empty() || m_sound == 0) return;
  const std::string line =
      VerifiedLine(m_nMode == BACKUP_MODE_SINGLE_ZIP ? SingleArchivePath(m_baseName) : m_baseName, m_sound);
  m_run.AppendDetail(line);
  m_run.ShowLogText(line);
}
