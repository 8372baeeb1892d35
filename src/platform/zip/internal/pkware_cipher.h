// The traditional PKWARE encryption of ZIP entries (APPNOTE 6.1, section 6.1): a stream cipher of
// three 32-bit keys initialised from the password. Weak by today's standards, but it is what the
// other ZIP tools read. One object holds the key state of one entry's data stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class CPkwareCipher {
 public:
  // Keys set up from `password` (its bytes, as given).
  explicit CPkwareCipher(std::string_view password);

  // Encrypts or decrypts `size` bytes in place, continuing the stream.
  void Encrypt(uint8_t* data, size_t size);
  void Decrypt(uint8_t* data, size_t size);

  // Fills the 12-byte encryption header that precedes an entry's data, encrypted: 11 random bytes
  // and `checkByte` (the high byte of the entry's CRC, or of its DOS time when the sizes and CRC
  // follow the data). Returns false when the system gives no random bytes.
  bool MakeHeader(uint8_t checkByte, uint8_t header[12]);

 private:
  void UpdateKeys(uint8_t plain);
  uint8_t KeyStreamByte() const;

  uint32_t m_keys[3];
};
