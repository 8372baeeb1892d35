#include "prefs/tip_reader.h"

#include <sys/stat.h>

namespace {

bool IsTip(const std::string& piece) {
  if (piece.empty()) return false;
  const char first = piece.front();
  return first != ' ' && first != '\t' && first != '\n' && first != ';';
}

// The length of the longest start of `text` of at most `limit` bytes that ends on a character
// boundary of UTF-8.
size_t BoundaryAtMost(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end == 0 ? limit : end;
}

}  // namespace

std::string TipTimeText(std::time_t time) {
  std::tm parts{};
  localtime_r(&time, &parts);
  char text[64];
  const size_t length = std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &parts);
  return std::string(text, length);
}

CTipReader::~CTipReader() {
  if (m_file) std::fclose(m_file);
}

CTipReader::Opened CTipReader::Open(const std::string& path, TipPlace& place) {
  if (m_file) std::fclose(m_file);
  m_file = std::fopen(path.c_str(), "r");
  if (!m_file) return Opened::Missing;
  struct stat status {};
  if (fstat(fileno(m_file), &status) == 0) {
    const std::string stamp = TipTimeText(status.st_mtime);
    if (stamp != place.timeStamp) {
      place.timeStamp = stamp;
      place.nFilePos = 0;
    }
  }
  if (place.nFilePos < 0 || place.nFilePos > status.st_size ||
      fseeko(m_file, static_cast<off_t>(place.nFilePos), SEEK_SET) != 0)
    return Opened::Unreachable;
  return Opened::Ready;
}

bool CTipReader::ReadPiece(std::string& piece) {
  piece.clear();
  int c = 0;
  while (piece.size() < kMaxTipBytes + 4 && (c = std::fgetc(m_file)) != EOF) {
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (piece.empty()) return false;
  // A piece longer than the limit gives back what follows its last whole character.
  const size_t text = piece.back() == '\n' ? piece.size() - 1 : piece.size();
  if (text > kMaxTipBytes) {
    const size_t keep = BoundaryAtMost(piece, kMaxTipBytes);
    fseeko(m_file, -static_cast<off_t>(piece.size() - keep), SEEK_CUR);
    piece.resize(keep);
  }
  return true;
}

CTipReader::Next CTipReader::NextTip(std::string& tip) {
  if (!m_file) return Next::Trouble;
  std::string piece;
  // From here to the end, then once from the top to the end: a whole pass at least.
  for (int pass = 0; pass < 2; ++pass) {
    while (ReadPiece(piece)) {
      if (!IsTip(piece)) continue;
      if (piece.back() == '\n') piece.pop_back();
      tip = piece;
      return Next::Tip;
    }
    if (std::ferror(m_file)) return Next::Trouble;
    if (fseeko(m_file, 0, SEEK_SET) != 0) return Next::Trouble;
  }
  return Next::NoTip;
}

int64_t CTipReader::Position() const { return m_file ? static_cast<int64_t>(ftello(m_file)) : -1; }
