/*
 * Writes and reads one ZIP archive at a time, with all file access going through a CZipFileIo.
 * Adding checks the name and level, opens the source, and then either compresses it whole in
 * memory or streams it in a loop that can write the entry again with other settings. Extracting
 * turns an index into a target path, writes the entry's data to a temporary file beside it, and
 * renames that file or hands it to the caller. The writer and reader objects are made on first use
 * and kept for later archives, so OpenArchive resets their passwords and UsePassword has to follow
 * it. Problems with a source, a name or an index return false through Fail, while errors on
 * targets and archives are thrown.
 */
#include "platform/zip/zip_archive.h"

#include <cerrno>
#include <vector>

#include "platform/fs/file_utilities.h"
#include "platform/zip/internal/zip_block_stream.h"
#include "platform/zip/internal/zip_entry_compressor.h"
#include "platform/zip/internal/zip_entry_name.h"
#include "platform/zip/internal/zip_prepared_entry.h"
#include "platform/zip/internal/zip_reader.h"
#include "platform/zip/internal/zip_writer.h"

namespace {

// A streamed file at least this large gets ZIP64 sizes up front; deflate's growth and the
// encryption header cannot then push a smaller file past 4 GiB unnoticed (should they all the
// same, the entry is written again with ZIP64).
constexpr uint64_t kZip64Threshold = 0xFF000000u;

// A temporary file that is removed unless Commit renamed it to its target.
class CTempTarget {
 public:
  CTempTarget(CZipFileIo& io, std::string path, std::unique_ptr<WritableFile> file)
      : m_io(io), m_path(std::move(path)), m_file(std::move(file)) {}
  // An empty path means the file was renamed or handed over, so nothing is left to remove. Errors
  // are dropped because this also runs while another exception is on its way up.
  ~CTempTarget() {
    int err = 0;
    if (m_file) m_io.Close(*m_file, err);
    m_file.reset();
    if (!m_path.empty()) m_io.Remove(m_path, err);
  }
  CTempTarget(const CTempTarget&) = delete;
  CTempTarget& operator=(const CTempTarget&) = delete;
  WritableFile& file() const { return *m_file; }
  // The file object is let go even when closing failed, so the destructor does not close it twice.
  // The path stays set, so the file is still removed unless Commit follows.
  bool Close(int& err) {
    const bool closed = m_io.Close(*m_file, err);
    m_file.reset();
    return closed;
  }
  bool Commit(const std::string& target, int& err) {
    if (!m_io.Rename(m_path, target, err)) return false;
    // Cleared only after the rename worked; after a failed one the destructor still removes the
    // temporary file.
    m_path.clear();
    return true;
  }
  // Gives the open, complete file to `out` (which removes it unless it is put in place).
  bool HandOver(PreparedFile& out, int& err) {
    if (!m_io.HandOver(*m_file, m_path, out, err)) return false;
    // Let go without Close, because the file stays open for its new owner. After a failed
    // hand-over both members are kept and the destructor cleans up.
    m_file.reset();
    m_path.clear();
    return true;
  }

 private:
  CZipFileIo& m_io;
  std::string m_path;
  std::unique_ptr<WritableFile> m_file;
};

[[noreturn]] void ThrowTargetError(const std::string& what, const std::string& path, int err) {
  throw CZipException(CZipException::ZIP_DISK_ERROR, what + path + ": " + SystemErrorText(err), err);
}

}  // namespace

CZipArchive::CZipArchive() : CZipArchive(DefaultZipFileIo()) {}

CZipArchive::CZipArchive(CZipFileIo& io) : m_io(io) {}

CZipArchive::~CZipArchive() {
  if (m_writer && m_writer->IsOpen()) {
    if (m_writer->HasFailed()) {
      m_writer->Discard();
    } else {
      try {
        m_writer->Close();
      } catch (const CZipException&) {
        // An exception leaving a destructor would end the program, so a failed close ends as a
        // discard. A caller that must know the outcome calls CloseArchive first.
        m_writer->Discard();
      }
    }
  }
}

void CZipArchive::OpenArchive(const std::string& path, OpenMode mode) {
  // Finishing the earlier archive can throw; the new one is then not opened and the password stays
  // as it was.
  CloseArchive();
  m_password.clear();
  m_lastError = 0;
  if (mode == ZIP_CREATE_NEW) {
    if (!m_writer) m_writer = std::make_unique<CZipStreamWriter>(m_io);
    // The writer may have served an earlier archive, whose password would otherwise go on
    // encrypting the entries of this one.
    m_writer->SetPassword(std::string());
    m_writer->Open(path);
  } else {
    if (!m_reader) m_reader = std::make_unique<CZipReader>(m_io);
    m_reader->SetPassword(std::string());
    // Each entry's local header is checked when the entry is read. Another thread's object on the
    // same archive shares the directory read for it.
    m_reader->Open(path, mode == ZIP_OPEN_EXISTING_AGAIN);
  }
}

// Reaches only the objects that exist by now. A writer or reader that OpenArchive makes later
// starts with an empty password.
void CZipArchive::UsePassword(const std::string& password, ZipEncryption encryption) {
  m_password = password;
  if (m_writer) m_writer->SetPassword(password, encryption);
  if (m_reader) m_reader->SetPassword(password);
}

// Gives false in every case, so that callers can record the error and leave in one statement.
bool CZipArchive::Fail(int err) {
  m_lastError = err;
  errno = err;
  return false;
}

std::string CZipArchive::LastErrorText() const { return m_lastError ? SystemErrorText(m_lastError) : std::string(); }

// Throws instead of returning false, since these are mistakes in the calling code and not problems
// with a file. The adding methods use m_writer without a check of their own once this has passed.
void CZipArchive::CheckAddable(int level) const {
  if (!m_writer || !m_writer->IsOpen())
    throw CZipException(CZipException::ZIP_WRONG_USE, "No archive is open for adding files");
  if (!IsValidZipLevel(level))
    throw CZipException(CZipException::ZIP_WRONG_USE, "Compression level " + std::to_string(level) + " is not valid");
}

bool CZipArchive::AddFileEntry(const std::string& sourcePath, const std::string& entryName, int level,
                               size_t bufferSize) {
  return AddFile(sourcePath, entryName, level, bufferSize, nullptr);
}

// The result points into `prepared`, which must outlive its use. Call it only after CheckAddable,
// because m_writer is used unchecked.
const winzipaes::ZipAesKeys* CZipArchive::KeysAhead(const ZipPreparedEntry* prepared) const {
  if (!prepared || !prepared->aesKeys || !m_writer->UsesAes()) return nullptr;
  return &*prepared->aesKeys;
}

bool CZipArchive::AddFile(const std::string& sourcePath, const std::string& entryName, int level, size_t bufferSize,
                          IZipBlockPool* pool, const ZipPreparedEntry* ahead) {
  CheckAddable(level);
  // Reset before anything can fail, so that SourceGrew does not repeat the answer for an earlier
  // file.
  m_sourceGrew = false;
  ZipEntryInfo info;
  info.name = StoredEntryName(entryName);
  // In a ZIP archive a name ending in "/" stands for a folder, so a file may not be stored under
  // one.
  if (!IsSafeEntryName(info.name) || info.name.back() == '/') return Fail(EINVAL);

  std::unique_ptr<ReadableFile> source;
  FileAttributes attributes;
  int err = 0;
  if (!m_io.OpenSource(sourcePath, source, attributes, err)) return Fail(err);
  CZipSourceGuard guard(m_io, source);
  // The compressor is kept from file to file and made anew only when the buffer size changes.
  if (!m_compressor || m_compressorBuffer != bufferSize) {
    m_compressor = std::make_unique<CZipEntryCompressor>(m_io, bufferSize);
    m_compressorBuffer = bufferSize;
  }
  info.mtime = ZipSeconds(attributes.mtimeNs);
  info.mode = attributes.mode;
  // An empty file is stored: deflate would only add its two bytes of end marker.
  info.level = attributes.size == 0 ? 0 : level;

  if (attributes.size <= m_inMemoryLimit) {
    if (!m_preparer) m_preparer = std::make_unique<CZipEntryPreparer>();
    // There are three outcomes: a read failure, data ready to write, or a file that has to be
    // streamed, which falls through to the rewind because some of it may have been read already.
    ZipPreparedEntry prepared = m_preparer->Prepare(m_io, *source, attributes, level);
    if (prepared.kind == ZipPreparedEntry::ZIP_PREPARED_FAILED) return Fail(prepared.err);
    // An entry handed over for streaming can still land here when its file is within
    // m_inMemoryLimit. The keys derived for it are carried over to the new preparation.
    if (ahead) prepared.aesKeys = ahead->aesKeys;
    if (prepared.kind == ZipPreparedEntry::ZIP_PREPARED_DATA) return WritePrepared(info, prepared);
    // Too large to be held after all: stream it from the start.
    if (!m_io.Rewind(*source, err)) return Fail(err);
  }
  // Blocks for other threads only when there is more than one.
  if (pool && attributes.size <= pool->BlockBytes()) pool = nullptr;
  return AddStreamed(*source, info, attributes.size, pool, ahead);
}

bool CZipArchive::AddPreparedEntry(ZipPreparedEntry& prepared, const std::string& entryName) {
  CheckAddable(prepared.source.nLevel);
  m_sourceGrew = false;
  ZipEntryInfo info;
  info.name = StoredEntryName(entryName);
  if (!IsSafeEntryName(info.name) || info.name.back() == '/') return Fail(EINVAL);
  // An exception kept from the preparing is raised here, in the call that adds the entry. The name
  // is checked before it, so a bad name gives EINVAL even when the preparing failed as well.
  if (prepared.failure) std::rethrow_exception(prepared.failure);
  switch (prepared.kind) {
    case ZipPreparedEntry::ZIP_PREPARED_FAILED: return Fail(prepared.err);
    case ZipPreparedEntry::ZIP_PREPARED_STREAM:
      // Passes the name as the caller gave it, because AddFile converts it to the stored form
      // itself.
      return AddFile(prepared.source.strSourcePath, entryName, prepared.source.nLevel, ZIP_BUFFER_SIZE, prepared.pool,
                     &prepared);
    case ZipPreparedEntry::ZIP_PREPARED_DATA: break;
  }
  info.mtime = prepared.mtime;
  info.mode = prepared.mode;
  return WritePrepared(info, prepared);
}

bool CZipArchive::WritePrepared(ZipEntryInfo& info, const ZipPreparedEntry& prepared) {
  // The header must describe the bytes that were prepared, so the level comes from them and not
  // from the one that was asked for.
  info.level = prepared.level;
  m_writer->WriteEntry(info, prepared.sizes, prepared.data.data(), prepared.data.size(), KeysAhead(&prepared));
  m_lastError = 0;
  m_sourceGrew = prepared.sourceGrew;
  return true;
}

// Streams the first `size` bytes of the open file (what it held when it was opened).
bool CZipArchive::AddStreamed(ReadableFile& source, ZipEntryInfo info, uint64_t size, IZipBlockPool* pool,
                              const ZipPreparedEntry* prepared) {
  // The threshold is 4,278,190,080 bytes, which is 16,777,216 below 4 GiB. A file of exactly that
  // size starts with ZIP64, one a byte shorter without.
  bool zip64 = size >= kZip64Threshold;
  // Keys derived ahead serve the first try only: an entry written again gets a salt of its own.
  const winzipaes::ZipAesKeys* aesKeys = KeysAhead(prepared);
  // Each pass writes the whole entry from the start. A pass is repeated with level 0 or with
  // ZIP64, and either change holds for the passes after it. Before a repeat the entry is abandoned
  // and then the source rewound, so a failed rewind leaves no half-written entry in the archive.
  for (;;) {
    int err = 0;
    ZipEntrySizes sizes;
    bool grew = false;
    m_writer->BeginEntry(info, zip64, aesKeys);
    aesKeys = nullptr;
    ZipCompressResult result;
    // The pool serves deflate only; stored data has nothing to compress in parallel.
    if (pool && ZipMethodForLevel(info.level) == zipformat::kMethodDeflated)
      result = CZipBlockStream(m_io, *pool).Compress(source, info.level, size, m_writer->EntrySink(), sizes, grew, err);
    else
      result = m_compressor->Compress(source, info.level, size, m_writer->EntrySink(), sizes, grew, err);
    if (result != ZipCompressResult::ZIP_COMPRESS_DONE) {
      m_writer->AbandonEntry();
      // EIO stands in when no error number was given, so that a false result does not come with
      // error code 0.
      return Fail(err ? err : EIO);
    }
    if (ZipStoresInstead(info.level, sizes)) {
      // Deflate did not make it smaller: write it again, stored.
      m_writer->AbandonEntry();
      if (!m_io.Rewind(source, err)) return Fail(err);
      // `info` is this method's own copy, so the caller's level does not change.
      info.level = 0;
      continue;
    }
    if (m_writer->EndEntry(sizes)) {
      m_lastError = 0;
      m_sourceGrew = grew;
      return true;
    }
    // Past 4 GiB after all (deflate made it larger): write it again with ZIP64 sizes.
    m_writer->AbandonEntry();
    // ZIP64 was already on, so another pass would end the same way.
    if (zip64) return Fail(EFBIG);
    if (!m_io.Rewind(source, err)) return Fail(err);
    zip64 = true;
  }
}

void CZipArchive::FinishEntry() {
  // A writer that has failed is left alone here; the destructor discards it.
  if (m_writer && m_writer->IsOpen() && !m_writer->HasFailed() && m_writer->InEntry()) m_writer->AbandonEntry();
}

std::string CZipArchive::ArchivePath() const {
  // At most one of the two is open, because OpenArchive closes both before it opens either.
  if (m_writer && m_writer->IsOpen()) return m_writer->Path();
  if (m_reader && m_reader->IsOpen()) return m_reader->Path();
  return std::string();
}

int64_t CZipArchive::FindEntry(const std::string& entryName) const {
  if (!m_reader || !m_reader->IsOpen()) return -1;
  // The name goes through the same conversion as when an entry is added, so the form used for
  // adding also finds it.
  return m_reader->FindEntry(StoredEntryName(entryName));
}

// An empty result means that no usable path came out, which ResolveTarget reports as EINVAL. With
// the folder "/out/" and the stored name "a/b.txt" the result is "/out/a/b.txt", or "/out/b.txt"
// without the stored path.
std::string CZipArchive::TargetPath(const ZipReadEntry& entry, const std::string& destinationFolder,
                                    bool keepStoredPath, const std::string& newName) const {
  std::string relative;
  if (!newName.empty()) {
    relative = keepStoredPath ? newName : std::string(LastNamePart(newName));
  } else {
    // A name from the archive is outside input: it must not lead out of the destination.
    if (!IsSafeEntryName(entry.name)) return std::string();
    // A folder entry ends in "/", which has to go before the last part is taken: "docs/sub/"
    // becomes "docs/sub" and then "sub".
    std::string name = entry.name;
    while (!name.empty() && name.back() == '/') name.pop_back();
    relative = keepStoredPath ? name : std::string(LastNamePart(name));
  }
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  if (relative.empty()) return std::string();
  // No folder means the current one. Trailing slashes are cut down to one, and the root stays "/",
  // so "out//" with "a" gives "out/a" and "/" with "a" gives "/a".
  std::string base = destinationFolder.empty() ? std::string(".") : destinationFolder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base += '/';
  base += relative;
  return base;
}

bool CZipArchive::ResolveTarget(int64_t index, const std::string& destinationFolder, bool keepStoredPath,
                                const std::string& newName, ZipReadEntry& entry, std::string& target) {
  // The index is checked here for every extracting and reading method, so they can pass it on to
  // the reader unchecked.
  if (!m_reader || !m_reader->IsOpen() || index < 0 || index >= m_reader->EntryCount()) return Fail(ENOENT);
  entry = m_reader->Entry(index);
  target = TargetPath(entry, destinationFolder, keepStoredPath, newName);
  return !target.empty() || Fail(EINVAL);
}

void CZipArchive::MakeFolders(const std::string& folder) const {
  int err = 0;
  FileAttributes attributes;
  // Saves the walk when the folder is already there. An error from this look is ignored, as the
  // walk below then reports what really stands in the way.
  if (m_io.Files().ReadAttributesWithoutArchive(folder, attributes, err) && attributes.isFolder) return;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading slash: "/a/b" gives "/a" and then, when no slash is
    // left, the whole "/a/b". Parents that exist are passed to MakeFolder too, so it has to accept
    // them.
    pos = folder.find('/', pos + 1);
    std::string prefix = folder.substr(0, pos);
    if (prefix.empty() || prefix == "." || prefix == "..") continue;
    if (!m_io.MakeFolder(prefix, err)) ThrowTargetError("Cannot create the folder ", prefix, err);
  }
}

void CZipArchive::WriteTarget(int64_t index, const ZipReadEntry& entry, const std::string& target,
                              size_t bufferSize, PreparedFile* prepared) {
  // The entry is opened first: a wrong or missing password is found before any file exists.
  std::unique_ptr<CZipEntryStream> stream = m_reader->OpenEntry(index, entry.name);
  // A size of 0 falls back to the default, since reading into an empty buffer could make no
  // progress.
  std::vector<uint8_t> buffer(bufferSize > 0 ? bufferSize : ZIP_BUFFER_SIZE);
  WriteTargetFile(entry, target, [&](const uint8_t*& data) {
    if (!stream) return size_t{0};
    const size_t got = stream->Read(buffer.data(), buffer.size());
    // The stream is released at its end, and the check above answers any further call with 0.
    if (got == 0) stream.reset();
    data = buffer.data();
    return got;
  }, prepared);
}

template <typename Next>
void CZipArchive::WriteTargetFile(const ZipReadEntry& entry, const std::string& target, Next&& next,
                                  PreparedFile* prepared) const {
  // The folders come first, because the temporary file is made beside the target.
  MakeFolders(FolderOf(target));
  std::string tempPath;
  std::unique_ptr<WritableFile> file;
  int err = 0;
  if (!m_io.CreateTempBeside(target, tempPath, file, err)) ThrowTargetError("Cannot create the file ", target, err);
  // From here on, leaving in any way removes the temporary file unless Commit or HandOver worked.
  // That includes exceptions from `next`, such as a CRC mismatch found only at the end of the
  // data.
  CTempTarget temp(m_io, tempPath, std::move(file));

  for (;;) {
    const uint8_t* data = nullptr;
    const size_t got = next(data);
    if (got == 0) break;
    if (!m_io.Write(temp.file(), data, got, err)) ThrowTargetError("Cannot write the file ", target, err);
  }

  uint32_t mode;
  if (entry.hasUnixMode) {
    mode = entry.mode & 0777;  // never set-user-ID, set-group-ID or sticky from an archive
  } else {
    // The mode the new file was given, less write permission for a read-only entry.
    FileAttributes made;
    if (!m_io.Status(temp.file(), made, err)) ThrowTargetError("Cannot write the file ", target, err);
    mode = made.mode & 0777;
    // Takes write permission from owner, group and others: 0644 becomes 0444.
    if (entry.readOnly) mode &= ~static_cast<uint32_t>(0222);
  }
  // Comes after the last write, which would otherwise set the modification time anew. The file is
  // already open, so a read-only mode does not get in the way.
  if (!m_io.SetModeAndTime(temp.file(), mode, entry.mtime, err))
    ThrowTargetError("Cannot write the file ", target, err);
  if (prepared) {
    if (!temp.HandOver(*prepared, err)) ThrowTargetError("Cannot write the file ", target, err);
    return;
  }
  // The data must be on the disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  if (!m_io.Sync(temp.file(), err) || !temp.Close(err)) ThrowTargetError("Cannot write the file ", target, err);
  if (!temp.Commit(target, err)) ThrowTargetError("Cannot create the file ", target, err);
}

bool CZipArchive::PrepareEntry(int64_t index, const std::string& destinationFolder, bool keepStoredPath,
                               const std::string& newName, ZipExtraction& out, size_t bufferSize) {
  // Lets go of whatever an earlier call left in `out`, so that a false result does not carry an
  // old file along.
  out = ZipExtraction();
  ZipReadEntry entry;
  if (!ResolveTarget(index, destinationFolder, keepStoredPath, newName, entry, out.target)) return false;
  if (entry.isFolder) {
    out.isFolder = true;
  } else {
    WriteTarget(index, entry, out.target, bufferSize, &out.file);
  }
  m_lastError = 0;
  return true;
}

bool CZipArchive::ReadEntry(int64_t index, const std::string& destinationFolder, bool keepStoredPath,
                            const std::string& newName, ZipEntryInMemory& out, uint64_t limit) {
  out = ZipEntryInMemory();
  ZipReadEntry entry;
  if (!ResolveTarget(index, destinationFolder, keepStoredPath, newName, entry, out.target)) return false;
  out.isFolder = entry.isFolder;
  out.mtime = entry.mtime;
  out.hasUnixMode = entry.hasUnixMode;
  out.mode = entry.mode;
  out.readOnly = entry.readOnly;
  if (!entry.isFolder) {
    if (entry.size > limit) {
      // This still counts as success: the target and attributes are filled in and only the data is
      // left out.
      out.tooLarge = true;
    } else {
      std::unique_ptr<CZipEntryStream> stream = m_reader->OpenEntry(index, entry.name);
      // One byte of room more, so that the stream's end (and its CRC check) is reached in the loop.
      out.data.resize(static_cast<size_t>(entry.size) + 1);
      size_t have = 0;
      for (;;) {
        // Read may give less than asked, so the data is gathered piece by piece. For an entry of
        // 10 bytes the buffer has 11: once 10 are in, one byte of room is left and the next call
        // can report the end.
        const size_t got = stream->Read(out.data.data() + have, out.data.size() - have);
        if (got == 0) break;
        have += got;  // never past the entry's size: the stream raises first
      }
      // Drops the spare byte.
      out.data.resize(have);
    }
  }
  m_lastError = 0;
  return true;
}

// Uses neither the reader nor m_lastError. The caller has to look at `in.tooLarge` first, because
// such an entry carries no data and belongs to PrepareEntry.
void CZipArchive::PrepareReadEntry(const ZipEntryInMemory& in, ZipExtraction& out) const {
  out = ZipExtraction();
  out.target = in.target;
  if (in.isFolder) {
    out.isFolder = true;
    return;
  }
  // Only the fields that WriteTargetFile reads are filled in. If it comes to need another one,
  // ZipEntryInMemory and ReadEntry must carry that too.
  ZipReadEntry entry;
  entry.mtime = in.mtime;
  entry.hasUnixMode = in.hasUnixMode;
  entry.mode = static_cast<mode_t>(in.mode);
  entry.readOnly = in.readOnly;
  bool written = false;
  WriteTargetFile(entry, in.target, [&](const uint8_t*& data) {
    // Gives all the data in one piece and then the end. An empty entry ends at once and becomes an
    // empty file.
    if (written || in.data.empty()) return size_t{0};
    written = true;
    data = in.data.data();
    return in.data.size();
  }, &out.file);
}

void CZipArchive::MakeEntryFolder(const ZipExtraction& extraction) const { MakeFolders(extraction.target); }

bool CZipArchive::ExtractEntry(int64_t index, const std::string& destinationFolder, bool keepStoredPath,
                               const std::string& newName, size_t bufferSize) {
  ZipReadEntry entry;
  std::string target;
  if (!ResolveTarget(index, destinationFolder, keepStoredPath, newName, entry, target)) return false;
  if (entry.isFolder) {
    // Only the folders are made; the entry's stored mode and time are not applied to them.
    MakeFolders(target);
  } else {
    WriteTarget(index, entry, target, bufferSize, nullptr);
  }
  m_lastError = 0;
  return true;
}

std::string CZipArchive::EntryName(int64_t index) const {
  if (!m_reader || !m_reader->IsOpen() || index < 0 || index >= m_reader->EntryCount()) return std::string();
  return std::string(m_reader->Name(index));
}

bool CZipArchive::TestEntry(int64_t index, size_t bufferSize) {
  if (!m_reader || !m_reader->IsOpen() || index < 0 || index >= m_reader->EntryCount()) return Fail(ENOENT);
  const ZipReadEntry entry = m_reader->Entry(index);
  if (!entry.isFolder) {
    std::unique_ptr<CZipEntryStream> stream = m_reader->OpenEntry(index, entry.name);
    std::vector<uint8_t> buffer(bufferSize > 0 ? bufferSize : ZIP_BUFFER_SIZE);
    // The body is empty because reading is the test: the stream raises on bad data, and its CRC is
    // checked only when the end is reached.
    while (stream->Read(buffer.data(), buffer.size()) != 0) {
    }
  }
  m_lastError = 0;
  return true;
}

void CZipArchive::CloseArchive() {
  if (m_reader && m_reader->IsOpen()) m_reader->Close();
  if (m_writer && m_writer->IsOpen()) {
    try {
      m_writer->Close();
    } catch (...) {
      // Discarding first leaves the object closed and ready for another OpenArchive; the caller
      // then gets the original exception.
      m_writer->Discard();
      throw;
    }
  }
}

void CZipArchive::DiscardArchive() {
  // An archive open for reading is not touched and stays open.
  if (m_writer && m_writer->IsOpen()) m_writer->Discard();
}

bool CZipArchive::IsEncryptedEntry(int64_t index) const {
  if (!m_reader || !m_reader->IsOpen() || index < 0 || index >= m_reader->EntryCount()) return false;
  return m_reader->IsEncrypted(index);
}

bool CZipArchive::IsOpen() const { return (m_writer && m_writer->IsOpen()) || (m_reader && m_reader->IsOpen()); }

int64_t CZipArchive::EntryCount() const {
  if (m_writer && m_writer->IsOpen()) return static_cast<int64_t>(m_writer->EntryCount());
  if (m_reader && m_reader->IsOpen()) return m_reader->EntryCount();
  return 0;
}
