// The tip of the day's reading of "tips.txt": one tip a line, taken in turn, the place kept between
// openings and forgotten when the file changes. Plain C++, so that the dialog stays a thin view.
//
// A line that begins with a blank, a tab or a line feed, or with ";", is no tip; every other line is
// one, read at most kMaxTipBytes bytes at a time (a longer line comes in pieces, each cut on a
// character boundary). After the last line reading starts again at the top.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

// Where the reading stopped ("FilePos") and the file's modification time when that place was valid
// ("TimeStamp"), as the tip dialog keeps them in its profile.
struct TipPlace {
  int64_t nFilePos = 0;
  std::string timeStamp;
};

// A time as the tip profile keeps it: "Wed Jan 02 02:03:55 1980" (local time).
std::string TipTimeText(std::time_t time);

class CTipReader {
 public:
  static constexpr size_t kMaxTipBytes = 999;

  enum class Opened {
    Ready,        // the file is open at the place
    Missing,      // the file cannot be opened: nothing else happened
    Unreachable,  // the stored place cannot be reached
  };
  enum class Next {
    Tip,      // `tip` holds the next tip
    NoTip,    // a whole pass over the file found none
    Trouble,  // the file could not be positioned or read
  };

  CTipReader() = default;
  ~CTipReader();
  CTipReader(const CTipReader&) = delete;
  CTipReader& operator=(const CTipReader&) = delete;

  // Opens `path` and goes to `place`; when the file's modification time is not place.timeStamp,
  // `place` takes the new time and the offset 0 (the file changed: its first tip comes next).
  Opened Open(const std::string& path, TipPlace& place);
  bool IsOpen() const { return m_file != nullptr; }
  // The next tip after the current place, without its line end.
  Next NextTip(std::string& tip);
  // The read offset now (what "FilePos" keeps), -1 when the file is not open.
  int64_t Position() const;

 private:
  // One read of at most kMaxTipBytes bytes or through the line end; false at the end of the file.
  bool ReadPiece(std::string& piece);

  std::FILE* m_file = nullptr;
};
