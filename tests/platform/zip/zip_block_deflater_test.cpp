// Blocks deflated apart, each with the 32 KiB before it as the dictionary, joined in order: one
// raw deflate stream that inflates to the file, about as small as one pass over the whole file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "platform/zip/internal/zip_block_deflater.h"
#include "support/test_data.h"

namespace {

std::vector<uint8_t> LogText(size_t size, uint32_t seed) {
  const std::string text = testsupport::PseudoText(size, seed);
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (auto& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

// Deflates `data` in blocks of `blockBytes`; `endMarker` ends every block with a sync flush and
// adds the end marker instead of finishing the last block.
std::vector<uint8_t> DeflateInBlocks(const std::vector<uint8_t>& data, size_t blockBytes, int level, bool endMarker) {
  CZipBlockDeflater deflater;
  std::vector<uint8_t> out;
  size_t begin = 0;
  do {
    const size_t size = std::min(blockBytes, data.size() - begin);
    const size_t dict = std::min(begin, kZipDictionaryBytes);
    const bool last = begin + size == data.size();
    std::vector<uint8_t> block;
    deflater.Deflate(level, data.data() + begin - dict, dict, data.data() + begin, size, last && !endMarker, block);
    out.insert(out.end(), block.begin(), block.end());
    begin += size;
  } while (begin < data.size());
  if (endMarker) out.insert(out.end(), kZipDeflateEnd, kZipDeflateEnd + sizeof kZipDeflateEnd);
  return out;
}

// Inflates a raw deflate stream that must end exactly at the end of `in`.
bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, size_t expected) {
  z_stream s{};
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
  out.assign(expected + 16, 0);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&s, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
  out.resize(out.size() - s.avail_out);
  inflateEnd(&s);
  return whole;
}

size_t OnePass(const std::vector<uint8_t>& data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
  return size - 6;  // without the zlib wrapper
}

}  // namespace

TEST(ZipBlockDeflater, JoinedBlocksInflateToTheFile) {
  struct Case { const char* what; std::vector<uint8_t> data; size_t blockBytes; int level; };
  const Case cases[] = {
      {"text in many blocks", LogText(1000003, 1), 65536, -1},
      {"text, blocks smaller than the dictionary", LogText(100000, 2), 10000, 6},
      {"text in one block", LogText(5000, 3), 65536, 9},
      {"text at level 1", LogText(300000, 4), 65536, 1},
      {"noise", Noise(200000, 5), 65536, -1},
      {"one byte", LogText(1, 6), 65536, -1},
  };
  for (const Case& c : cases) {
    for (bool endMarker : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (endMarker ? ", with the end marker" : ""));
      const std::vector<uint8_t> deflated = DeflateInBlocks(c.data, c.blockBytes, c.level, endMarker);
      std::vector<uint8_t> back;
      ASSERT_TRUE(Inflate(deflated, back, c.data.size()));
      EXPECT_TRUE(back == c.data);
    }
  }
}

// The flush markers and the blocks' fresh code tables cost little beside one pass.
TEST(ZipBlockDeflater, BlocksCostLittleBesideOnePass) {
  const std::vector<uint8_t> text = LogText(8 * 1024 * 1024, 7);
  const size_t whole = OnePass(text, 6);
  const size_t blocks = DeflateInBlocks(text, 256 * 1024, 6, false).size();
  EXPECT_LT(static_cast<double>(blocks), 1.01 * static_cast<double>(whole)) << blocks << " against " << whole;
}
