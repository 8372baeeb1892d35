// How entries written with a password are encrypted. Reading needs no choice: each entry says how
// it was encrypted.
#pragma once

enum ZipEncryption {
  ZIP_ENCRYPTION_TRADITIONAL,  // PKWARE's traditional stream cipher: what every ZIP tool reads, but weak
  ZIP_ENCRYPTION_AES256,       // WinZip's AES-256 (AE-2), with an authentication code per entry
};
