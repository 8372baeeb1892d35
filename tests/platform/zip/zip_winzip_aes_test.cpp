// The AES entries' key derivation against OpenSSL's own PBKDF2-HMAC-SHA1.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "platform/zip/internal/winzip_aes.h"

namespace {

TEST(WinZipAes, KeysAreThoseOfPbkdf2HmacSha1With1000Iterations) {
  // Passwords around the 64 bytes beyond which HMAC hashes its key first.
  const std::string passwords[] = {"", "p", "c0rrect horse", std::string(63, 'a'), std::string(64, 'b'),
                                   std::string(65, 'c'), std::string(200, 'd'), "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"};
  uint8_t salt[winzipaes::kSaltSize];
  // Fills the salt with the bytes 1, 8, 15 and so on, which differ from each other, so a
  // derivation that repeated or reordered salt bytes would not match.
  for (size_t i = 0; i < sizeof salt; ++i) salt[i] = static_cast<uint8_t>(7 * i + 1);
  for (const std::string& password : passwords) {
    // Length 13 in a trace stands for two of the passwords: the one with a space and the UTF-8
    // one.
    SCOPED_TRACE(password.size());
    winzipaes::ZipAesKeys keys;
    ASSERT_TRUE(winzipaes::DeriveAesKeys(password, salt, keys));
    // Sized to the whole key material, so a single comparison covers everything derived, not only
    // its first bytes.
    uint8_t expected[winzipaes::ZipAesKeys::kMaterialSize];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt, sizeof salt, 1000,
                                     sizeof expected, expected),
              1);
    EXPECT_EQ(std::memcmp(keys.material, expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(keys.salt, salt, sizeof salt), 0);
  }
}

}  // namespace
