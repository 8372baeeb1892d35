// AES-256 encryption of ZIP entries as WinZip defines it (the "AE-1" and "AE-2" formats): the entry's
// method is 99, an extra field 0x9901 names the real method, and its data is a 16-byte salt, a
// 2-byte password verifier, the compressed data encrypted with AES-256 in counter mode (a
// little-endian block counter that starts at 1), and the first 10 bytes of an HMAC-SHA1 over the
// encrypted data. The keys come from PBKDF2-HMAC-SHA1 over the password and the salt with 1000
// iterations: 32 bytes of AES key, 32 of HMAC key and the 2 of the verifier. AE-2, what the writer
// makes, leaves the CRC field 0 and relies on the authentication code alone.
//
// One object holds the key state of one entry's data stream. OpenSSL's errors (out of memory)
// raise CZipException; messages never hold the password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace winzipaes {

constexpr uint16_t kMethodAes = 99;
constexpr uint16_t kExtraAes = 0x9901;
constexpr uint16_t kExtraAesSize = 7;  // vendor version, "AE", strength, real method
constexpr uint16_t kVendorVersionAe1 = 1;
constexpr uint16_t kVendorVersionAe2 = 2;
constexpr uint8_t kStrengthAes256 = 3;
// "Version needed to extract" of an AES entry.
constexpr uint16_t kVersionAes = 51;

constexpr size_t kSaltSize = 16;
constexpr size_t kVerifierSize = 2;
constexpr size_t kAuthCodeSize = 10;
// What the format adds to the compressed data: salt and verifier before it, the code after.
constexpr size_t kOverhead = kSaltSize + kVerifierSize + kAuthCodeSize;

// The salt of one entry and the keys derived from it: 32 bytes of AES key, 32 of HMAC key and the
// verifier. Deriving them is the costly part (the 1000 iterations), so that the threads that
// compress ahead of the writer can do it. Wiped when destroyed.
struct ZipAesKeys {
  static constexpr size_t kMaterialSize = 2 * 32 + kVerifierSize;
  uint8_t salt[kSaltSize] = {};
  uint8_t material[kMaterialSize] = {};
  ZipAesKeys() = default;
  ZipAesKeys(const ZipAesKeys& other);
  ZipAesKeys& operator=(const ZipAesKeys& other);
  ~ZipAesKeys();
};

// Keys for an entry under a new random salt. False when the system gives no random bytes or
// OpenSSL fails.
bool MakeAesKeys(std::string_view password, ZipAesKeys& keys);
// The keys for a given salt (a reader's); false when OpenSSL fails.
bool DeriveAesKeys(std::string_view password, const uint8_t salt[kSaltSize], ZipAesKeys& keys);

class CWinZipAesCipher {
 public:
  // The stream of an entry whose keys MakeAesKeys or DeriveAesKeys gave (from the password's bytes,
  // as given).
  explicit CWinZipAesCipher(const ZipAesKeys& keys);
  ~CWinZipAesCipher();
  CWinZipAesCipher(const CWinZipAesCipher&) = delete;
  CWinZipAesCipher& operator=(const CWinZipAesCipher&) = delete;

  // The 2 bytes that follow the salt in the entry's data.
  const uint8_t* Verifier() const { return m_verifier; }
  const uint8_t* Salt() const { return m_salt; }

  // Encrypts or decrypts `size` bytes in place, continuing the stream; both feed the encrypted
  // form to the authentication code.
  void Encrypt(uint8_t* data, size_t size);
  void Decrypt(uint8_t* data, size_t size);

  // The authentication code of everything encrypted or decrypted so far. Ends the stream.
  void Finish(uint8_t code[kAuthCodeSize]);

 private:
  void Crypt(uint8_t* data, size_t size);
  void RefillKeyStream();

  struct Contexts;
  std::unique_ptr<Contexts> m_ctx;
  uint8_t m_salt[kSaltSize] = {};
  uint8_t m_verifier[kVerifierSize] = {};
  uint64_t m_counter = 0;  // of the last block in the key stream
  // Key stream for several counter blocks at once, so that OpenSSL encrypts them in one call.
  static constexpr size_t kKeyStreamSize = 16 * 256;
  uint8_t m_keyStream[kKeyStreamSize] = {};
  size_t m_used = kKeyStreamSize;
};

}  // namespace winzipaes
