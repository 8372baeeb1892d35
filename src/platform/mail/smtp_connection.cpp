/*
 * Carries bytes over one non-blocking TCP socket, with an optional TLS layer, and gives up at the
 * caller's deadline when it has to wait on the socket. OpenSSL never touches the socket: it reads
 * and writes two memory BIOs, and RunTls moves the encrypted bytes between them and RawRead and
 * RawWrite. Incoming data collects in m_readBuffer, from which ReadLine cuts lines at m_readPos. A
 * non-null m_ssl is what switches Write and FillReadBuffer from plain to TLS, so StartTls must
 * follow Open and leaves m_ssl null when it fails. Failures go through Fail, which stores the
 * error and returns false.
 */
#include "platform/mail/smtp_connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/fs/posix/posix_io.h"

using posix_io::RetryOnEintr;

namespace {

constexpr size_t kChunk = 16384;

std::string SystemText(int code) { return std::strerror(code); }

// Milliseconds left until `deadline`, 0 once it has passed.
int MillisecondsLeft(CSmtpConnection::Deadline deadline) {
  // Rounding up keeps 0 for a deadline that has really been reached: with 0.4 ms left this gives
  // 1, where truncation would give 0 and report a timeout too early.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool IsIpAddress(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Connects `fd` (non-blocking) to `address`, waiting until `deadline`; returns 0 or an errno.
int ConnectBefore(int fd, const addrinfo& address, CSmtpConnection::Deadline deadline) {
  if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  // EINTR leaves a non-blocking connect running, like EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  for (;;) {
    // A poll that runs out returns 0 and loops back to this check, which turns it into ETIMEDOUT.
    if (MillisecondsLeft(deadline) == 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    // A retry after a signal waits only for what is left.
    int n = RetryOnEintr([&] { return poll(&p, 1, MillisecondsLeft(deadline)); });
    if (n < 0) return errno;
    if (n == 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    // Writability only says that the attempt is over. SO_ERROR holds its outcome: 0 when
    // connected, otherwise an errno such as ECONNREFUSED.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
  }
}

}  // namespace

CSmtpConnection::~CSmtpConnection() { Close(); }

bool CSmtpConnection::Fail(int code, std::string text) {
  m_error.code = code;
  m_error.text = std::move(text);
  return false;
}

bool CSmtpConnection::Open(const std::string& host, int port, Deadline deadline) {
  // Drops any earlier connection along with its TLS session and unread input, so nothing of it
  // leaks into the new one.
  Close();
  m_error = {};
  m_host = host;
  m_peer = host + ":" + std::to_string(port);
  if (port < 1 || port > 65535) return Fail(EINVAL, "Invalid port " + std::to_string(port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
  if (resolved != 0) {
    // getaddrinfo sets errno only for EAI_SYSTEM; its other results are not errno values, so the
    // code stays 0 and the text alone explains them.
    int code = resolved == EAI_SYSTEM ? errno : 0;
    return Fail(code, "Cannot find the mail server " + host + ": " + gai_strerror(resolved));
  }
  int lastError = ECONNREFUSED;
  for (addrinfo* a = addresses; a; a = a->ai_next) {
    // SOCK_NONBLOCK is what lets connect, send and recv return at once, so that the waiting
    // happens in poll, where the deadline applies.
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    lastError = ConnectBefore(fd, *a, deadline);
    if (lastError == 0) {
      m_fd = fd;
      break;
    }
    ::close(fd);
    // The addresses share one deadline, so once it has passed there is no time left to try the
    // next.
    if (lastError == ETIMEDOUT) break;
  }
  freeaddrinfo(addresses);
  if (m_fd >= 0) return true;
  if (lastError == ETIMEDOUT) return Fail(ETIMEDOUT, "Timed out connecting to " + m_peer);
  return Fail(lastError, "Cannot connect to " + m_peer + ": " + SystemText(lastError));
}

bool CSmtpConnection::WaitFor(short events, Deadline deadline) {
  for (;;) {
    if (MillisecondsLeft(deadline) == 0) return Fail(ETIMEDOUT, "Timed out waiting for " + m_peer);
    pollfd p{m_fd, events, 0};
    // A retry after a signal waits only for what is left.
    int n = RetryOnEintr([&] { return poll(&p, 1, MillisecondsLeft(deadline)); });
    if (n < 0) return Fail(errno, "Cannot wait for " + m_peer + ": " + SystemText(errno));
    if (n > 0) return true;  // readable, writable, or an error that the next call reports
  }
}

bool CSmtpConnection::RawWrite(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it the SIGPIPE signal
    // would by default end the process.
    ssize_t n = RetryOnEintr([&] { return send(m_fd, data.data(), data.size(), MSG_NOSIGNAL); });
    if (n > 0) {
      // send may take only part of the data: if it takes 5000 of 20000 bytes, the loop goes on
      // with the remaining 15000.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(POLLOUT, deadline)) return false;
      continue;
    }
    // errno is meaningful only after -1, so a result of 0 is reported as EPIPE.
    int code = n < 0 ? errno : EPIPE;
    return Fail(code, "Cannot send to " + m_peer + ": " + SystemText(code));
  }
  return true;
}

bool CSmtpConnection::RawRead(std::string& out, Deadline deadline) {
  char buffer[kChunk];
  for (;;) {
    ssize_t n = RetryOnEintr([&] { return recv(m_fd, buffer, sizeof buffer, 0); });
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      return true;
    }
    // An orderly end of the stream is not a failed system call, hence code 0.
    if (n == 0) return Fail(0, "The server closed the connection");
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!WaitFor(POLLIN, deadline)) return false;
      continue;
    }
    int code = errno;
    return Fail(code, "Cannot receive from " + m_peer + ": " + SystemText(code));
  }
}

bool CSmtpConnection::FlushTlsOutput(Deadline deadline) {
  char buffer[kChunk];
  while (BIO_ctrl_pending(m_tlsOut) > 0) {
    int n = BIO_read(m_tlsOut, buffer, sizeof buffer);
    if (n <= 0) break;
    if (!RawWrite(std::string_view(buffer, static_cast<size_t>(n)), deadline)) return false;
  }
  return true;
}

bool CSmtpConnection::FeedTlsInput(Deadline deadline) {
  std::string data;
  if (!RawRead(data, deadline)) return false;
  if (BIO_write(m_tlsIn, data.data(), static_cast<int>(data.size())) != static_cast<int>(data.size()))
    return Fail(ENOMEM, "Cannot buffer the TLS input");
  return true;
}

bool CSmtpConnection::FailTls(const std::string& what) {
  // A failed certificate check is named first, because its text tells the user more than the
  // general handshake error that OpenSSL queues for it.
  long verify = m_ssl ? SSL_get_verify_result(m_ssl) : X509_V_OK;
  unsigned long error = ERR_get_error();
  std::string reason;
  if (verify != X509_V_OK) {
    reason = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  } else if (error != 0) {
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    reason = text;
  } else {
    reason = "the TLS session ended";
  }
  ERR_clear_error();
  return Fail(0, what + ": " + reason);
}

template <class Call>
bool CSmtpConnection::RunTls(Call call, const std::string& what, Deadline deadline) {
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier call
    // could make this one look failed.
    ERR_clear_error();
    int result = call();
    // Output goes out before the result is examined. A handshake step that wants input has often
    // just produced the message the server must answer; waiting first would leave both sides
    // silent until the deadline. An alert produced by a failing call is sent this way too.
    if (!FlushTlsOutput(deadline)) return false;
    if (result > 0) return true;
    int reason = SSL_get_error(m_ssl, result);
    if (reason == SSL_ERROR_WANT_READ) {
      if (!FeedTlsInput(deadline)) return false;
      continue;
    }
    if (reason == SSL_ERROR_WANT_WRITE) continue;  // memory BIOs take everything; just go on
    if (reason == SSL_ERROR_ZERO_RETURN) return Fail(0, "The server closed the connection");
    return FailTls(what);
  }
}

bool CSmtpConnection::StartTls(const std::string& host, Deadline deadline) {
  m_error = {};
  if (m_fd < 0) return Fail(ENOTCONN, "Not connected");
  if (m_ssl) return true;
  const std::string what = "TLS handshake with " + host + " failed";
  // Bytes that came before the handshake were not protected by it; they must not be read as if they were.
  if (HasBufferedInput()) return Fail(0, what + ": the server sent data before the handshake");
  m_readBuffer.clear();
  m_readPos = 0;
  m_ctx = SSL_CTX_new(TLS_client_method());
  if (!m_ctx) return FailTls(what);
  SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(m_ctx) != 1) {
    FailTls(what);
    FreeTls();
    return false;
  }
  m_ssl = SSL_new(m_ctx);
  BIO* input = BIO_new(BIO_s_mem());
  BIO* output = BIO_new(BIO_s_mem());
  // Until SSL_set_bio hands them over, the BIOs belong to this function, so this path frees them
  // itself; BIO_free accepts null.
  if (!m_ssl || !input || !output) {
    BIO_free(input);
    BIO_free(output);
    FailTls(what);
    FreeTls();
    return false;
  }
  m_tlsIn = input;
  m_tlsOut = output;
  SSL_set_bio(m_ssl, m_tlsIn, m_tlsOut);
  X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
  // Refuses a wildcard that covers only part of a label: "ma*" does not match "mail", while a
  // whole-label "*" still does.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An address is compared with the certificate's IP entries and is not sent as a server name,
  // since that extension carries only host names. A name is both sent, so the server can pick its
  // certificate, and checked; without the check, a trusted certificate for some other host would
  // pass.
  bool nameSet = IsIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                   : SSL_set_tlsext_host_name(m_ssl, host.c_str()) == 1 &&
                                         X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1;
  if (!nameSet) {
    FailTls(what);
    FreeTls();
    return false;
  }
  SSL_set_connect_state(m_ssl);
  if (!RunTls([&] { return SSL_do_handshake(m_ssl); }, what, deadline)) {
    // FailTls has already put this prefix in front, but socket errors, timeouts and a closed
    // connection arrive without it.
    if (m_error.text.rfind(what, 0) != 0) m_error.text = what + ": " + m_error.text;
    FreeTls();
    return false;
  }
  return true;
}

bool CSmtpConnection::Write(std::string_view data, Deadline deadline) {
  m_error = {};
  if (m_fd < 0) return Fail(ENOTCONN, "Not connected");
  if (!m_ssl) return RawWrite(data, deadline);
  while (!data.empty()) {
    size_t written = 0;
    // OpenSSL expects a repeated write to pass the same data again; `data` is not advanced until
    // the call has succeeded, so each retry does.
    if (!RunTls([&] { return SSL_write_ex(m_ssl, data.data(), data.size(), &written); },
                "TLS write to " + m_peer + " failed", deadline))
      return false;
    data.remove_prefix(written);
  }
  return true;
}

bool CSmtpConnection::FillReadBuffer(Deadline deadline) {
  if (m_readPos == m_readBuffer.size()) {
    m_readBuffer.clear();
    m_readPos = 0;
  } else if (m_readPos > 4 * kChunk) {
    // Taken bytes are dropped only once more than 65536 have piled up, so the rest is not moved
    // for every line. This shifts positions: callers may keep offsets relative to m_readPos, not
    // absolute ones.
    m_readBuffer.erase(0, m_readPos);
    m_readPos = 0;
  }
  if (!m_ssl) return RawRead(m_readBuffer, deadline);
  char buffer[kChunk];
  size_t got = 0;
  if (!RunTls([&] { return SSL_read_ex(m_ssl, buffer, sizeof buffer, &got); }, "TLS read from " + m_peer + " failed",
              deadline))
    return false;
  m_readBuffer.append(buffer, got);
  return true;
}

bool CSmtpConnection::ReadLine(std::string& line, size_t maxLength, Deadline deadline) {
  m_error = {};
  if (m_fd < 0) return Fail(ENOTCONN, "Not connected");
  size_t scanned = m_readPos;
  for (;;) {
    size_t end = m_readBuffer.find('\n', scanned);
    if (end != std::string::npos) {
      size_t length = end - m_readPos;
      // The length test keeps an empty line from looking at the byte before its own start. For
      // "250 OK\r\n" at position 0, LF is at 7, the length drops from 7 to 6, and the next line
      // starts at 8.
      if (length > 0 && m_readBuffer[end - 1] == '\r') --length;
      // The same limit whether the line came in one piece or in several.
      if (length > maxLength) return Fail(EMSGSIZE, "The server's response is too long");
      line.assign(m_readBuffer, m_readPos, length);
      m_readPos = end + 1;
      return true;
    }
    // Stops the buffer from growing without limit when no LF ever comes.
    if (m_readBuffer.size() - m_readPos > maxLength) return Fail(EMSGSIZE, "The server's response is too long");
    size_t pending = m_readBuffer.size() - m_readPos;
    if (!FillReadBuffer(deadline)) return false;
    // With m_readPos at 70000 and 30 bytes pending, the buffer is compacted, m_readPos becomes 0
    // and the search resumes at 30.
    scanned = m_readPos + pending;  // the buffer may have moved; resume after what was searched
  }
}

void CSmtpConnection::FreeTls() {
  if (m_ssl) SSL_free(m_ssl);  // frees both BIOs
  if (m_ctx) SSL_CTX_free(m_ctx);
  m_ssl = nullptr;
  m_ctx = nullptr;
  m_tlsIn = m_tlsOut = nullptr;
}

// Can be called repeatedly, and leaves m_error alone, so Error() still tells why a connection was
// given up.
void CSmtpConnection::Close() {
  if (m_ssl && m_fd >= 0) {
    // A close_notify if the socket takes it at once; the connection ends either way.
    ERR_clear_error();
    // This only puts the close_notify into m_tlsOut, so it has to be read from there and sent
    // before FreeTls destroys the BIO. The server's own close_notify is not awaited.
    SSL_shutdown(m_ssl);
    char buffer[kChunk];
    int n = BIO_read(m_tlsOut, buffer, sizeof buffer);
    if (n > 0) (void)send(m_fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    ERR_clear_error();
  }
  FreeTls();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_readBuffer.clear();
  m_readPos = 0;
}
