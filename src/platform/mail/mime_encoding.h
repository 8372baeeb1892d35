// Text encodings of internet mail: Base64, quoted-printable, RFC 2047 encoded words, and the line
// handling of the SMTP DATA phase. Pure functions on bytes; nothing here touches the network.
#pragma once

#include <string>
#include <string_view>

// Base64 (RFC 4648) without line breaks.
std::string Base64Encode(std::string_view data);
// Decodes Base64, ignoring blanks and line breaks; false when `text` is not valid Base64.
bool Base64Decode(std::string_view text, std::string& out);

// Every line end of `text` (CR LF, a lone CR or a lone LF) becomes CR LF.
std::string NormaliseLineEnds(std::string_view text);

// Quoted-printable (RFC 2045) of a text whose line ends are CR LF: lines stay lines, every
// encoded line is at most 76 characters, "=" and bytes outside printable ASCII are escaped, and
// blanks before a line end (or the end of the text) are escaped so that no transport can strip
// them. The result ends with CR LF exactly when `crlfText` does.
std::string QuotedPrintableEncode(std::string_view crlfText);

// True when `text` has a byte outside printable ASCII (blank and tab count as printable).
bool NeedsHeaderEncoding(std::string_view text);

// `text` as RFC 2047 "B" encoded words in `charset`, each at most 75 characters, separated by
// CR LF and a blank (a folded header line), so that no line passes 76 characters when the first
// word starts at column `firstColumn`. UTF-8 sequences are never split between words when the
// charset is UTF-8.
std::string EncodeHeaderWords(std::string_view text, std::string_view charset, size_t firstColumn = 0);

// Control characters (CR, LF, tab and the rest) replaced by blanks, so that text put into a
// header can never start another header line or command.
std::string FlattenHeaderText(std::string_view text);

// SMTP transparency (RFC 5321 4.5.2) for a CR LF text: every line that begins with "." gets a
// second "." in front.
std::string DotStuff(std::string_view crlfText);
