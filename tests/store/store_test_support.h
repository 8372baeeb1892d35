// Helpers of the store's tests: a program folder of its own, a message reporter that records,
// an in-memory credential store, and expected record bytes built by hand from the layout tables.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials/credential_store.h"
#include "platform/services/platform_services.h"
#include "store/database_lock.h"
#include "store/job_database.h"
#include "store/message_reporter.h"
#include "support/test_tree.h"

namespace storetest {

// The date of a stamp as a value: the records are packed, so a reference to the double inside one
// may be misaligned (gtest's EXPECT_EQ takes references).
inline double DateOf(const DateTimeStamp& stamp) { return stamp.dtDate; }

// Records every message instead of showing it.
class RecordingReporter : public MessageReporter {
 public:
  void ShowMessage(const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(text);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_messages, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_messages;
};

// A credential store in memory, keyed by kind and job id (each test has one database);
// `unavailable` makes every call fail as an unreachable store does.
class MemoryCredentialStore : public CredentialStore {
 public:
  bool unavailable = false;
  std::map<std::pair<int, uint32_t>, std::string> entries;

  bool Store(const CredentialKey& key, std::string_view secret, std::string& reason) override {
    if (unavailable) return Fail(reason);
    entries[Key(key)] = std::string(secret);
    return true;
  }
  CredentialLookup Lookup(const CredentialKey& key, std::string& secret, std::string& reason) override {
    secret.clear();
    if (unavailable) return Fail(reason), CredentialLookup::Unavailable;
    auto it = entries.find(Key(key));
    if (it == entries.end()) return CredentialLookup::NotFound;
    secret = it->second;
    return CredentialLookup::Found;
  }
  bool Remove(const CredentialKey& key, std::string& reason) override {
    if (unavailable) return Fail(reason);
    entries.erase(Key(key));
    return true;
  }
  // The entry under a key, or "(none)".
  std::string Get(CredentialKind kind, uint32_t nJobId) const {
    auto it = entries.find({static_cast<int>(kind), nJobId});
    return it == entries.end() ? "(none)" : it->second;
  }

 private:
  static std::pair<int, uint32_t> Key(const CredentialKey& key) { return {static_cast<int>(key.kind), key.nJobId}; }
  static bool Fail(std::string& reason) {
    reason = "no store here";
    return false;
  }
};

// A fresh program folder (Data/ and Logs/) that OSTRANA_HOME points at while the object lives,
// with its database's lock held, as a running program holds it.
class ProgramFolder {
 public:
  ProgramFolder() {
    setenv("OSTRANA_HOME", m_dir.path().c_str(), 1);
    std::string error;
    if (!CreateFreshDatabase(m_dir.path(), error)) throw std::runtime_error(error);
    if (m_lock.Acquire(m_dir.path() + "/Data/") != CDatabaseLock::Result::Held) throw std::runtime_error(m_lock.Error());
  }
  ~ProgramFolder() { unsetenv("OSTRANA_HOME"); }
  const std::string& path() const { return m_dir.path(); }
  const CDatabaseLock& Lock() const { return m_lock; }
  std::string Data(const std::string& name) const { return m_dir.path() + "/Data/" + name; }
  std::string Logs(const std::string& name) const { return m_dir.path() + "/Logs/" + name; }

 private:
  testsupport::TempDir m_dir;
  CDatabaseLock m_lock;
};

// Expected file content, put together byte by byte at the offsets of the layout tables.
class Bytes {
 public:
  explicit Bytes(size_t size) : m_bytes(size, '\0') {}
  Bytes& U32(size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) m_bytes.at(offset + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
    return *this;
  }
  Bytes& I32(size_t offset, int32_t value) { return U32(offset, static_cast<uint32_t>(value)); }
  Bytes& U8(size_t offset, uint8_t value) {
    m_bytes.at(offset) = static_cast<char>(value);
    return *this;
  }
  Bytes& F64(size_t offset, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i) m_bytes.at(offset + i) = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return *this;
  }
  // A DateTimeStamp: the OLE date, then the status.
  Bytes& Stamp(size_t offset, double date, int32_t status) { return F64(offset, date).I32(offset + 8, status); }
  // Text and its terminator.
  Bytes& Text(size_t offset, const std::string& text) {
    for (size_t i = 0; i <= text.size(); ++i) m_bytes.at(offset + i) = i < text.size() ? text[i] : '\0';
    return *this;
  }
  Bytes& Fill(size_t offset, size_t count, uint8_t value) {
    for (size_t i = 0; i < count; ++i) m_bytes.at(offset + i) = static_cast<char>(value);
    return *this;
  }
  const std::string& str() const { return m_bytes; }

 private:
  std::string m_bytes;
};

}  // namespace storetest
