// The credential store on the Secret Service (gnome-keyring, KWallet, KeePassXC, ...) through
// libsecret. Entries carry the schema "org.merrowby.Ostrana.Password" with the attributes "kind"
// ("mail" or "zip"), "job" (the job id in decimal) and "database" (the folder of the database).
#include <libsecret/secret.h>

#include <memory>
#include <mutex>

#include "platform/credentials/credential_store.h"

namespace {

const SecretSchema* PasswordSchema() {
  // Built once and kept for the life of the process; the zeroed slot after "database" has a null
  // name, which ends the attribute list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.merrowby.Ostrana.Password";
    // Without flags a search matches the schema name too, not just the attributes.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"job", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"database", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

const char* KindText(CredentialKind kind) { return kind == CredentialKind::MailPassword ? "mail" : "zip"; }

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The attributes of `key`; the table owns copies of its strings.
Attributes AttributesOf(const CredentialKey& key) {
  // The table releases keys and values with g_free, so even the literal names must be heap copies.
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("kind"), g_strdup(KindText(key.kind)));
  // The schema declares this attribute as a string, so job 7 becomes "7". Store, Lookup and Remove
  // all build their attributes here, which keeps them on the same entry.
  g_hash_table_insert(table, g_strdup("job"), g_strdup_printf("%u", key.nJobId));
  g_hash_table_insert(table, g_strdup("database"), g_strdup(key.strDatabase.c_str()));
  return Attributes(table);
}

// Text for people browsing the keyring. Lookups go by the attributes, so two databases may both
// show the same label for job 3 without sharing an entry.
std::string LabelOf(const CredentialKey& key) {
  if (key.kind == CredentialKind::MailPassword) return "Ostrana mail password";
  return "Ostrana ZIP password of job " + std::to_string(key.nJobId);
}

// Takes the text of `error` and frees it.
std::string TakeReason(GError* error) {
  // A null error is accepted, so a call that fails without setting one still yields a reason.
  std::string reason = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return reason;
}

class SecretServiceStore : public CredentialStore {
 public:
  bool Store(const CredentialKey& key, std::string_view secret, std::string& reason) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The C call needs a terminated string, which a string_view does not promise; this copy
    // supplies it and is wiped right after the call.
    std::string text(secret);
    GError* error = nullptr;
    Attributes attributes = AttributesOf(key);
    gboolean ok = secret_password_storev_sync(PasswordSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                              LabelOf(key).c_str(), text.c_str(), nullptr, &error);
    WipeText(text);
    if (!ok) {
      reason = TakeReason(error);
      return false;
    }
    if (error) g_error_free(error);
    return true;
  }

  CredentialLookup Lookup(const CredentialKey& key, std::string& secret, std::string& reason) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    secret.clear();
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    // Reported apart from NotFound, so that a caller can tell an unreachable store from a missing
    // entry.
    if (!service) {
      reason = TakeReason(error);
      return CredentialLookup::Unavailable;
    }
    // Searching without SECRET_SEARCH_UNLOCK never prompts: a locked item comes back without
    // its secret and reads as no entry.
    Attributes attributes = AttributesOf(key);
    GList* items = secret_service_search_sync(service, PasswordSchema(), attributes.get(),
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    g_object_unref(service);
    // A search without matches also gives a null list, so only the error tells failure from an
    // empty result.
    if (error) {
      reason = TakeReason(error);
      g_list_free_full(items, g_object_unref);
      return CredentialLookup::Unavailable;
    }
    CredentialLookup result = CredentialLookup::NotFound;
    for (GList* node = items; node && result == CredentialLookup::NotFound; node = node->next) {
      SecretValue* value = secret_item_get_secret(SECRET_ITEM(node->data));
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      if (bytes) {
        // The bytes belong to the value, so they must be copied before the unref below.
        secret.assign(bytes, length);
        result = CredentialLookup::Found;
      }
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return result;
  }

  bool Remove(const CredentialKey& key, std::string& reason) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    GError* error = nullptr;
    Attributes attributes = AttributesOf(key);
    // The call returns false also when nothing matched, so its result is ignored and only an error
    // counts as failure.
    secret_password_clearv_sync(PasswordSchema(), attributes.get(), nullptr, &error);
    if (error) {
      reason = TakeReason(error);
      return false;
    }
    return true;
  }

 private:
  static void WipeText(std::string& text) {
    // Writing through volatile keeps the compiler from dropping the zeroing as a dead store.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }

  // libsecret's synchronous calls are made one at a time.
  std::mutex m_mutex;
};

}  // namespace

CredentialStore& SystemCredentialStore() {
  // One shared instance means one mutex for every caller of this function; its construction is
  // thread-safe.
  static SecretServiceStore store;
  return store;
}
