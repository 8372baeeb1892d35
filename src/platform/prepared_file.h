// A file written whole to a hidden temporary beside its destination, but neither synced nor in
// place yet. Preparing many files ahead on other threads and putting them in place in order lets a
// job keep its order while the work runs in parallel, and lets one flush of the file system make
// the syncs of a whole group cheap (CDurableGroup).
#pragma once

#include <cstdint>
#include <string>

class PreparedFile {
 public:
  PreparedFile() = default;
  // A prepared file that is never committed is removed.
  ~PreparedFile() { Discard(); }
  PreparedFile(PreparedFile&& other) noexcept;
  PreparedFile& operator=(PreparedFile&& other) noexcept;
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;

  // Takes an open, complete temporary file; starts writing it back to the disk.
  void Adopt(int fd, std::string temporary, uint64_t device);
  bool Empty() const { return m_fd < 0; }
  int Fd() const { return m_fd; }
  const std::string& TemporaryPath() const { return m_temporary; }
  uint64_t Device() const { return m_device; }

  // The order in which prepared files were completed (CDurableGroup); 0 until then.
  uint64_t Ticket() const { return m_ticket; }
  void SetTicket(uint64_t ticket) { m_ticket = ticket; }

  // Syncs the file and leaves it open, on any thread (several files synced on several threads at
  // once cost little more than one); SyncAndClose then only closes it. False with the errno.
  bool Sync(int& err);
  bool Synced() const { return m_synced; }
  // Syncs (unless Sync did) and closes the file; false with the errno when either fails. The
  // temporary stays.
  bool SyncAndClose(int& err);
  // Closes the file (when open) and removes the temporary; an empty object stays empty.
  void Discard();
  // After the temporary has taken its final name: nothing is left to remove.
  void Release();

 private:
  int m_fd = -1;
  std::string m_temporary;
  uint64_t m_device = 0;
  uint64_t m_ticket = 0;
  bool m_synced = false;
};
