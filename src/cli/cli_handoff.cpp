/*
 * Hands job ids to a desktop program that listens on a Unix socket, and follows their run until it
 * says END. Run connects, checks the peer's user, reads the greeting and sends one RUN line;
 * Follow then reads line by line, and Answer turns each into a report notice or an error. A signal
 * reaches the peer as a STOP line, through a pipe that ReadLine polls beside the socket.
 * HANDOFF_NO_SERVER means that no connection was made; later trouble gives CLI_EXIT_OTHER_INSTANCE
 * before the request is sent and CLI_EXIT_FAILED from then on.
 */
#include "cli/cli_handoff.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "app/dispatch/handoff_protocol.h"
#include "app/dispatch/single_instance.h"
#include "cli/cli_options.h"
#include "cli/run_report.h"
#include "platform/fs/program_folders.h"

namespace {

// How long the desktop program may take to greet.
constexpr int kGreetingMilliseconds = 10000;

// Serves one connection and one call of Run. It owns the socket and both pipe ends, where -1 marks
// a descriptor that is not open.
class CHandoffClient {
 public:
  CHandoffClient(bool verbose) : m_report([] { return true; }, verbose, stdout) {}
  ~CHandoffClient() {
    if (m_fd >= 0) close(m_fd);
    if (m_wake[0] >= 0) close(m_wake[0]);
    if (m_wake[1] >= 0) close(m_wake[1]);
  }

  int Run(const std::vector<uint32_t>& ids, bool verbose, CStopSignals& signals) {
    std::string path, error;
    if (!HandoffSocketPath(GetDataFolder(), path, error) || !Connect(path)) return HANDOFF_NO_SERVER;
    // Only a desktop program of this user is given the jobs, and told what they are.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
      std::fprintf(stderr, "%s\nostrana-cli: the program that listens on %s runs as another user: the jobs are not handed over to it\n",
                   ALREADY_RUNNING_TEXT, path.c_str());
      return CLI_EXIT_OTHER_INSTANCE;
    }
    std::string line;
    if (!ReadLine(line, kGreetingMilliseconds)) {
      std::fprintf(stderr, "%s\nostrana-cli: the desktop program did not answer on %s\n", ALREADY_RUNNING_TEXT,
                   path.c_str());
      return CLI_EXIT_OTHER_INSTANCE;
    }
    // A refusal can come in place of the greeting, so it is looked for first; otherwise it would
    // be reported as a different version.
    if (line.rfind("ERR ", 0) == 0) {
      std::fprintf(stderr, "%s\nostrana-cli: the desktop program refused the jobs: %s\n", ALREADY_RUNNING_TEXT,
                   Printable(line.substr(4)).c_str());
      return CLI_EXIT_OTHER_INSTANCE;
    }
    if (line != HANDOFF_GREETING) {
      std::fprintf(stderr, "%s\nostrana-cli: the desktop program speaks another version of the hand-off\n",
                   ALREADY_RUNNING_TEXT);
      return CLI_EXIT_OTHER_INSTANCE;
    }
    // For ids 3 and 7 with `verbose` set, the greeting line is followed by "RUN 1 3 7".
    std::string request = std::string(HANDOFF_GREETING) + "\nRUN " + (verbose ? "1" : "0");
    for (uint32_t id : ids) request += " " + std::to_string(id);
    m_asked.insert(ids.begin(), ids.end());
    if (!SendText(request + "\n")) return Lost();

    // Made only after the request has gone, so that STOP can never precede RUN. Non-blocking ends
    // let the drain loop in ReadLine finish and keep the callback's write from waiting. If no pipe
    // can be made, both ends stay -1 and poll watches the socket alone.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
    const int wake = m_wake[1];
    signals.Start([wake] {
      const char c = 's';
      (void)!write(wake, &c, 1);
    });
    const int status = Follow();
    // Comes before the return because the callback writes to a pipe that the destructor closes.
    signals.Stop();
    return status;
  }

 private:
  bool Connect(const std::string& path) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  bool SendText(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      // send may take only part of the text, hence the loop. MSG_NOSIGNAL makes a closed
      // connection an error return instead of a SIGPIPE, which would end the process by default.
      const ssize_t n = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next line from the desktop program, without its "\n"; false when the connection ended,
  // failed, the line is too long or (with `timeout` ms, -1 for none) nothing came in time. A
  // request to stop that arrives meanwhile is passed on.
  bool ReadLine(std::string& line, int timeout = -1) {
    for (;;) {
      // One recv can bring several lines or part of one, so the buffer is searched before waiting;
      // what follows the line stays in m_in for the next call.
      const size_t end = m_in.find('\n');
      if (end != std::string::npos) {
        line = m_in.substr(0, end);
        m_in.erase(0, end + 1);
        return end + 1 <= HANDOFF_MAX_LINE;
      }
      if (m_in.size() >= HANDOFF_MAX_LINE) return false;
      pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
      const int n = poll(fds, m_wake[0] >= 0 ? 2 : 1, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (m_wake[0] >= 0 && (fds[1].revents & POLLIN)) {
        char drain[16];
        // Emptied completely, or poll would report the pipe as readable again at once. However
        // many signals come, m_stopSent limits them to one STOP.
        while (read(m_wake[0], drain, sizeof drain) > 0) {
        }
        if (!m_stopSent) {
          m_stopSent = true;
          SendText("STOP\n");  // a desktop program that has gone shows at the next read
        }
      }
      // A wake-up by the pipe alone goes back to poll, since recv would block. POLLHUP and POLLERR
      // do go on to recv, which hands over data still waiting before it reports the end or the
      // error.
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      m_in.append(buffer, static_cast<size_t>(got));
    }
  }

  static std::string Printable(const std::string& text) {
    std::string out;
    // Keeps the peer's text from controlling the terminal: at most 200 bytes are shown and control
    // characters such as a tab become "?". Bytes from 0x80 up pass, so UTF-8 letters survive.
    for (unsigned char c : text.substr(0, 200)) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    return out;
  }

  static bool ParseId(const std::string& text, uint32_t& id) {
    // Ten digits are enough for the largest id, 4294967295, and few enough that stoull cannot
    // overflow. 4294967296 passes this test and is refused by the range check below.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long value = std::stoull(text);
    if (value == 0 || value > UINT32_MAX) return false;
    id = static_cast<uint32_t>(value);
    return true;
  }

  static bool ParseValue(const std::string& text, intptr_t& value) {
    if (text.empty() || text.size() > 20) return false;
    const size_t digits = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits after the sign and is refused here, before stoll would throw on it.
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
    value = static_cast<intptr_t>(std::stoll(text));
    return true;
  }

  int Lost() {
    std::fputs("ostrana-cli: the desktop program ended before the jobs did\n", stderr);
    return CLI_EXIT_FAILED;
  }

  // One answer of the desktop program; false when it cannot be understood.
  bool Answer(const std::string& line, bool& ended) {
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    // The assignment sets `ended` for Follow and also returns true, meaning that the line was
    // understood.
    if (word == "END" && blank == std::string::npos) return ended = true;
    if (blank == std::string::npos) return false;
    std::string rest = line.substr(blank + 1);
    if (word == "ERR") {
      std::fprintf(stderr, "ostrana-cli: the desktop program: %s\n", Printable(rest).c_str());
      m_failed = true;
      return ended = true;
    }
    const size_t second = rest.find(' ');
    uint32_t id = 0;
    if (!ParseId(rest.substr(0, second), id) || !m_asked.count(id)) return false;
    rest = second == std::string::npos ? std::string() : rest.substr(second + 1);
    // Tells "BUSY 5" from "BUSY 5 x": the words that carry no text are refused with it, and those
    // that need it are refused without it.
    const bool more = second != std::string::npos;
    if (word == "NOJOB" && !more) {
      std::fprintf(stderr, "ostrana-cli: no job with id %u\n", id);
      m_failed = true;
    } else if (word == "BUSY" && !more) {
      std::fprintf(stderr, "ostrana-cli: job %u is queued or running in the desktop program already\n", id);
      m_failed = true;
    } else if (word == "NOTRUN" && !more) {
      std::fprintf(stderr, "ostrana-cli: job %u could not be queued in the desktop program\n", id);
      m_failed = true;
    } else if (word == "QUEUED" && more) {
      std::string name;
      if (!HandoffUnescape(rest, name)) return false;
      // A stand-alone record for the report: the id and name are filled in and all else is zero.
      JobListRecord entry{};
      entry.nJobId = id;
      SetFieldText(entry.szName, name);
      m_report.Queued(entry);
    } else if (word == "STATUS" && more) {
      const size_t third = rest.find(' ');
      intptr_t value = 0;
      // In "STATUS 7 2 1", job 7 gets the value 2 and the last field marks it as final. That field
      // must be 0 or 1; without it the line is refused.
      const std::string final = third == std::string::npos ? "" : rest.substr(third + 1);
      if (!ParseValue(rest.substr(0, third), value) || (final != "0" && final != "1")) return false;
      JobNotice notice = JobNotice::Status(id, value);
      notice.bFinal = final == "1";
      m_report.Handle(notice);
    } else if (word == "TEXT" && more) {
      std::string text;
      if (!HandoffUnescape(rest, text)) return false;
      m_report.Handle(JobNotice::LogText(id, text));
    } else {
      return false;
    }
    return true;
  }

  int Follow() {
    bool ended = false;
    std::string line;
    while (!ended) {
      if (!ReadLine(line)) return Lost();
      if (!Answer(line, ended)) {
        std::fputs("ostrana-cli: the desktop program gave an answer that is not understood\n", stderr);
        return CLI_EXIT_FAILED;
      }
    }
    // A run that was asked to stop counts as failed, even if its jobs all ended well.
    if (m_stopSent || !m_report.AllSucceeded()) m_failed = true;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) m_failed = true;
    return m_failed ? CLI_EXIT_FAILED : CLI_EXIT_OK;
  }

  int m_fd = -1;
  int m_wake[2] = {-1, -1};
  std::string m_in;
  std::set<uint32_t> m_asked;  // the ids handed over: answers name no others
  bool m_stopSent = false;
  // Set by a refused job or an ERR and never cleared; after a refused job the others are still
  // followed until END.
  bool m_failed = false;
  CRunReport m_report;
};

}  // namespace

int HandOffRun(const std::vector<uint32_t>& ids, bool verbose, CStopSignals& signals) {
  CHandoffClient client(verbose);
  return client.Run(ids, verbose, signals);
}
