// The results of files put in place through a CDurableGroup, held in order until their renames are
// on the disk: a flush of their file system that began after the rename (most often the one the
// group makes for the data of a later file; CFlushCountingFileSystem tells when one happened) or
// one made for them. A job reports a file only once it leaves this queue.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

template <typename Result>
class CHeldUntilDurable {
 public:
  // The file system `device` was flushed after the renames held there (typically during the next
  // file's commit, before its own rename): they are durable.
  void Flushed(uint64_t device) {
    for (Held& held : m_held)
      if (held.device == device) held.waits = false;
  }
  // Holds the next file's result. `waits`: its rename waits for a flush of its file system `device`.
  void Hold(Result result, uint64_t device, bool waits, uint64_t bytes) {
    m_held.push_back({std::move(result), device, waits, bytes});
    m_bytes += bytes;
  }
  // Every rename held is durable (after a flush made for them).
  void AllFlushed() {
    for (Held& held : m_held) held.waits = false;
  }
  bool AnyWaits() const {
    for (const Held& held : m_held)
      if (held.waits) return true;
    return false;
  }
  // The oldest result may be reported.
  bool FrontReady() const { return !m_held.empty() && !m_held.front().waits; }
  Result TakeFront() {
    Held held = std::move(m_held.front());
    m_held.pop_front();
    m_bytes -= held.bytes;
    return std::move(held.result);
  }
  bool Empty() const { return m_held.empty(); }
  size_t Count() const { return m_held.size(); }
  uint64_t Bytes() const { return m_bytes; }  // the bytes given with the results held
  const Result& Back() const { return m_held.back().result; }

 private:
  struct Held {
    Result result;
    uint64_t device = 0;
    bool waits = false;
    uint64_t bytes = 0;
  };
  std::deque<Held> m_held;
  uint64_t m_bytes = 0;
};
