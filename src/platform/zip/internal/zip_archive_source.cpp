/*
 * Lets libzip read an archive from a ReadableFile through a callback. MakeZipArchiveSource puts a
 * CArchiveSource on the heap and registers Callback, which receives it as `userdata` for each
 * command. Open, seek and tell only touch a logical position; Read serves bytes from there,
 * through a 64 KiB buffer or directly, and ReadFile moves the real file when needed. Errors are
 * kept in the object until libzip asks for them, and the free command deletes the object and with
 * it the file.
 */
#include "platform/zip/internal/zip_archive_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <zip.h>

namespace {

constexpr size_t kBufferBytes = 64 * 1024;

class CArchiveSource {
 public:
  CArchiveSource(std::unique_ptr<ReadableFile> file, uint64_t size) : m_file(std::move(file)), m_size(size) {
    zip_error_init(&m_error);
  }
  ~CArchiveSource() { zip_error_fini(&m_error); }
  CArchiveSource(const CArchiveSource&) = delete;
  CArchiveSource& operator=(const CArchiveSource&) = delete;

  static zip_int64_t Callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<CArchiveSource*>(userdata);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        self->m_position = 0;
        return 0;
      case ZIP_SOURCE_READ: return self->Read(static_cast<uint8_t*>(data), length);
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // The size is the one given at creation, the same that bounds Read and seeks, so libzip
        // sees one consistent length.
        st->size = self->m_size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->m_error, data, length);
      case ZIP_SOURCE_FREE: delete self; return 0;
      case ZIP_SOURCE_SEEK: {
        // `data` holds libzip's offset and origin; the helper checks the result against the size
        // and records an error in m_error when it falls outside.
        const zip_int64_t to = zip_source_seek_compute_offset(self->m_position, self->m_size, data, length, &self->m_error);
        if (to < 0) return -1;
        self->m_position = static_cast<uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(self->m_position);
      // This set of commands tells libzip that it can seek here, which it needs to find the
      // directory at an archive's end.
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        zip_error_set(&self->m_error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

 private:
  // Keeps the error for a later ZIP_SOURCE_ERROR command and gives the -1 that tells libzip to ask
  // for it.
  zip_int64_t Fail(int err) {
    zip_error_set(&m_error, ZIP_ER_READ, err);
    errno = err;  // libzip's text of a read error names the system's error
    return -1;
  }

  // Reads at the file's own position, going there first when it is elsewhere.
  bool ReadFile(uint8_t* data, size_t size, size_t& got, int& err) {
    // After a buffer fill the file stands ahead of libzip's position, so the two are compared and
    // sequential reads do without a seek.
    if (m_filePosition != m_position && !m_file->Seek(m_position, err)) return false;
    m_filePosition = m_position;
    if (!m_file->Read(reinterpret_cast<char*>(data), size, got, err)) return false;
    m_filePosition += got;
    return true;
  }

  zip_int64_t Read(uint8_t* data, uint64_t length) {
    if (m_position >= m_size) return 0;
    // Capped at the known size: bytes appended to the file since then are not handed out. With 10
    // bytes left, a request for 100 becomes 10.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, m_size - m_position));
    size_t done = 0;
    int err = 0;
    while (done < want) {
      // An empty buffer can't match here. A 30-byte read at position 0 first fills the buffer with
      // up to 64 KiB, then comes back to this branch for the copy; the next small read at 30 needs
      // no file access.
      if (m_position >= m_bufferStart && m_position < m_bufferStart + m_buffer.size()) {
        const size_t at = static_cast<size_t>(m_position - m_bufferStart);
        const size_t n = std::min(want - done, m_buffer.size() - at);
        std::memcpy(data + done, m_buffer.data() + at, n);
        done += n;
        m_position += n;
        continue;
      }
      size_t got = 0;
      if (want - done >= kBufferBytes) {  // large reads go straight to the caller
        if (!ReadFile(data + done, want - done, got, err)) return Fail(err);
      } else {
        m_buffer.resize(kBufferBytes);
        m_bufferStart = m_position;
        if (!ReadFile(m_buffer.data(), m_buffer.size(), got, err)) {
          // The buffer was already resized, so its contents must not pass for file data at
          // m_bufferStart on a later read.
          m_buffer.clear();
          return Fail(err);
        }
        m_buffer.resize(got);
        // The position has not moved yet; the next round copies from the filled buffer and
        // advances it.
        if (got > 0) continue;
      }
      if (got == 0) break;  // the file is shorter now than it was
      done += got;
      m_position += got;
    }
    return static_cast<zip_int64_t>(done);
  }

  std::unique_ptr<ReadableFile> m_file;
  const uint64_t m_size;
  uint64_t m_position = 0;      // libzip's position
  uint64_t m_filePosition = 0;  // where the file's next Read begins
  std::vector<uint8_t> m_buffer;
  uint64_t m_bufferStart = 0;
  zip_error_t m_error;
};

}  // namespace

zip_source_t* MakeZipArchiveSource(std::unique_ptr<ReadableFile> file, uint64_t size, int& libzipError) {
  auto* source = new CArchiveSource(std::move(file), size);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* made = zip_source_function_create(&CArchiveSource::Callback, source, &error);
  if (!made) {
    libzipError = zip_error_code_zip(&error);
    // libzip takes ownership only when the source is created, so on failure the object, and the
    // file in it, is freed here.
    delete source;
  }
  zip_error_fini(&error);
  return made;
}
