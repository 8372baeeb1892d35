// The passwords of the options and settings records live in the credential store, not in the
// record files. These helpers do the two halves for one password field.
#pragma once

#include <cstddef>

#include "platform/credentials/credential_store.h"

// On read: a field that holds text (a file written before passwords moved out) is kept as it is;
// an empty field is filled from the store, and stays empty when there is no entry or the store
// cannot be reached.
void FillPasswordFromStore(char* field, size_t size, const CredentialKey& key);

// On write: a password is stored under `key` (an empty one removes the entry). When the store
// cannot take it, "The password could not be stored in the credential store: " and the reason are
// shown through the message reporter. Either way the caller writes the field as zero bytes.
void MovePasswordToStore(const char* field, size_t size, const CredentialKey& key);
