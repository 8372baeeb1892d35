// One outgoing mail message: sender, recipients, subject, character set and text parts, and its
// MIME form (RFC 5322 and RFC 2045 to 2049) with CR LF line ends, ready for the DATA phase.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

struct MailAddress {
  std::string name;     // display name; may be empty
  std::string address;  // the address alone, without angle brackets
};

// How a mailbox text is read: the recipients of a message, or the sender as a job's "from" field
// has always been read.
enum class MailboxForm {
  Recipient,
  Sender,
};

// One mailbox as a user writes it: "address", "Name <address>" or "\"Name\" <address>". The text
// is trimmed of blanks (space, tab, CR, LF, VT, FF); when it holds "<" and after it ">", the
// address is what lies between them and the name what lies before "<" (trimmed). Otherwise the
// whole text is the address and the name is empty.
//   Recipient: the address is trimmed too and may come out empty ("Name <>"), and the name loses
//   its outer double quotes.
//   Sender: the address is taken as it stands between the brackets, which must hold at least one
//   character (else the whole text is the address: "Name <>"), and the name keeps its quotes.
MailAddress ParseMailbox(std::string_view text, MailboxForm form = MailboxForm::Recipient);

// True when `address` can go into "MAIL FROM:<...>" / "RCPT TO:<...>" and a header unchanged: not
// empty, and no control character, blank, "<" or ">" in it.
bool IsSendableAddress(std::string_view address);

// "Tue, 01 Jul 2025 10:00:00 +0200": `local` is the broken-down local time, `gmtOffsetSeconds`
// its distance east of UTC.
std::string FormatMailDate(const std::tm& local, long gmtOffsetSeconds);
// The Date header's text for the moment `when`, in the local time zone.
std::string FormatMailDate(std::time_t when);

class CMailMessage {
 public:
  void SetSender(std::string_view displayName, std::string_view address);
  // Adds every recipient named in `text`, a list separated by "," or ";" (not counting those
  // inside double quotes); each part is read by ParseMailbox, and a part without an address is
  // dropped.
  void AddRecipients(std::string_view text);
  void SetSubject(std::string_view subject) { m_subject = subject; }
  // The character set of the subject, names and text parts; "utf-8" unless set. A name that is
  // not a plain token (letters, digits, "-", "_", ".", ":") is ignored.
  void SetCharset(std::string_view charset);
  // Adds a "text/plain" part in the message's character set.
  void AddTextBody(std::string_view text) { m_bodies.emplace_back(text); }

  const MailAddress& Sender() const { return m_sender; }
  const std::vector<MailAddress>& Recipients() const { return m_recipients; }
  const std::string& Subject() const { return m_subject; }
  const std::string& Charset() const { return m_charset; }

  // The whole message as "multipart/mixed" with a Date header for `when`, a Message-ID whose
  // right part is `hostName`, and one quoted-printable part per text body. Lines end with CR LF,
  // the text ends with CR LF, and no line is dot-stuffed yet. Control characters in the subject
  // and the names become blanks; non-ASCII header text is RFC 2047 encoded.
  std::string Compose(std::time_t when, std::string_view hostName) const;

 private:
  std::string FormatMailbox(const MailAddress& mailbox, size_t column) const;
  std::string HeaderText(std::string_view text, size_t column) const;

  MailAddress m_sender;
  std::vector<MailAddress> m_recipients;
  std::string m_subject;
  std::string m_charset = "utf-8";
  std::vector<std::string> m_bodies;
};
