/*
 * Checks the text encodings a mail message is built from: Base64, quoted-printable, encoded header
 * words, line end conversion and the dot doubling used on the SMTP wire. Short inputs are compared
 * with fixed results in tables. For long inputs, where the exact break points are left open, the
 * tests take the output apart line by line or word by word, check the length limits and rebuild
 * the original text.
 */
#include "platform/mail/mime_encoding.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(MimeEncoding, Base64KnownValuesBothWays) {
  struct Case { const char* plain; const char* encoded; };
  const Case cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"Username:", "VXNlcm5hbWU6"}, {"\xff\xfe\x00", "//4A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    // The last case contains a zero byte, at which a length count would stop after two bytes, so
    // its first byte marks it as three long.
    std::string plain(c.plain, c.plain[0] == '\xff' ? 3 : std::char_traits<char>::length(c.plain));
    EXPECT_EQ(Base64Encode(plain), c.encoded);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(c.encoded, decoded));
    EXPECT_EQ(decoded, plain);
  }
}

TEST(MimeEncoding, Base64RefusesWhatIsNotBase64) {
  // In order: data after padding, a lone character, a character outside the alphabet, too much
  // padding, too little, and padding at the front. Blanks and line breaks are skipped instead, as
  // the check below shows.
  for (const char* bad : {"Zg=a", "Z", "Zm9v!", "Zm9vY===", "Zg=", "=Zg"}) {
    SCOPED_TRACE(bad);
    std::string decoded;
    EXPECT_FALSE(Base64Decode(bad, decoded));
  }
  std::string decoded;
  EXPECT_TRUE(Base64Decode(" Zm9v\r\nYmFy ", decoded));
  EXPECT_EQ(decoded, "foobar");
}

TEST(MimeEncoding, LineEndsBecomeCrLf) {
  struct Case { const char* in; const char* out; };
  // A CR pairs only with an LF right after it, so "\r\r\n" is two line ends and "\n\r" is two as
  // well.
  const Case cases[] = {
      {"a\nb", "a\r\nb"}, {"a\r\nb", "a\r\nb"}, {"a\rb", "a\r\nb"}, {"a\r\r\nb", "a\r\n\r\nb"},
      {"\n\n", "\r\n\r\n"}, {"a\n\rb", "a\r\n\r\nb"}, {"end\r", "end\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormaliseLineEnds(c.in), c.out);
  }
}

TEST(MimeEncoding, QuotedPrintableEscapesWhatNeedsIt) {
  struct Case { const char* in; const char* out; };
  // A blank or tab is escaped only at the end of a line or of the text. Leading dots stay as they
  // are, because doubling them is left to DotStuff.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a=b", "a=3Db"},
      {"trailing \r\nnext", "trailing=20\r\nnext"},
      {"tab\tin\t", "tab\tin=09"},
      {"h\xc3\xa9llo", "h=C3=A9llo"},
      {".dot\r\n", ".dot\r\n"},
      {"\r\n\r\n", "\r\n\r\n"},
      {"ctrl\x01", "ctrl=01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(QuotedPrintableEncode(c.in), c.out);
  }
}

TEST(MimeEncoding, QuotedPrintableKeepsLinesShort) {
  // A long line of plain text and one of escapes, each broken into soft lines of at most 76.
  for (const std::string& line : {std::string(500, 'x'), std::string(200, '=') + "end", std::string(77, 'y') + " "}) {
    SCOPED_TRACE(line.substr(0, 3));
    std::string encoded = QuotedPrintableEncode(line + "\r\n");
    std::istringstream lines(encoded);
    std::string decoded, piece;
    while (std::getline(lines, piece)) {
      ASSERT_FALSE(piece.empty());
      // getline removes only the LF, so the CR must still be there if every break is a full CRLF.
      ASSERT_EQ(piece.back(), '\r');
      piece.pop_back();
      EXPECT_LE(piece.size(), 76u);
      // An encoded equals sign ends in "D", so "=" at the end of a line can only mean a soft
      // break.
      bool soft = !piece.empty() && piece.back() == '=';
      if (soft) piece.pop_back();
      decoded += piece;
    }
    // Undo the escapes this sample can hold.
    for (size_t at; (at = decoded.find("=3D")) != std::string::npos;) decoded.replace(at, 3, "=");
    // Replacing in two passes works only while no sample contains "=20" as plain text: it would be
    // encoded as "=3D20", become "=20" above and wrongly turn into a blank here.
    for (size_t at; (at = decoded.find("=20")) != std::string::npos;) decoded.replace(at, 3, " ");
    EXPECT_EQ(decoded, line);
  }
}

TEST(MimeEncoding, HeaderWordsAreShortAndKeepCharactersWhole) {
  std::string text;
  // Characters of two, three and four bytes plus a blank make 10 bytes a round, so word limits
  // fall at varying places inside them.
  for (int i = 0; i < 40; ++i) text += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x93\xa6 ";  // é € 📦
  std::string encoded = EncodeHeaderWords(text, "utf-8");
  std::string joined;
  size_t start = 0;
  while (start < encoded.size()) {
    size_t end = encoded.find("\r\n ", start);
    std::string word = encoded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    SCOPED_TRACE(word);
    EXPECT_LE(word.size(), 75u);
    ASSERT_EQ(word.rfind("=?utf-8?B?", 0), 0u);
    ASSERT_EQ(word.substr(word.size() - 2), "?=");
    std::string piece;
    // The prefix takes 10 characters and the suffix 2, hence the 12. Each word must decode on its
    // own.
    ASSERT_TRUE(Base64Decode(word.substr(10, word.size() - 12), piece));
    ASSERT_FALSE(piece.empty());
    // UTF-8 continuation bytes have the top bits 10, which the mask 0xC0 isolates.
    EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80) << "a word begins inside a character";
    joined += piece;
    start = end == std::string::npos ? encoded.size() : end + 3;
  }
  EXPECT_EQ(joined, text);
  EXPECT_FALSE(NeedsHeaderEncoding("Backup of 03/07/2026\t(ok)"));
  EXPECT_TRUE(NeedsHeaderEncoding("Sauvegarde termin\xc3\xa9" "e"));
  EXPECT_TRUE(NeedsHeaderEncoding("two\r\nlines"));
}

TEST(MimeEncoding, FlattenAndDotStuff) {
  // CR, LF, tab and DEL are each replaced by one space, so the length is unchanged.
  EXPECT_EQ(FlattenHeaderText("Hi\r\nBcc: x@y\t!\x7f"), "Hi  Bcc: x@y ! ");
  struct Case { const char* in; const char* out; };
  // Only one dot is added per line, so "..x" becomes "...x"; the receiver strips one again, and a
  // line holding a single dot cannot end the message early.
  const Case cases[] = {
      {".\r\n", "..\r\n"},
      {"a\r\n.b\r\n", "a\r\n..b\r\n"},
      {"a.b\r\n", "a.b\r\n"},
      {"..x\r\n.\r\n", "...x\r\n..\r\n"},
      {"x\n.y", "x\n.y"},  // a bare LF does not start a line on the wire
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DotStuff(c.in), c.out);
  }
}
