// The per-user protected credential store that keeps the passwords of the records (the mail
// password of the options, the ZIP password of each job) out of the record files.
//
// Every call may block: the store is another process, and a locked keyring on a desktop may show
// an unlock prompt and wait for the user. Never call it from a place that must not wait (a timer
// handler, a notice handler, while holding a lock). The store never logs or shows a secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Which password an entry holds.
enum class CredentialKind {
  MailPassword,  // OptionsRecord::szMailPassword; the job id of its key is 0
  ZipPassword,   // JobSettingsRecord::szPassword of one job
};

// The key of an entry: the record kind and, for a job's settings, the job id, within the job
// database they belong to (its folder), so that two program folders of one user never share an
// entry.
struct CredentialKey {
  CredentialKind kind;
  uint32_t nJobId;
  std::string strDatabase;
};

enum class CredentialLookup {
  Found,        // the secret was filled in
  NotFound,     // no entry, or the entry is in a locked keyring (read as no entry, never prompts)
  Unavailable,  // the store could not be reached; the reason says why
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Stores `secret` under `key`, replacing an entry there. False with a readable `reason` when
  // the store cannot be reached or refuses.
  virtual bool Store(const CredentialKey& key, std::string_view secret, std::string& reason) = 0;
  // Fills `secret` with the entry under `key`; leaves it empty unless Found.
  virtual CredentialLookup Lookup(const CredentialKey& key, std::string& secret, std::string& reason) = 0;
  // Removes the entry under `key`; a missing entry is not a failure.
  virtual bool Remove(const CredentialKey& key, std::string& reason) = 0;
};

// The platform's store (the Secret Service on Linux). Made on first use.
CredentialStore& SystemCredentialStore();
