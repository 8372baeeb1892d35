#include "store/password_at_rest.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/services/platform_services.h"
#include "store/job_records.h"
#include "store/message_reporter.h"

void FillPasswordFromStore(char* field, size_t size, const CredentialKey& key) {
  if (size == 0 || field[0] != '\0') return;
  std::string secret, reason;
  if (DefaultServices().Credentials().Lookup(key, secret, reason) != CredentialLookup::Found) return;
  std::string_view kept = CutOnCharBoundary(secret, size - 1);
  std::memcpy(field, kept.data(), kept.size());
  field[kept.size()] = '\0';
  std::fill(secret.begin(), secret.end(), '\0');
}

void MovePasswordToStore(const char* field, size_t size, const CredentialKey& key) {
  std::string_view password(field, strnlen(field, size));
  std::string reason;
  if (password.empty()) {
    // Nothing to keep. Failing to remove an old entry loses nothing and is not reported: records
    // without a password must save without a store (the entry would come back on the next read).
    DefaultServices().Credentials().Remove(key, reason);
    return;
  }
  if (!DefaultServices().Credentials().Store(key, password, reason))
    ShowMessage("The password could not be stored in the credential store: " + reason);
}
