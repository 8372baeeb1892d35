// One zlib stream for raw deflate (no zlib wrapper, as the ZIP format wants it), kept for the
// entries a compressor deflates one after another: reset between them, made anew only when the
// level changes.
#pragma once

#include <zlib.h>

class CRawDeflateStream {
 public:
  CRawDeflateStream() = default;
  ~CRawDeflateStream();
  CRawDeflateStream(const CRawDeflateStream&) = delete;
  CRawDeflateStream& operator=(const CRawDeflateStream&) = delete;

  // Readies the stream for a new entry at `level`; raises std::bad_alloc when zlib cannot.
  void Start(int level);
  z_stream& Stream() { return m_stream; }

 private:
  z_stream m_stream{};
  bool m_ready = false;
  int m_level = 0;
};
