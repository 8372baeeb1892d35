/*
 * Opens an archive, describes its entries and hands out streams that decode their data. Open
 * parses the central directory or takes a shared one; Entry and OpenEntry then look records up
 * through At and fetch local headers through ReadLocalHeader. That method keeps the last header in
 * m_header, with m_headerOffset telling whose it is, so even const calls change shared state and
 * must not overlap on one reader. At throws while no archive is open.
 */
#include "platform/zip/internal/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "platform/zip/internal/winzip_aes.h"
#include "platform/zip/internal/zip_archive_file.h"
#include "platform/zip/internal/zip_entry_decoder.h"
#include "platform/zip/internal/zip_format.h"
#include "platform/zip/internal/zip_shared_directories.h"
#include "platform/zip/zip_exception.h"
#include "platform/zip/zip_file_io.h"

namespace {

using namespace zipformat;

constexpr uint8_t kHostUnix = 3;
// Bytes read with a local header beyond its fixed part and name, so that most extra fields come
// with it.
constexpr size_t kLocalExtraGuess = 256;

// The modification time of the first extended-timestamp field (0x5455) in the extra field `extra`.
bool ExtendedMtime(const uint8_t* extra, size_t length, time_t& mtime) {
  // The walk returns false both when the visitor stops it and when a field overruns, so the answer
  // is carried in `found` instead. Only the first timestamp field counts, even when it holds no
  // modification time.
  bool found = false;
  ForEachExtraField(extra, length, [&](uint16_t id, const uint8_t* data, uint16_t fieldLength) {
    if (id != kExtraTimestamp) return true;
    found = ReadTimestampMtime(data, fieldLength, mtime);
    return false;
  });
  return found;
}

}  // namespace

CZipEntryStream::CZipEntryStream(std::unique_ptr<CZipEntryDecoder> decoder) : m_decoder(std::move(decoder)) {}

CZipEntryStream::~CZipEntryStream() = default;

size_t CZipEntryStream::Read(void* data, size_t size) { return m_decoder->Read(static_cast<uint8_t*>(data), size); }

CZipReader::CZipReader(CZipFileIo& io) : m_io(io) {}

CZipReader::~CZipReader() { Close(); }

void CZipReader::Open(const std::string& path, bool shareDirectory) {
  // The old archive is closed first and the members are set last, so an Open that throws leaves
  // the reader closed.
  Close();
  std::unique_ptr<ReadableFile> file;
  FileAttributes attributes;
  int err = 0;
  if (!m_io.Files().OpenForRead(path, file, err) || !file->OpenedAttributes(attributes, err)) {
    throw CZipException(CZipException::ZIP_BAD_ARCHIVE,
                        "Cannot open the archive " + path + ": " + SystemErrorText(err), err);
  }
  auto archive = std::make_unique<CZipArchiveFile>(std::move(file), attributes.size);
  std::shared_ptr<const CZipDirectory> directory;
  // The flag governs only this lookup; a directory parsed below is passed to ShareDirectory either
  // way.
  if (shareDirectory) directory = FindSharedDirectory(path, attributes);
  if (!directory) {
    directory = std::make_shared<const CZipDirectory>(*archive, path);
    ShareDirectory(path, attributes, directory);
  }
  m_file = std::move(archive);
  m_directory = std::move(directory);
  m_path = path;
}

void CZipReader::Close() {
  m_directory.reset();
  m_file.reset();
  m_header = std::vector<uint8_t>();
  // Marks m_header as holding no entry's header. Without this, an entry at the same offset in the
  // next archive, such as 0, would be given the old header.
  m_headerOffset = UINT64_MAX;
}

// The -1 for a closed reader is an index that At refuses with an exception.
int64_t CZipReader::FindEntry(std::string_view name) const { return m_directory ? m_directory->Find(name) : -1; }

const ZipDirectoryEntry& CZipReader::At(int64_t index) const {
  if (!m_directory || index < 0 || index >= EntryCount())
    throw CZipException(CZipException::ZIP_WRONG_USE, "No such entry in the archive " + m_path);
  return m_directory->Entry(static_cast<uint64_t>(index));
}

bool CZipReader::ReadLocalHeader(const ZipDirectoryEntry& e, int& err) const {
  err = 0;
  if (m_headerOffset == e.localOffset) return true;
  // Forgets the kept header before its buffer is overwritten, so that a failure below cannot leave
  // it passing for a valid one.
  m_headerOffset = UINT64_MAX;
  const uint64_t room = m_directory->DirectoryStart() - e.localOffset;  // the directory lies beyond every entry
  const size_t fixed = kLocalHeaderSize + e.storedNameLength;
  if (room < fixed) return false;
  m_header.resize(static_cast<size_t>(std::min<uint64_t>(room, fixed + kLocalExtraGuess)));
  if (!m_file->ReadAt(e.localOffset, m_header.data(), m_header.size(), err)) return false;
  // With a 9-byte name, fixed is 39 and up to 295 bytes were read. An extra field of 28 bytes
  // makes whole 67, and the surplus is cut off below; one of 400 makes it 439, and the missing 144
  // bytes are read.
  const size_t whole = fixed + ReadU16(m_header.data() + 28);
  if (whole > room) return false;
  if (whole > m_header.size()) {
    const size_t had = m_header.size();
    m_header.resize(whole);
    if (!m_file->ReadAt(e.localOffset + had, m_header.data() + had, whole - had, err)) return false;
  }
  m_header.resize(whole);
  m_headerOffset = e.localOffset;
  return true;
}

bool CZipReader::IsEncrypted(int64_t index) const {
  const ZipDirectoryEntry& e = At(index);
  return (e.flags & kFlagEncrypted) || e.IsAes();
}

ZipReadEntry CZipReader::Entry(int64_t index) const {
  const ZipDirectoryEntry& e = At(index);
  ZipReadEntry entry;
  entry.name = std::string(m_directory->Name(e));
  entry.isFolder = !entry.name.empty() && entry.name.back() == '/';
  entry.encrypted = IsEncrypted(index);
  entry.size = e.size;
  if (e.bits & ZipDirectoryEntry::kHasExtendedMtime) {
    entry.mtime = e.extendedMtime;
  } else {
    // The local header may hold the extended timestamp that the central record lacks; a header
    // that cannot be read is reported when the entry's data is read.
    int err = 0;
    time_t extended = 0;
    // ReadLocalHeader cuts m_header to the header's exact length, so what follows the fixed part
    // and the name is the extra field alone.
    const size_t fixed = kLocalHeaderSize + e.storedNameLength;
    if (ReadLocalHeader(e, err) && ExtendedMtime(m_header.data() + fixed, m_header.size() - fixed, extended))
      entry.mtime = extended;
    else
      entry.mtime = FromDosDateTime({e.dosTime, e.dosDate});
  }
  const uint32_t attributes = e.externalAttributes;
  // Attributes of 0x81A40000 give 0x81A4, octal 100644: a regular file with mode 0644. The file
  // type bits are tested for a directory but left out of entry.mode.
  const auto unixMode = static_cast<mode_t>(attributes >> 16);
  if (unixMode != 0 && (e.host == kHostUnix || (attributes & kDosUnixExtension))) {
    entry.hasUnixMode = true;
    entry.mode = unixMode & 07777;
    if (S_ISDIR(unixMode)) entry.isFolder = true;
  } else {
    entry.readOnly = attributes & kDosReadOnly;
    if (attributes & kDosDirectory) entry.isFolder = true;
  }
  return entry;
}

std::unique_ptr<CZipEntryStream> CZipReader::OpenEntry(int64_t index, const std::string& name) const {
  const ZipDirectoryEntry& e = At(index);
  int err = 0;
  // False with err 0 means that the header does not fit before the directory; m_headerOffset then
  // differs from the entry's offset, and the mismatch is reported below.
  if (!ReadLocalHeader(e, err) && err != 0)
    throw CZipException(CZipException::ZIP_BAD_ARCHIVE, "Cannot read the archive " + m_path + ": " + SystemErrorText(err), err);
  // The local header must be one, with the central record's name, CRC and sizes (unless a data
  // descriptor after the data holds them), and the data must end before the central directory.
  bool consistent = m_headerOffset == e.localOffset;
  if (consistent) {
    const uint8_t* h = m_header.data();
    const std::string_view stored = m_directory->StoredName(e);
    // The lengths are compared before memcmp, so that a longer local name sharing the same first
    // bytes is refused.
    consistent = ReadU32(h) == kLocalHeaderSignature && ReadU16(h + 26) == stored.size() &&
                 std::memcmp(h + kLocalHeaderSize, stored.data(), stored.size()) == 0;
    if (consistent && (ReadU16(h + 6) & kFlagDataDescriptor) == 0) {
      const uint32_t compressed = ReadU32(h + 18);
      const uint32_t size = ReadU32(h + 22);
      consistent = ReadU32(h + 14) == e.crc && (compressed == kMax32 || compressed == e.compressedSize) &&
                   (size == kMax32 || size == e.size);
    }
  }
  const uint64_t dataStart = e.localOffset + m_header.size();
  const uint64_t directoryStart = m_directory->DirectoryStart();
  // dataStart is compared first so that the subtraction cannot wrap. With data at 1067 and the
  // directory at 5000, a compressed size of up to 3933 is accepted.
  if (!consistent || dataStart > directoryStart || e.compressedSize > directoryStart - dataStart)
    throw CZipException(CZipException::ZIP_BAD_ARCHIVE,
                        "The entry " + name + " cannot be read: its local header does not match the central directory");
  return std::make_unique<CZipEntryStream>(std::make_unique<CZipEntryDecoder>(*m_file, e, dataStart, name, m_password));
}
