/*
 * Turns a sender, recipients, a subject and text bodies into one MIME message. The setters store
 * their input nearly raw; encoding waits for Compose, which sends header values through HeaderText
 * and FormatMailbox and writes the bodies as quoted-printable parts between boundary lines. The
 * charset is therefore read at compose time and also applies to text added before it was set.
 * Compose changes no member, but draws a new boundary and Message-ID on each call.
 */
#include "platform/mail/mail_message.h"

#include "platform/mail/mime_encoding.h"

#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The name is pasted into encoded words and a quoted Content-Type parameter, where a quote, "?" or
// line break would end the field early. The limit of 40 also leaves room for payload in a 75
// character encoded word.
bool IsCharsetToken(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// A display name that needs no encoding, as an RFC 5322 quoted string.
std::string QuotedString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    // Reached when OpenSSL's generator reports failure, so the boundary and Message-ID still get
    // random text.
    std::random_device device;
    for (char& c : raw) c = static_cast<char>(device());
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (char c : raw) {
    out += hex[(static_cast<unsigned char>(c) >> 4) & 0x0F];
    out += hex[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

// The host name made safe for the right part of a Message-ID.
std::string MessageIdDomain(std::string_view hostName) {
  // Other characters are dropped, not replaced, and dots at either end go too: "my_host." becomes
  // "myhost".
  std::string out;
  for (char c : hostName) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.') out += c;
  }
  while (!out.empty() && out.front() == '.') out.erase(out.begin());
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out.empty() ? "localhost" : out;
}

}  // namespace

MailAddress ParseMailbox(std::string_view text, MailboxForm form) {
  const bool sender = form == MailboxForm::Sender;
  text = Trim(text);
  MailAddress result;
  size_t open = text.find('<');
  // The search starts after "<", so a ">" earlier in the name does not count as the closing
  // bracket.
  size_t close = open == std::string_view::npos ? std::string_view::npos : text.find('>', open + 1);
  if (close == std::string_view::npos || (sender && close == open + 1)) {
    result.address = std::string(text);
    return result;
  }
  const std::string_view address = text.substr(open + 1, close - open - 1);
  result.address = std::string(sender ? address : Trim(address));
  std::string_view name = Trim(text.substr(0, open));
  // The size test keeps a name that is one lone quote from being taken as both the opening and the
  // closing one.
  if (!sender && name.size() >= 2 && name.front() == '"' && name.back() == '"')
    name = Trim(name.substr(1, name.size() - 2));
  result.name = std::string(name);
  return result;
}

bool IsSendableAddress(std::string_view address) {
  if (address.empty()) return false;
  for (char c : address) {
    // Unsigned, so that bytes from 0x80 up compare as large values and pass instead of counting as
    // negative control characters.
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

std::string FormatMailDate(const std::tm& local, long gmtOffsetSeconds) {
  // Fixed English names, because mail dates must not follow the program's locale.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The sign is split off before dividing: -5400 seconds gives 90 minutes, printed as "-0130".
  long minutes = (gmtOffsetSeconds < 0 ? -gmtOffsetSeconds : gmtOffsetSeconds) / 60;
  char text[64];
  // The double modulus keeps the table index in range even for a negative field: -1 becomes 6.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[(local.tm_wday % 7 + 7) % 7],
                local.tm_mday, months[(local.tm_mon % 12 + 12) % 12], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec, gmtOffsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

std::string FormatMailDate(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // localtime_r fills tm_gmtoff with the offset in force at that moment, daylight saving included.
  return FormatMailDate(local, local.tm_gmtoff);
}

void CMailMessage::SetSender(std::string_view displayName, std::string_view address) {
  m_sender.name = std::string(Trim(displayName));
  m_sender.address = std::string(Trim(address));
}

void CMailMessage::AddRecipients(std::string_view text) {
  size_t start = 0;
  bool quoted = false;
  // Runs one step past the end, so the last part is handled as if a separator followed it, even
  // inside an unclosed quote.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '"') quoted = !quoted;
    // A separator inside quotes belongs to the name: "\"Sales, North\" <s@x>; k@x" gives two
    // mailboxes, not three.
    if (i < text.size() && (quoted || (text[i] != ',' && text[i] != ';'))) continue;
    MailAddress mailbox = ParseMailbox(text.substr(start, i - start));
    if (!mailbox.address.empty()) m_recipients.push_back(std::move(mailbox));
    start = i + 1;
  }
}

void CMailMessage::SetCharset(std::string_view charset) {
  // A rejected name leaves the charset set before in place. The charset is only a label: nothing
  // here converts text, so callers must supply bytes already in it.
  if (IsCharsetToken(charset)) m_charset = std::string(charset);
}

std::string CMailMessage::HeaderText(std::string_view text, size_t column) const {
  // Flattened before the test, so a line break in the text becomes a blank and does not force
  // encoding by itself.
  std::string flat = FlattenHeaderText(text);
  // Long text is encoded too, because encoded words can be folded onto several lines.
  if (NeedsHeaderEncoding(flat) || flat.size() > 900) return EncodeHeaderWords(flat, m_charset, column);
  return flat;
}

std::string CMailMessage::FormatMailbox(const MailAddress& mailbox, size_t column) const {
  std::string address = FlattenHeaderText(mailbox.address);
  if (mailbox.name.empty()) return address;
  std::string name = FlattenHeaderText(mailbox.name);
  // An encoded word is not recognised inside quotes, so a name is either encoded or quoted, never
  // both. Names over 200 characters are encoded because a quoted string is not folded here.
  std::string shown = NeedsHeaderEncoding(name) || name.size() > 200 ? EncodeHeaderWords(name, m_charset, column)
                                                                     : QuotedString(name);
  return shown + " <" + address + ">";
}

std::string CMailMessage::Compose(std::time_t when, std::string_view hostName) const {
  const std::string boundary = "=_Ostrana_" + RandomHex(12);  // "=_" never occurs in QP text
  std::string out;
  out += "Date: " + FormatMailDate(when) + "\r\n";
  // The 6 is the length of "From: ", the column where the name begins; the first encoded word is
  // shortened by that much.
  out += "From: " + FormatMailbox(m_sender, 6) + "\r\n";
  if (!m_recipients.empty()) {
    out += "To: ";
    for (size_t i = 0; i < m_recipients.size(); ++i) {
      // Each further recipient goes on a continuation line; its leading blank keeps it part of the
      // To header and explains the column 1 below.
      if (i > 0) out += ",\r\n ";
      out += FormatMailbox(m_recipients[i], i == 0 ? 4 : 1);
    }
    out += "\r\n";
  }
  if (!m_subject.empty()) out += "Subject: " + HeaderText(m_subject, 9) + "\r\n";
  // 32 random hex digits and the time in seconds keep messages from one host apart.
  out += "Message-ID: <" + RandomHex(16) + "." + std::to_string(static_cast<long long>(when)) + "@" +
         MessageIdDomain(hostName) + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
  out += "\r\n";
  out += "This is a multi-part message in MIME format.\r\n";
  for (const std::string& body : m_bodies) {
    out += "\r\n--" + boundary + "\r\n";
    out += "Content-Type: text/plain; charset=\"" + m_charset + "\"\r\n";
    out += "Content-Transfer-Encoding: quoted-printable\r\n";
    out += "\r\n";
    // The CR LF before the next delimiter belongs to the delimiter, not to the text.
    out += QuotedPrintableEncode(NormaliseLineEnds(body));
  }
  out += "\r\n--" + boundary + "--\r\n";
  return out;
}
