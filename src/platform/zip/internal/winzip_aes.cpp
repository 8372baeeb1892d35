// The key derivation runs SHA-1 through its plain context (deprecated in OpenSSL 3, still in it):
// OpenSSL's own PBKDF2 copies and wipes an HMAC context on the heap at each of its iterations,
// which makes it take almost three times as long, and every entry derives its keys.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/zip/internal/winzip_aes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <string>

#include "platform/zip/zip_exception.h"

namespace winzipaes {

namespace {

constexpr int kIterations = 1000;
constexpr size_t kKeySize = 32;

// PBKDF2 with HMAC-SHA1 (RFC 8018) over `password` and `salt`, `out` filled from the first block on.
bool Pbkdf2HmacSha1(std::string_view password, const uint8_t* salt, size_t saltSize, int iterations, uint8_t* out,
                    size_t outSize) {
  constexpr size_t kBlock = 64;
  uint8_t key[kBlock] = {};
  // HMAC wants a key of exactly one hash block. A password of up to 64 bytes is padded with zeros;
  // one of 65 bytes becomes its 20-byte digest followed by 44 zeros.
  if (password.size() > kBlock) {
    SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key);
  } else {
    std::memcpy(key, password.data(), password.size());
  }
  // The HMAC's inner and outer hashes with their padded keys already taken in.
  SHA_CTX inner, outer;
  uint8_t pad[kBlock];
  bool ok = SHA1_Init(&inner) == 1 && SHA1_Init(&outer) == 1;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
  ok = ok && SHA1_Update(&inner, pad, kBlock) == 1;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
  ok = ok && SHA1_Update(&outer, pad, kBlock) == 1;
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(pad, sizeof pad);

  uint8_t u[SHA_DIGEST_LENGTH];
  uint8_t sum[SHA_DIGEST_LENGTH];
  SHA_CTX step;
  // Each round yields 20 bytes, numbered from 1. The 66 bytes of ZipAesKeys::material take four
  // rounds, the last giving only 6 bytes, and each round runs all the iterations.
  for (uint32_t block = 1; ok && outSize > 0; ++block) {
    const uint8_t index[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                              static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    // Copying the prepared contexts saves hashing the padded key again: an iteration on a 20-byte
    // digest then costs two SHA-1 blocks instead of four.
    step = inner;
    ok = SHA1_Update(&step, salt, saltSize) == 1 && SHA1_Update(&step, index, sizeof index) == 1 &&
         SHA1_Final(u, &step) == 1;
    step = outer;
    ok = ok && SHA1_Update(&step, u, sizeof u) == 1 && SHA1_Final(u, &step) == 1;
    std::memcpy(sum, u, sizeof sum);
    for (int i = 1; ok && i < iterations; ++i) {
      step = inner;
      ok = SHA1_Update(&step, u, sizeof u) == 1 && SHA1_Final(u, &step) == 1;
      step = outer;
      ok = ok && SHA1_Update(&step, u, sizeof u) == 1 && SHA1_Final(u, &step) == 1;
      // The output block is the XOR of the digests of all iterations, each computed from the one
      // before, so none can be skipped.
      for (size_t j = 0; j < sizeof sum; ++j) sum[j] ^= u[j];
    }
    const size_t n = std::min(outSize, sizeof sum);
    std::memcpy(out, sum, n);
    out += n;
    outSize -= n;
  }
  // These two contexts stand in for the password: whoever holds them can compute the same HMACs.
  // They are wiped on failure too, as the loop ends without returning.
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(&step, sizeof step);
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(sum, sizeof sum);
  return ok;
}

[[noreturn]] void ThrowCryptoFailure(const char* what) {
  throw CZipException(CZipException::ZIP_DISK_ERROR, std::string("The AES encryption failed: ") + what, ENOMEM);
}

}  // namespace

ZipAesKeys::ZipAesKeys(const ZipAesKeys& other) { *this = other; }

ZipAesKeys& ZipAesKeys::operator=(const ZipAesKeys& other) {
  std::memcpy(salt, other.salt, sizeof salt);
  std::memcpy(material, other.material, sizeof material);
  return *this;
}

// The salt is stored openly in the entry, so only the derived keys are wiped.
ZipAesKeys::~ZipAesKeys() { OPENSSL_cleanse(material, sizeof material); }

bool DeriveAesKeys(std::string_view password, const uint8_t salt[kSaltSize], ZipAesKeys& keys) {
  std::memcpy(keys.salt, salt, kSaltSize);
  return Pbkdf2HmacSha1(password, salt, kSaltSize, kIterations, keys.material, sizeof keys.material);
}

bool MakeAesKeys(std::string_view password, ZipAesKeys& keys) {
  uint8_t salt[kSaltSize];
  // When no random bytes come, the derivation is skipped and `keys` stays as it was.
  return RAND_bytes(salt, static_cast<int>(kSaltSize)) == 1 && DeriveAesKeys(password, salt, keys);
}

// Owns the OpenSSL objects. The free functions accept null, so a constructor that throws halfway
// still releases what it had made, through m_ctx.
struct CWinZipAesCipher::Contexts {
  EVP_CIPHER_CTX* cipher = nullptr;
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* hmac = nullptr;
  ~Contexts() {
    EVP_MAC_CTX_free(hmac);
    EVP_MAC_free(mac);
    EVP_CIPHER_CTX_free(cipher);
  }
};

CWinZipAesCipher::CWinZipAesCipher(const ZipAesKeys& aesKeys) : m_ctx(std::make_unique<Contexts>()) {
  const uint8_t* keys = aesKeys.material;
  std::memcpy(m_salt, aesKeys.salt, kSaltSize);
  // The layout of `material` is bytes 0 to 31 for AES, 32 to 63 for the HMAC, and 64 and 65 for
  // the verifier.
  std::memcpy(m_verifier, keys + 2 * kKeySize, kVerifierSize);

  // Counter mode is built on the plain block cipher: the format's counter is little-endian, which
  // OpenSSL's own CTR mode (big-endian) does not do.
  m_ctx->cipher = EVP_CIPHER_CTX_new();
  // Set up for encryption even when the entry is to be decrypted: both directions XOR the data
  // with the same encrypted counters.
  if (!m_ctx->cipher || EVP_EncryptInit_ex(m_ctx->cipher, EVP_aes_256_ecb(), nullptr, keys, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(m_ctx->cipher, 0) != 1)
    ThrowCryptoFailure("cipher set-up");
  m_ctx->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  m_ctx->hmac = m_ctx->mac ? EVP_MAC_CTX_new(m_ctx->mac) : nullptr;
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
  const bool macReady = m_ctx->hmac && EVP_MAC_init(m_ctx->hmac, keys + kKeySize, kKeySize, params) == 1;
  if (!macReady) ThrowCryptoFailure("authentication set-up");
}

// Key stream XORed with the encrypted data gives the plain data, so it is wiped like a key.
CWinZipAesCipher::~CWinZipAesCipher() { OPENSSL_cleanse(m_keyStream, sizeof m_keyStream); }

void CWinZipAesCipher::RefillKeyStream() {
  for (size_t block = 0; block < kKeyStreamSize; block += 16) {
    // Raised before use, so the first block has counter 1. The first refill covers 1 to 256 and
    // the next starts at 257; block 256 begins with the bytes 00 01.
    ++m_counter;
    for (int i = 0; i < 8; ++i) m_keyStream[block + i] = static_cast<uint8_t>(m_counter >> (8 * i));
    // The buffer still holds the previous key stream, so the upper half of each counter block must
    // be cleared again.
    std::memset(m_keyStream + block + 8, 0, 8);
  }
  int out = 0;
  if (EVP_EncryptUpdate(m_ctx->cipher, m_keyStream, &out, m_keyStream, static_cast<int>(kKeyStreamSize)) != 1 ||
      out != static_cast<int>(kKeyStreamSize))
    ThrowCryptoFailure("encryption");
  m_used = 0;
}

// A new cipher starts with m_used at the buffer's end, which forces the first refill. A first call
// with 5000 bytes uses 4096, refills and uses 904 more; the next call goes on at offset 904. How
// the data is split into calls therefore does not change the result.
void CWinZipAesCipher::Crypt(uint8_t* data, size_t size) {
  while (size > 0) {
    if (m_used == kKeyStreamSize) RefillKeyStream();
    const size_t n = std::min(size, kKeyStreamSize - m_used);
    const uint8_t* key = m_keyStream + m_used;
    for (size_t i = 0; i < n; ++i) data[i] ^= key[i];
    m_used += n;
    data += n;
    size -= n;
  }
}

void CWinZipAesCipher::Encrypt(uint8_t* data, size_t size) {
  Crypt(data, size);
  // The code covers the encrypted bytes, so here it is updated after Crypt, while Decrypt must do
  // so before Crypt overwrites them.
  if (size > 0 && EVP_MAC_update(m_ctx->hmac, data, size) != 1) ThrowCryptoFailure("authentication");
}

void CWinZipAesCipher::Decrypt(uint8_t* data, size_t size) {
  if (size > 0 && EVP_MAC_update(m_ctx->hmac, data, size) != 1) ThrowCryptoFailure("authentication");
  Crypt(data, size);
}

// Keeps the first 10 of the HMAC's 20 bytes. Nothing is compared here: a reader has to check the
// code against the one stored after the data, and Decrypt has handed out the plain bytes before
// that.
void CWinZipAesCipher::Finish(uint8_t code[kAuthCodeSize]) {
  uint8_t full[EVP_MAX_MD_SIZE];
  size_t length = 0;
  if (EVP_MAC_final(m_ctx->hmac, full, &length, sizeof full) != 1 || length < kAuthCodeSize)
    ThrowCryptoFailure("authentication");
  std::memcpy(code, full, kAuthCodeSize);
}

}  // namespace winzipaes
