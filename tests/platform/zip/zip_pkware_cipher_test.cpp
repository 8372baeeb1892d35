// The cipher against another implementation: entries that Info-ZIP zip encrypted are decrypted
// here, header check byte included.
#include <gtest/gtest.h>

#include <string>

#include "platform/zip/internal/pkware_cipher.h"
#include "platform/zip/internal/zip_format.h"
#include "support/test_tree.h"

using namespace testsupport;

namespace {

// Checks the cipher against entries encrypted by another program, and then against itself. The
// first test finds the encrypted bytes through the local header of a one-entry archive, decrypts
// the 12-byte encryption header and the data in one run, and compares the check byte and the text.
// The second encrypts with one object and decrypts with another. The cipher's state moves on with
// the bytes it handles, so header and data must pass through the same object in that order.
TEST(PkwareCipher, DecryptsWhatInfoZipEncrypted) {
  if (!HaveProgram("zip")) GTEST_SKIP() << "zip is not installed";
  struct Case {
    const char* password;
    std::string content;
  };
  const Case cases[] = {
      {"secret", "The quick brown fox jumps over the lazy dog.\n"},
      {"a much longer password with blanks and punctuation!?", std::string(70000, 'x') + "end"},
      {"p", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    TempDir dir;
    WriteFile(dir / "plain.txt", c.content);
    std::string out;
    // -0 stores the file uncompressed, so the decrypted bytes are the content itself and their
    // number is known beforehand.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path()) + " && zip -q -0 -P " + ShellQuote(c.password) +
                             " x.zip plain.txt",
                         &out),
              0)
        << out;
    std::string bytes = ReadFile(dir / "x.zip");
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    ASSERT_EQ(zipformat::ReadU32(p), zipformat::kLocalHeaderSignature);
    uint16_t flags = zipformat::ReadU16(p + 6);
    ASSERT_TRUE(flags & zipformat::kFlagEncrypted);
    uint16_t dosTime = zipformat::ReadU16(p + 10);
    uint32_t crc = zipformat::ReadU32(p + 14);
    // The fixed part of the header takes 30 bytes, followed by the name and the extra field. With
    // the 9 bytes of plain.txt, the data starts at 39 plus the length of the extra field.
    size_t data = 30 + zipformat::ReadU16(p + 26) + zipformat::ReadU16(p + 28);
    ASSERT_LE(data + 12 + c.content.size(), bytes.size());

    std::string encrypted = bytes.substr(data, 12 + c.content.size());
    CPkwareCipher cipher(c.password);
    cipher.Decrypt(reinterpret_cast<uint8_t*>(encrypted.data()), encrypted.size());
    // With a data descriptor the CRC comes after the data, so the check byte is the high byte of
    // the DOS time; otherwise it is the high byte of the CRC.
    uint8_t check = (flags & zipformat::kFlagDataDescriptor) ? static_cast<uint8_t>(dosTime >> 8)
                                                             : static_cast<uint8_t>(crc >> 24);
    EXPECT_EQ(static_cast<uint8_t>(encrypted[11]), check);
    EXPECT_EQ(encrypted.substr(12), c.content);

    CPkwareCipher wrong("not the password");
    // Cut from the archive again, because Decrypt worked in place and encrypted now holds plain
    // text.
    std::string garbled = bytes.substr(data, 12 + c.content.size());
    wrong.Decrypt(reinterpret_cast<uint8_t*>(garbled.data()), garbled.size());
    // The whole decrypted run, header included: a one-byte entry alone would match by chance
    // once in 256 archives.
    EXPECT_NE(garbled, encrypted);
  }
}

TEST(PkwareCipher, EncryptionIsUndoneByDecryptionAndHeadersDiffer) {
  std::string text = "some entry data that goes through the cipher";
  std::string data = text;
  CPkwareCipher encrypt("pw");
  uint8_t header1[12];
  ASSERT_TRUE(encrypt.MakeHeader(0xAB, header1));
  encrypt.Encrypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
  EXPECT_NE(data, text);
  CPkwareCipher decrypt("pw");
  decrypt.Decrypt(header1, 12);
  EXPECT_EQ(header1[11], 0xAB);
  decrypt.Decrypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
  EXPECT_EQ(data, text);

  // The header's 11 leading bytes are random, so two entries never share a key stream.
  uint8_t a[12], b[12];
  CPkwareCipher first("pw"), second("pw");
  ASSERT_TRUE(first.MakeHeader(0, a));
  ASSERT_TRUE(second.MakeHeader(0, b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 11), std::string(reinterpret_cast<char*>(b), 11));
}

}  // namespace
