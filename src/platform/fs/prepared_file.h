// A file written whole to a hidden temporary beside its destination, but neither synced nor in
// place yet. Preparing many files ahead on other threads and putting them in place in order lets a
// job keep its order while the work runs in parallel, and lets one flush of the file system make
// the syncs of a whole group cheap (CDurableGroup).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <limits>
#include <string>

#include "platform/fs/file_attributes.h"

// How many prepared files this process may hold open at once: half its limit of open files, the
// other half left to everything else.
size_t PreparedFilesAllowed();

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

  // Set before FileSystem::PrepareCopy: the source's size as the caller saw it. The copy holds at
  // most that many bytes (and at most what the source held when it was opened); SourceGrew then
  // tells that the source held more, which was left out.
  void ExpectSourceSize(uint64_t size) { m_sourceLimit = size; }
  uint64_t ExpectedSourceSize() const { return m_sourceLimit; }
  bool SourceGrew() const { return m_sourceGrew; }
  void SetSourceGrew(bool grew) { m_sourceGrew = grew; }
  bool Empty() const { return m_fd < 0; }
  int Fd() const { return m_fd; }
  const std::string& TemporaryPath() const { return m_temporary; }
  uint64_t Device() const { return m_device; }

  // The order in which prepared files were completed (CDurableGroup); 0 until then.
  uint64_t Ticket() const { return m_ticket; }
  void SetTicket(uint64_t ticket) { m_ticket = ticket; }

  // Writes the file's data to the disk and waits for it, reporting the errors of those writes (it
  // does not flush the disk's cache nor commit the file's metadata). A thread preparing files
  // ahead can so wait for the disk in parallel with others. False with the errno.
  bool WaitWritten(int& err);
  bool Written() const { return m_written; }
  // A flush of the whole file system that began after WaitWritten made the file durable
  // (CDurableGroup): SyncAndClose then has nothing left to sync.
  void MarkFlushed() { m_flushed = m_written; }
  // Syncs (unless a flush made that needless) and closes the file; false with the errno when
  // either fails. The temporary stays.
  bool SyncAndClose(int& err);
  // Closes the file (when open) and removes the temporary; an empty object stays empty.
  void Discard();
  // After the temporary has taken its final name: nothing is left to remove.
  void Release();

  // After FileSystem::CommitPreparedFileUndoably: the file is at its destination and the commit
  // can still be taken back, until ConfirmCommit. A file it replaced is kept meanwhile under the
  // temporary's name (a leftover of this program should the process die).
  void CommittedUndoably(std::string destination, bool replaced);
  bool CanUndoCommit() const { return !m_committedTo.empty(); }
  // Takes the commit back: the file it replaced is at the destination again, or, when it replaced
  // nothing, the destination is removed. False with the errno when that fails (the file stays).
  bool UndoCommit(int& err);
  // Makes the commit final: the file it replaced is removed.
  void ConfirmCommit();

  // A copy's source as it was when the copy opened it (FileSystem::PrepareCopy), so what the
  // copy holds; empty for anything else.
  const std::optional<FileStamp>& SourceState() const { return m_sourceState; }
  void SetSourceState(const FileStamp& state) { m_sourceState = state; }

 private:
  int m_fd = -1;
  std::string m_temporary;
  uint64_t m_device = 0;
  uint64_t m_ticket = 0;
  bool m_written = false;
  bool m_flushed = false;
  std::optional<FileStamp> m_sourceState;
  uint64_t m_sourceLimit = std::numeric_limits<uint64_t>::max();
  bool m_sourceGrew = false;
  std::string m_committedTo;  // set by CommittedUndoably until the commit is confirmed or undone
  std::string m_replacedAt;   // where the file it replaced is kept meanwhile; empty: it replaced nothing
};
