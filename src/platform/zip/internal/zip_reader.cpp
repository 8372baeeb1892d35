#include "platform/zip/internal/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

#include "platform/zip/zip_exception.h"
#include "platform/zip/zip_file_io.h"
#include "platform/zip/internal/winzip_aes.h"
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

[[noreturn]] void ThrowFileError(zip_file_t* file, const std::string& name) {
  int code = zip_error_code_zip(zip_file_get_error(file));
  throw CZipException(CauseOf(code), EntryProblem(code, name));
}

[[noreturn]] void ThrowDamaged(const std::string& name, const std::string& what) {
  throw CZipException(CZipException::ZIP_BAD_DATA, "The entry " + name + " is damaged: " + what);
}

bool IsAesMethod(uint16_t method) {
  return method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256;
}

}  // namespace

// The content of an AES entry from its stored data: the verifier checked against the password
// first, then the data authenticated and decrypted as it is read, inflated when the real method
// is deflate, and the authentication code (and, for AE-1, the CRC) compared before the end.
class CZipAesDecoder {
 public:
  CZipAesDecoder(zip_file_t* file, std::string name, const std::string& password, const zip_stat_t& st)
      : m_file(file), m_name(std::move(name)) {
    if (password.empty())
      throw CZipException(CZipException::ZIP_BAD_PASSWORD, EntryProblem(ZIP_ER_NOPASSWD, m_name));
    if (st.encryption_method != ZIP_EM_AES_256)
      throw CZipException(CZipException::ZIP_BAD_DATA,
                          "The entry " + m_name + " is encrypted with an AES key length other than 256 bits, "
                          "which cannot be read");
    if (st.comp_method == ZIP_CM_DEFLATE) {
      m_inflate = true;
    } else if (st.comp_method != ZIP_CM_STORE) {
      throw CZipException(CZipException::ZIP_BAD_DATA,
                          "The entry " + m_name + " is compressed with a method that cannot be read");
    }
    if ((st.valid & ZIP_STAT_COMP_SIZE) == 0 || st.comp_size < winzipaes::kOverhead) ThrowDamaged(m_name, "it is too short");
    m_remaining = st.comp_size - winzipaes::kOverhead;
    // AE-2 leaves the CRC 0 and relies on the authentication code; AE-1 has both.
    m_checkCrc = (st.valid & ZIP_STAT_CRC) && st.crc != 0;
    m_expectedCrc = st.crc;

    uint8_t head[winzipaes::kSaltSize + winzipaes::kVerifierSize];
    ReadRaw(head, sizeof head);
    winzipaes::ZipAesKeys keys;
    if (!winzipaes::DeriveAesKeys(password, head, keys))
      throw CZipException(CZipException::ZIP_DISK_ERROR, "The AES decryption failed for the entry " + m_name, ENOMEM);
    m_cipher = std::make_unique<winzipaes::CWinZipAesCipher>(keys);
    if (std::memcmp(m_cipher->Verifier(), head + winzipaes::kSaltSize, winzipaes::kVerifierSize) != 0)
      throw CZipException(CZipException::ZIP_BAD_PASSWORD, EntryProblem(ZIP_ER_WRONGPASSWD, m_name));
    if (m_inflate) {
      m_in.resize(64 * 1024);
      if (inflateInit2(&m_z, -MAX_WBITS) != Z_OK)
        throw CZipException(CZipException::ZIP_DISK_ERROR, "Cannot inflate the entry " + m_name, ENOMEM);
      m_zReady = true;
    }
  }
  ~CZipAesDecoder() {
    if (m_zReady) inflateEnd(&m_z);
  }
  CZipAesDecoder(const CZipAesDecoder&) = delete;
  CZipAesDecoder& operator=(const CZipAesDecoder&) = delete;

  size_t Read(uint8_t* out, size_t size) {
    if (m_done || size == 0) return 0;
    for (;;) {
      if (!m_inflate) {
        if (m_remaining == 0) return End();
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, m_remaining));
        ReadData(out, n);
        return Produced(out, n);
      }
      if (m_z.avail_in == 0 && m_remaining > 0 && !m_streamEnd) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(m_in.size(), m_remaining));
        ReadData(m_in.data(), n);
        m_z.next_in = m_in.data();
        m_z.avail_in = static_cast<uInt>(n);
      }
      if (m_streamEnd) {
        // Whatever follows the end of the deflated data is authenticated all the same.
        while (m_remaining > 0) ReadData(m_in.data(), static_cast<size_t>(std::min<uint64_t>(m_in.size(), m_remaining)));
        return End();
      }
      m_z.next_out = out;
      m_z.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
      const uInt before = m_z.avail_out;
      const int ret = inflate(&m_z, Z_NO_FLUSH);
      const size_t produced = before - m_z.avail_out;
      if (ret == Z_STREAM_END) {
        m_streamEnd = true;
      } else if (ret != Z_OK && !(ret == Z_BUF_ERROR && produced == 0 && m_z.avail_in == 0)) {
        ThrowDamaged(m_name, "its data does not decompress");
      }
      if (produced > 0) return Produced(out, produced);
      if (!m_streamEnd && m_z.avail_in == 0 && m_remaining == 0) ThrowDamaged(m_name, "its data ends early");
    }
  }

 private:
  size_t Produced(uint8_t* out, size_t n) {
    if (m_checkCrc) m_crc = static_cast<uint32_t>(crc32(m_crc, out, static_cast<uInt>(n)));
    return n;
  }
  void ReadRaw(uint8_t* data, size_t size) {
    while (size > 0) {
      const zip_int64_t got = zip_fread(m_file, data, size);
      if (got < 0) ThrowFileError(m_file, m_name);
      if (got == 0) ThrowDamaged(m_name, "its data ends early");
      data += got;
      size -= static_cast<size_t>(got);
    }
  }
  void ReadData(uint8_t* data, size_t size) {
    ReadRaw(data, size);
    m_cipher->Decrypt(data, size);
    m_remaining -= size;
  }
  size_t End() {
    uint8_t stored[winzipaes::kAuthCodeSize];
    uint8_t computed[winzipaes::kAuthCodeSize];
    ReadRaw(stored, sizeof stored);
    m_cipher->Finish(computed);
    if (std::memcmp(stored, computed, sizeof stored) != 0)
      ThrowDamaged(m_name, "its authentication code does not match");
    if (m_checkCrc && m_crc != m_expectedCrc) throw CZipException(CZipException::ZIP_BAD_DATA, EntryProblem(ZIP_ER_CRC, m_name));
    m_done = true;
    return 0;
  }

  zip_file_t* m_file;
  std::string m_name;
  std::unique_ptr<winzipaes::CWinZipAesCipher> m_cipher;
  uint64_t m_remaining = 0;  // encrypted data bytes not yet read
  bool m_inflate = false;
  bool m_zReady = false;
  bool m_streamEnd = false;
  bool m_done = false;
  z_stream m_z{};
  std::vector<uint8_t> m_in;
  bool m_checkCrc = false;
  uint32_t m_expectedCrc = 0;
  uint32_t m_crc = 0;
};

CZipEntryStream::CZipEntryStream(zip_file_t* file, std::string name, uint64_t size)
    : m_file(file), m_name(std::move(name)), m_size(size) {}

CZipEntryStream::CZipEntryStream(zip_file_t* file, std::string name, uint64_t size,
                                 std::unique_ptr<CZipAesDecoder> decoder)
    : m_file(file), m_name(std::move(name)), m_size(size), m_aes(std::move(decoder)) {}

CZipEntryStream::~CZipEntryStream() {
  m_aes.reset();
  zip_fclose(m_file);
}

size_t CZipEntryStream::Read(void* data, size_t size) {
  zip_int64_t got = m_aes ? static_cast<zip_int64_t>(m_aes->Read(static_cast<uint8_t*>(data), size))
                          : zip_fread(m_file, data, size);
  if (got < 0) ThrowFileError(m_file, m_name);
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
  const uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && IsAesMethod(st.encryption_method)) {
    // The data as stored: the decoder decrypts and authenticates it itself.
    zip_file_t* raw = zip_fopen_index(m_zip, static_cast<zip_uint64_t>(index), ZIP_FL_ENCRYPTED);
    if (!raw) {
      int code = zip_error_code_zip(zip_get_error(m_zip));
      throw CZipException(CauseOf(code), EntryProblem(code, name));
    }
    std::unique_ptr<CZipAesDecoder> decoder;
    try {
      decoder = std::make_unique<CZipAesDecoder>(raw, name, m_password, st);
    } catch (...) {
      zip_fclose(raw);
      throw;
    }
    return std::make_unique<CZipEntryStream>(raw, name, size, std::move(decoder));
  }
  zip_file_t* file = zip_fopen_index_encrypted(m_zip, static_cast<zip_uint64_t>(index), 0,
                                               m_password.empty() ? nullptr : m_password.c_str());
  if (!file) {
    int code = zip_error_code_zip(zip_get_error(m_zip));
    throw CZipException(CauseOf(code), EntryProblem(code, name));
  }
  return std::make_unique<CZipEntryStream>(file, name, size);
}
