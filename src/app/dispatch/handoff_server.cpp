#include "app/dispatch/handoff_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a client may take to send its request after connecting.
constexpr auto kRequestTime = std::chrono::seconds(30);

struct Connection {
  uint64_t id = 0;
  int fd = -1;
  // The server's thread only.
  enum class Stage { Greeting, Request, Following } stage = Stage::Greeting;
  std::string in;
  SteadyClock::time_point deadline;
  bool stopAsked = false;
  // Under Shared::mutex.
  std::string out;
  bool closeWhenSent = false;
  bool overflow = false;
};

// A job that a client follows; the owner's thread only.
struct Follower {
  uint64_t connection = 0;
  bool verbose = false;
  // A status of this run has been seen: a final status before it was the end of an earlier run
  // that was still on its way through the notices when the job was queued again.
  bool begun = false;
};

std::string ErrorLine(const std::string& text) { return "ERR " + text + "\n"; }

// Splits a line into its fields at single blanks.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t blank = line.find(' ', start);
    fields.push_back(line.substr(start, blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return fields;
}

bool ParseId(const std::string& text, uint32_t& id) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long value = std::stoull(text);
  if (value == 0 || value > UINT32_MAX) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

// "RUN <verbose> <id>..." into its parts; false when it is anything else.
bool ParseRun(const std::string& line, bool& verbose, std::vector<uint32_t>& ids) {
  const std::vector<std::string> fields = Fields(line);
  if (fields.size() < 3 || fields[0] != "RUN" || (fields[1] != "0" && fields[1] != "1")) return false;
  if (fields.size() - 2 > HANDOFF_MAX_JOBS) return false;
  verbose = fields[1] == "1";
  std::set<uint32_t> seen;
  for (size_t i = 2; i < fields.size(); ++i) {
    uint32_t id = 0;
    if (!ParseId(fields[i], id)) return false;
    if (seen.insert(id).second) ids.push_back(id);
  }
  return true;
}

void SendNow(int fd, const std::string& text) { (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }

// Closes a connection; what the client sent and was not read is read first, since closing over
// unread data resets the connection, and the client would lose the last answer (an ERR line).
void CloseConnection(int fd) {
  char buffer[4096];
  for (int i = 0; i < 64 && recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0; ++i) {
  }
  close(fd);
}

}  // namespace

struct CHandoffServer::Shared {
  explicit Shared(CCore& c) : core(c) {}

  // Any thread: queues `lines` for connection `id` (gone: nothing) and wakes the server's thread.
  void Send(uint64_t id, const std::string& lines, bool close) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = connections.find(id);
      if (it == connections.end()) return;
      Connection& c = *it->second;
      c.out += lines;
      if (c.out.size() > HANDOFF_MAX_WAITING) c.overflow = true;
      if (close) c.closeWhenSent = true;
    }
    Wake();
  }
  void Wake() {
    const uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof one);
  }

  // Owner's thread: the request of connection `id`.
  void Run(uint64_t id, bool verbose, const std::vector<uint32_t>& ids) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!connections.count(id)) return;  // the client left before its turn: nothing is run for it
    }
    std::string lines;
    size_t queued = 0;
    for (uint32_t jobId : ids) {
      const std::string idText = std::to_string(jobId);
      const JobListRecord* entry = core.FindJob(jobId);
      if (!entry) {
        lines += "NOJOB " + idText + "\n";
        continue;
      }
      const std::string name(FieldText(entry->szName));
      if (followed.count(jobId)) {  // another client's run of it is still on its way
        lines += "BUSY " + idText + "\n";
        continue;
      }
      switch (core.RunJob(jobId)) {
        case QueueResult::Queued:
          followed[jobId] = Follower{id, verbose, false};
          ++queued;
          lines += "QUEUED " + idText + " " + HandoffEscape(name) + "\n";
          break;
        case QueueResult::Busy: lines += "BUSY " + idText + "\n"; break;
        case QueueResult::NotFound: lines += "NOJOB " + idText + "\n"; break;
        case QueueResult::Failed: lines += "NOTRUN " + idText + "\n"; break;
      }
    }
    if (queued == 0) {
      Send(id, lines + "END\n", true);
      return;
    }
    waiting[id] = queued;
    Send(id, lines, false);
  }

  // Owner's thread: STOP from connection `id`.
  void StopJobs(uint64_t id) {
    std::vector<uint32_t> jobs;
    for (const auto& [jobId, follower] : followed)
      if (follower.connection == id) jobs.push_back(jobId);
    for (uint32_t jobId : jobs) core.StopJob(jobId);
  }

  void Notice(const JobNotice& notice) {
    if (notice.nCode != NOTICE_STATUS && notice.nCode != NOTICE_LOGTEXT) return;
    auto it = followed.find(notice.nJobId);
    if (it == followed.end()) return;
    Follower& follower = it->second;
    const std::string idText = std::to_string(notice.nJobId);
    if (notice.nCode == NOTICE_LOGTEXT) {
      if (follower.verbose && follower.begun) Send(follower.connection, "TEXT " + idText + " " + HandoffEscape(notice.text) + "\n", false);
      return;
    }
    if (!notice.bFinal) {
      follower.begun = true;
    } else if (!follower.begun) {
      return;
    }
    std::string line = "STATUS " + idText + " " + std::to_string(notice.nValue) + (notice.bFinal ? " 1\n" : " 0\n");
    bool close = false;
    const uint64_t connection = follower.connection;
    if (notice.bFinal) {
      followed.erase(it);
      auto left = waiting.find(connection);
      if (left != waiting.end() && --left->second == 0) {
        waiting.erase(left);
        line += "END\n";
        close = true;
      }
    }
    Send(connection, line, close);
  }

  CCore& core;
  int listenFd = -1;
  int wakeFd = -1;
  std::mutex mutex;  // guards what follows, and the fields of Connection marked so
  bool stopping = false;
  std::map<uint64_t, std::shared_ptr<Connection>> connections;
  // The owner's thread only.
  std::map<uint32_t, Follower> followed;  // by job id
  std::map<uint64_t, size_t> waiting;     // by connection: its jobs that have not ended
};

CHandoffServer::CHandoffServer(CCore& core) : m_shared(std::make_shared<Shared>(core)) {}

CHandoffServer::~CHandoffServer() { Stop(); }

bool CHandoffServer::Start(const std::string& dataFolder) {
  if (m_thread.joinable()) return true;
  if (!HandoffSocketPath(dataFolder, m_path, m_error)) return false;
  const std::string folder = m_path.substr(0, m_path.rfind('/'));
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    m_error = "Cannot create the folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  // The folder must be the user's own: a folder or a link someone else put there is not used.
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    m_error = "The folder " + folder + " is not a folder of this user's";
    return false;
  }
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    m_error = "Cannot make the folder " + folder + " private: " + std::strerror(errno);
    return false;
  }

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    m_error = std::string("Cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  // A socket left by a desktop program that ended without removing it: the lock of the program
  // folder, which this process holds, says that nobody serves it any more.
  if (lstat(m_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(m_path.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
  const mode_t oldMask = umask(077);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  umask(oldMask);
  if (bound != 0 || chmod(m_path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    m_error = "Cannot listen on " + m_path + ": " + std::strerror(bound != 0 ? bindError : errno);
    close(fd);
    return false;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    m_error = std::string("Cannot make an event: ") + std::strerror(errno);
    close(fd);
    unlink(m_path.c_str());
    return false;
  }
  m_shared->listenFd = fd;
  m_shared->wakeFd = wake;
  m_shared->stopping = false;
  m_thread = std::thread([this] { Serve(); });
  return true;
}

void CHandoffServer::Stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->stopping = true;
  }
  m_shared->Wake();
  m_thread.join();
  unlink(m_path.c_str());
  close(m_shared->listenFd);
  m_shared->listenFd = -1;
  // Only the owner's thread sends now, and finds no connection: the event is not written again.
  close(m_shared->wakeFd);
  m_shared->wakeFd = -1;
  // Tasks that still wait in the notices find no connection and send nothing.
  m_shared->followed.clear();
  m_shared->waiting.clear();
}

void CHandoffServer::OnNotice(const JobNotice& notice) { m_shared->Notice(notice); }

void CHandoffServer::Serve() {
  Shared& s = *m_shared;
  uint64_t nextId = 1;
  std::weak_ptr<Shared> weak = m_shared;

  auto drop = [&](const std::shared_ptr<Connection>& c) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.connections.erase(c->id);
    CloseConnection(c->fd);
  };
  auto refuse = [&](const std::shared_ptr<Connection>& c, const std::string& text) {
    s.Send(c->id, ErrorLine(text), true);
    c->in.clear();
  };
  // One line of a client; false when the connection is to be closed at once.
  auto line = [&](const std::shared_ptr<Connection>& c, const std::string& text) {
    switch (c->stage) {
      case Connection::Stage::Greeting:
        if (text != HANDOFF_GREETING) return refuse(c, "unsupported protocol version"), true;
        c->stage = Connection::Stage::Request;
        return true;
      case Connection::Stage::Request: {
        bool verbose = false;
        std::vector<uint32_t> ids;
        if (!ParseRun(text, verbose, ids)) return refuse(c, "malformed request"), true;
        c->stage = Connection::Stage::Following;
        const uint64_t id = c->id;
        s.core.Notices().PostTask([weak, id, verbose, ids] {
          if (auto shared = weak.lock()) shared->Run(id, verbose, ids);
        });
        return true;
      }
      case Connection::Stage::Following:
        if (text != "STOP") return refuse(c, "malformed request"), true;
        if (!c->stopAsked) {
          c->stopAsked = true;
          const uint64_t id = c->id;
          s.core.Notices().PostTask([weak, id] {
            if (auto shared = weak.lock()) shared->StopJobs(id);
          });
        }
        return true;
    }
    return false;
  };
  // Reads what the client sent (a bounded amount per round, so that a client that keeps sending
  // cannot hold the thread); false when it has gone.
  auto read = [&](const std::shared_ptr<Connection>& c) {
    char buffer[4096];
    for (int round = 0; round < 16; ++round) {
      const ssize_t n = recv(c->fd, buffer, sizeof buffer, 0);
      if (n == 0) return false;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      bool closing;
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        closing = c->closeWhenSent;
      }
      if (closing) continue;  // what comes after the last answer is not looked at
      c->in.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end; (end = c->in.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end - start + 1 > HANDOFF_MAX_LINE) {
          refuse(c, "request too long");
          return true;
        }
        if (!line(c, c->in.substr(start, end - start))) return false;
        {
          std::lock_guard<std::mutex> lock(s.mutex);
          if (c->closeWhenSent) {
            c->in.clear();
            start = 0;
            break;
          }
        }
      }
      c->in.erase(0, start);
      if (c->in.size() >= HANDOFF_MAX_LINE) {
        refuse(c, "request too long");
        return true;
      }
    }
    return true;
  };
  // Writes what waits; false when the client has gone, or was told everything and is to be closed.
  auto write = [&](const std::shared_ptr<Connection>& c) {
    std::lock_guard<std::mutex> lock(s.mutex);
    while (!c->out.empty()) {
      const ssize_t n = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      c->out.erase(0, static_cast<size_t>(n));
    }
    return !c->closeWhenSent;
  };
  auto accept = [&] {
    for (;;) {
      const int fd = accept4(s.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      ucred peer{};
      socklen_t size = sizeof peer;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
        SendNow(fd, ErrorLine("refused: the client runs as another user"));
        CloseConnection(fd);
        continue;
      }
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.connections.size() >= HANDOFF_MAX_CONNECTIONS) {
        SendNow(fd, ErrorLine("too many connections"));
        CloseConnection(fd);
        continue;
      }
      auto c = std::make_shared<Connection>();
      c->id = nextId++;
      c->fd = fd;
      c->deadline = SteadyClock::now() + kRequestTime;
      c->out = std::string(HANDOFF_GREETING) + "\n";
      s.connections[c->id] = c;
    }
  };

  for (;;) {
    std::vector<std::shared_ptr<Connection>> list;
    std::vector<pollfd> fds = {{s.listenFd, POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
    SteadyClock::time_point nearest = SteadyClock::time_point::max();
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.stopping) break;
      for (const auto& [id, c] : s.connections) {
        list.push_back(c);
        fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
        if (c->stage != Connection::Stage::Following) nearest = std::min(nearest, c->deadline);
      }
    }
    int timeout = -1;
    if (nearest != SteadyClock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - SteadyClock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      (void)!::read(s.wakeFd, &count, sizeof count);
    }
    const SteadyClock::time_point now = SteadyClock::now();
    for (size_t i = 0; i < list.size(); ++i) {
      const std::shared_ptr<Connection>& c = list[i];
      const short events = fds[i + 2].revents;
      bool keep = true;
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (c->overflow) keep = false;
      }
      if (keep && (events & POLLIN)) keep = read(c);
      if (keep && (events & (POLLERR | POLLNVAL))) keep = false;
      if (keep && (events & POLLHUP) && !(events & POLLIN)) keep = false;
      if (keep) keep = write(c);
      if (keep && c->stage != Connection::Stage::Following && now >= c->deadline) keep = false;
      if (!keep) drop(c);
    }
    if (fds[0].revents & POLLIN) accept();
  }

  // What the last notices said (the ends of the runs that the shut-down stopped) goes out as far
  // as the clients take it without waiting.
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& [id, c] : s.connections) {
    if (!c->out.empty()) SendNow(c->fd, c->out);
    CloseConnection(c->fd);
  }
  s.connections.clear();
}
