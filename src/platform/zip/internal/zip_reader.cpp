#include "platform/zip/internal/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <zip.h>

#include "platform/zip/zip_exception.h"
#include "platform/zip/zip_file_io.h"
#include "platform/zip/internal/zip_archive_source.h"
#include "platform/zip/internal/zip_format.h"

namespace {

std::string ErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

CZipException::Cause CauseOf(int code) {
  switch (code) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
      return CZipException::ZIP_BAD_PASSWORD;
    case ZIP_ER_CRC:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_ZLIB:
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
      return CZipException::ZIP_BAD_DATA;
    default:
      return CZipException::ZIP_BAD_ARCHIVE;
  }
}

std::string EntryProblem(int code, const std::string& name) {
  switch (code) {
    case ZIP_ER_NOPASSWD:
      return "The entry " + name + " is encrypted and no password was given";
    case ZIP_ER_WRONGPASSWD:
      return "Wrong password for the entry " + name;
    case ZIP_ER_CRC:
      return "The entry " + name + " is damaged: its CRC does not match";
    default:
      return "The entry " + name + " cannot be read: " + ErrorText(code);
  }
}

// The modification time of the extended-timestamp field (0x5455), when the entry has one.
bool ExtendedMtime(zip_t* zip, zip_uint64_t index, zip_flags_t where, time_t& mtime) {
  zip_uint16_t length = 0;
  const zip_uint8_t* data = zip_file_extra_field_get_by_id(zip, index, zipformat::kExtraTimestamp, 0, &length, where);
  if (!data || length < 5 || (data[0] & zipformat::kTimestampHasMtime) == 0) return false;
  mtime = static_cast<int32_t>(zipformat::ReadU32(data + 1));
  return true;
}

}  // namespace

CZipEntryStream::CZipEntryStream(zip_file_t* file, std::string name, uint64_t size)
    : m_file(file), m_name(std::move(name)), m_size(size) {}

CZipEntryStream::~CZipEntryStream() { zip_fclose(m_file); }

size_t CZipEntryStream::Read(void* data, size_t size) {
  zip_int64_t got = zip_fread(m_file, data, size);
  if (got < 0) {
    zip_error_t* error = zip_file_get_error(m_file);
    int code = zip_error_code_zip(error);
    throw CZipException(CauseOf(code), EntryProblem(code, m_name));
  }
  m_read += static_cast<uint64_t>(got);
  if ((got == 0 && m_read != m_size) || m_read > m_size)
    throw CZipException(CZipException::ZIP_BAD_DATA, "The entry " + m_name + " is damaged: its size does not match");
  return static_cast<size_t>(got);
}

CZipReader::~CZipReader() { Close(); }

namespace {

zip_t* OpenZip(CZipFileIo& io, const std::string& path, bool checkEveryEntry, uint64_t& archiveSize) {
  std::unique_ptr<ReadableFile> file;
  FileAttributes attributes;
  int err = 0;
  if (!io.Files().OpenForRead(path, file, err) || !file->OpenedAttributes(attributes, err)) {
    throw CZipException(CZipException::ZIP_BAD_ARCHIVE,
                        "Cannot open the archive " + path + ": " + SystemErrorText(err), err);
  }
  if (attributes.size == 0) {
    // libzip takes an empty file for an empty archive; an archive has at least its end record.
    throw CZipException(CZipException::ZIP_BAD_ARCHIVE, "Cannot open the archive " + path + ": " + ErrorText(ZIP_ER_NOZIP));
  }
  int code = 0;
  zip_source_t* source = MakeZipArchiveSource(std::move(file), attributes.size, code);
  if (!source) {
    throw CZipException(CZipException::ZIP_BAD_ARCHIVE, "Cannot open the archive " + path + ": " + ErrorText(code));
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | (checkEveryEntry ? ZIP_CHECKCONS : 0), &error);
  if (!zip) {
    code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    throw CZipException(CZipException::ZIP_BAD_ARCHIVE, "Cannot open the archive " + path + ": " + ErrorText(code));
  }
  zip_error_fini(&error);
  archiveSize = attributes.size;
  return zip;
}

}  // namespace

void CZipReader::Open(const std::string& path, bool checkConsistency) {
  Close();
  uint64_t size = 0;
  zip_t* zip = OpenZip(m_io, path, false, size);
  if (checkConsistency) {
    // Each entry's local header is compared with its central record when the entry is read, so
    // that reading a few entries of a large archive does not read every local header. Where the
    // directory cannot be followed here, every header is compared now, as libzip does it.
    std::unique_ptr<ReadableFile> headers;
    int err = 0;
    const zip_int64_t entries = zip_get_num_entries(zip, 0);
    if (!m_io.Files().OpenForRead(path, headers, err) ||
        !m_headers.Load(std::move(headers), size, static_cast<uint64_t>(std::max<zip_int64_t>(entries, 0)))) {
      zip_discard(zip);
      zip = OpenZip(m_io, path, true, size);
    }
  }
  m_zip = zip;
  m_path = path;
  zip_int64_t count = zip_get_num_entries(zip, 0);
  m_count = count < 0 ? 0 : count;
  BuildIndex();
}

void CZipReader::BuildIndex() {
  m_index.clear();
  m_index.reserve(static_cast<size_t>(m_count) * 2);
  for (int64_t i = 0; i < m_count; ++i) {
    const char* decoded = zip_get_name(m_zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    const char* raw = zip_get_name(m_zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!decoded || !raw) {
      int code = zip_error_code_zip(zip_get_error(m_zip));
      std::string path = m_path;
      Close();
      throw CZipException(CZipException::ZIP_BAD_ARCHIVE, "Cannot open the archive " + path + ": " + ErrorText(code));
    }
    // The first of several entries of one name wins. Names are found in the form the archive
    // stores them and, when that differs, in their UTF-8 decoding.
    m_index.emplace(std::string_view(decoded), i);
    if (std::string_view(raw) != std::string_view(decoded)) m_index.emplace(std::string_view(raw), i);
  }
}

void CZipReader::Close() {
  m_index.clear();
  m_headers.Clear();
  if (m_zip) zip_discard(m_zip);
  m_zip = nullptr;
  m_count = 0;
}

int64_t CZipReader::FindEntry(std::string_view name) const {
  auto it = m_index.find(name);
  return it == m_index.end() ? -1 : it->second;
}

ZipReadEntry CZipReader::Entry(int64_t index) const {
  if (!m_zip || index < 0 || index >= m_count)
    throw CZipException(CZipException::ZIP_WRONG_USE, "No such entry in the archive " + m_path);
  auto i = static_cast<zip_uint64_t>(index);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(m_zip, i, 0, &st) != 0) {
    int code = zip_error_code_zip(zip_get_error(m_zip));
    throw CZipException(CZipException::ZIP_BAD_ARCHIVE, "Cannot read the archive " + m_path + ": " + ErrorText(code));
  }
  ZipReadEntry entry;
  entry.name = st.name ? st.name : "";
  entry.isFolder = !entry.name.empty() && entry.name.back() == '/';
  entry.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  entry.mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
  time_t extended;
  if (ExtendedMtime(m_zip, i, ZIP_FL_CENTRAL, extended) || ExtendedMtime(m_zip, i, ZIP_FL_LOCAL, extended))
    entry.mtime = extended;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(m_zip, i, 0, &system, &attributes) == 0) {
    mode_t unixMode = static_cast<mode_t>(attributes >> 16);
    if (unixMode != 0 && (system == ZIP_OPSYS_UNIX || (attributes & zipformat::kDosUnixExtension))) {
      entry.hasUnixMode = true;
      entry.mode = unixMode & 07777;
      if (S_ISDIR(unixMode)) entry.isFolder = true;
    } else {
      entry.readOnly = attributes & zipformat::kDosReadOnly;
      if (attributes & zipformat::kDosDirectory) entry.isFolder = true;
    }
  }
  return entry;
}

std::unique_ptr<CZipEntryStream> CZipReader::OpenEntry(int64_t index, const std::string& name) const {
  if (!m_zip || index < 0 || index >= m_count)
    throw CZipException(CZipException::ZIP_WRONG_USE, "No such entry in the archive " + m_path);
  zip_stat_t st;
  zip_stat_init(&st);
  zip_stat_index(m_zip, static_cast<zip_uint64_t>(index), 0, &st);
  if (m_headers.Loaded()) {
    CZipLocalHeaders::Expected expected;
    expected.crc = st.crc;
    expected.compressedSize = st.comp_size;
    expected.size = st.size;
    int err = 0;
    if (!m_headers.Matches(static_cast<uint64_t>(index), expected, err)) {
      if (err != 0)
        throw CZipException(CZipException::ZIP_BAD_ARCHIVE,
                            "Cannot read the archive " + m_path + ": " + SystemErrorText(err), err);
      throw CZipException(CZipException::ZIP_BAD_ARCHIVE, EntryProblem(ZIP_ER_INCONS, name));
    }
  }
  zip_file_t* file = zip_fopen_index_encrypted(m_zip, static_cast<zip_uint64_t>(index), 0,
                                               m_password.empty() ? nullptr : m_password.c_str());
  if (!file) {
    int code = zip_error_code_zip(zip_get_error(m_zip));
    throw CZipException(CauseOf(code), EntryProblem(code, name));
  }
  return std::make_unique<CZipEntryStream>(file, name, (st.valid & ZIP_STAT_SIZE) ? st.size : 0);
}
