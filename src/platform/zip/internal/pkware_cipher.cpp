/*
 * Derives a key stream from a password and XORs it over data in place. The constructor mixes the
 * password into three keys; Encrypt and Decrypt then take one key stream byte per data byte and
 * feed the plaintext back into the keys. One object therefore serves one direction of one stream,
 * with its bytes in order, the header first.
 */
#include "platform/zip/internal/pkware_cipher.h"

#include <array>
#include <cerrno>
#include <sys/random.h>

#include "platform/fs/posix/posix_io.h"

namespace {

// The CRC-32 table of the format (reflected polynomial 0xEDB88320).
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// One step of the CRC over one byte, without the usual inversions (the cipher's "crc32").
inline uint32_t CrcStep(uint32_t crc, uint8_t byte) { return CrcTable()[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

bool FillRandom(uint8_t* data, size_t size) {
  while (size > 0) {
    // getrandom may deliver fewer bytes than asked, so the loop goes on with the rest.
    const ssize_t got = posix_io::RetryOnEintr([&] { return getrandom(data, size, 0); });
    if (got < 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

CPkwareCipher::CPkwareCipher(std::string_view password) : m_keys{0x12345678u, 0x23456789u, 0x34567890u} {
  for (char c : password) UpdateKeys(static_cast<uint8_t>(c));
}

void CPkwareCipher::UpdateKeys(uint8_t plain) {
  m_keys[0] = CrcStep(m_keys[0], plain);
  m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
  m_keys[2] = CrcStep(m_keys[2], static_cast<uint8_t>(m_keys[1] >> 24));
}

uint8_t CPkwareCipher::KeyStreamByte() const {
  // Only the low 16 bits count: a third key of 0x34567890 gives temp 0x7892, and 0x7892 * 0x7893 =
  // 0x38C9ABD6 yields the byte 0xAB.
  uint32_t temp = (m_keys[2] | 2) & 0xFFFF;
  return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

void CPkwareCipher::Encrypt(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t plain = data[i];
    data[i] = plain ^ KeyStreamByte();
    // The keys advance over the plaintext, which is why it was saved before being overwritten;
    // Decrypt has it only after the XOR.
    UpdateKeys(plain);
  }
}

void CPkwareCipher::Decrypt(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    data[i] ^= KeyStreamByte();
    UpdateKeys(data[i]);
  }
}

bool CPkwareCipher::MakeHeader(uint8_t checkByte, uint8_t header[12]) {
  if (!FillRandom(header, 11)) return false;
  header[11] = checkByte;
  Encrypt(header, 12);
  return true;
}
