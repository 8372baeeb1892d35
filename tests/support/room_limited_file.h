// A file on a disk with little room left, for the tests of full disks: its writes stop with
// ENOSPC once `room` bytes (shared by every file that holds the same counter) are written, and
// the write that does not fit writes what still fits. A negative room is no limit. With
// `flushEach`, every write goes on to the real file at once, as a file that holds nothing back.
#pragma once

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/fs/file_system.h"

namespace testsupport {

class RoomLimitedFile : public WritableFile {
 public:
  RoomLimitedFile(std::unique_ptr<WritableFile> real, long& room, bool flushEach = false)
      : m_real(std::move(real)), m_room(room), m_flushEach(flushEach) {}
  bool Write(const char* data, size_t size, int& err) override {
    if (m_room < 0 || static_cast<size_t>(m_room) >= size) {
      if (m_room >= 0) m_room -= static_cast<long>(size);
      return m_real->Write(data, size, err) && (!m_flushEach || m_real->Flush(err));
    }
    const size_t part = static_cast<size_t>(m_room);
    m_room = 0;
    m_real->Write(data, part, err);
    if (m_flushEach) m_real->Flush(err);
    err = ENOSPC;
    return false;
  }
  bool Flush(int& err) override { return m_real->Flush(err); }
  bool Sync(int& err) override { return m_real->Sync(err); }
  bool Close(int& err) override { return m_real->Close(err); }

 private:
  std::unique_ptr<WritableFile> m_real;
  long& m_room;
  bool m_flushEach;
};

}  // namespace testsupport
