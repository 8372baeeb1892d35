// The byte stream under the SMTP dialogue: one TCP connection, plain or TLS (OpenSSL), on a
// non-blocking socket so that every read and write can give up at a deadline. It knows nothing
// of SMTP commands. Not thread-safe: one thread uses one connection.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

// What went wrong in the transport: an errno value (0 when no system call failed, such as for a
// certificate that does not verify) and a readable text for the user.
struct SmtpTransportError {
  int code = 0;
  std::string text;
};

class CSmtpConnection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  CSmtpConnection() = default;
  ~CSmtpConnection();
  CSmtpConnection(const CSmtpConnection&) = delete;
  CSmtpConnection& operator=(const CSmtpConnection&) = delete;

  // Resolves `host` and connects to the first address that answers before `deadline`.
  bool Open(const std::string& host, int port, Deadline deadline);
  // Runs the TLS handshake over the open connection and verifies the server's certificate
  // against the system trust store (SSL_CERT_FILE / SSL_CERT_DIR honoured) and against `host`
  // (a name, or an IP address written as such).
  bool StartTls(const std::string& host, Deadline deadline);
  // Sends all of `data`.
  bool Write(std::string_view data, Deadline deadline);
  // Reads one line up to LF; `line` gets it without CR LF. Fails on a line longer than
  // `maxLength`, on the end of the stream, and at the deadline.
  bool ReadLine(std::string& line, size_t maxLength, Deadline deadline);
  // True when bytes have arrived that no ReadLine has taken yet.
  bool HasBufferedInput() const { return m_readPos < m_readBuffer.size(); }
  void Close();

  bool IsOpen() const { return m_fd >= 0; }
  bool IsTls() const { return m_ssl != nullptr; }
  const SmtpTransportError& Error() const { return m_error; }

 private:
  bool Fail(int code, std::string text);
  bool FailTls(const std::string& what);
  bool WaitFor(short events, Deadline deadline);
  bool RawWrite(std::string_view data, Deadline deadline);
  // Reads what the socket has (waiting up to the deadline) into `out`; false at the end of the
  // stream or on error.
  bool RawRead(std::string& out, Deadline deadline);
  // Runs one OpenSSL call until it completes, moving bytes between its memory BIOs and the socket.
  template <class Call>
  bool RunTls(Call call, const std::string& what, Deadline deadline);
  bool FlushTlsOutput(Deadline deadline);
  bool FeedTlsInput(Deadline deadline);
  bool FillReadBuffer(Deadline deadline);
  void FreeTls();

  int m_fd = -1;
  std::string m_host;
  std::string m_peer;  // "host:port", for messages
  ssl_ctx_st* m_ctx = nullptr;
  ssl_st* m_ssl = nullptr;
  bio_st* m_tlsIn = nullptr;   // owned by m_ssl
  bio_st* m_tlsOut = nullptr;  // owned by m_ssl
  std::string m_readBuffer;
  size_t m_readPos = 0;
  SmtpTransportError m_error;
};
