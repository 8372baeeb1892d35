// Peers for the mail tests, all on 127.0.0.1 and a free port: a scripted peer that answers
// each line with the next reply of its script, and a real SMTP server (aiosmtpd) run as a child.
#pragma once

#include "support/test_tree.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace smtptest {

// Listens on a free loopback port and returns the socket; `port` receives the port.
inline int ListenOnFreePort(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A port on which nothing listens (it was free a moment ago).
inline int ClosedPort() {
  int port = 0;
  ::close(ListenOnFreePort(port));
  return port;
}

// Accepts one connection and plays a script: the first reply is the greeting; after that every
// line the client sends is recorded and answered with the next reply. A reply is sent as it is
// plus CR LF (so "250-a\r\n250 b" is a two-line reply); an empty reply sends nothing, which
// leaves the client waiting. A reply that begins with "<raw>" is sent without the CR LF; one that
// ends with "<close>" hangs up after sending what comes before it ("<close>" alone hangs up at
// once). After a reply that begins with "354" the next record is the whole
// message up to and including "\r\n.\r\n". Once the script is used up, lines are recorded and
// not answered. The conversation ends when the client closes, or after 20 seconds.
// Constructed with EachConnection, the peer accepts one connection after another and plays the
// next script on each; Received() then holds what was sent over all of them, in order.
struct EachConnection {};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> script) : ScriptedPeer(EachConnection{}, {std::move(script)}) {}
  ScriptedPeer(EachConnection, std::vector<std::vector<std::string>> scripts) : m_scripts(std::move(scripts)) {
    m_listener = ListenOnFreePort(m_port);
    m_thread = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() { Finish(); }

  int Port() const { return m_port; }
  // Waits for the conversation to end and returns what the client sent.
  const std::vector<std::string>& Received() {
    Finish();
    return m_received;
  }

 private:
  void Finish() {
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) ::close(m_listener);
    m_listener = -1;
  }

  bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
    return left.count() > 0 && poll(&p, 1, static_cast<int>(left.count())) > 0;
  }

  // Reads up to and including `terminator`; false when the client went away.
  bool ReadUntil(int fd, const std::string& terminator, std::string& item) {
    for (;;) {
      size_t at = m_buffer.find(terminator);
      if (at != std::string::npos) {
        item = m_buffer.substr(0, at + terminator.size());
        m_buffer.erase(0, at + terminator.size());
        return true;
      }
      if (!WaitReadable(fd)) return false;
      char chunk[4096];
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends `reply` by the rules above; false when the peer hangs up after it.
  bool Reply(int fd, std::string reply) {
    const std::string close = "<close>";
    const bool hangUp = reply.size() >= close.size() && reply.compare(reply.size() - close.size(), close.size(), close) == 0;
    if (hangUp) reply.resize(reply.size() - close.size());
    const std::string raw = "<raw>";
    std::string text;
    if (reply.rfind(raw, 0) == 0) text = reply.substr(raw.size());
    else if (!reply.empty()) text = reply + "\r\n";
    if (!text.empty()) (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return !hangUp;
  }

  void Run() {
    m_end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const std::vector<std::string>& script : m_scripts) {
      if (!WaitReadable(m_listener)) return;
      int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      m_buffer.clear();
      Converse(fd, script);
      ::close(fd);
    }
  }

  void Converse(int fd, const std::vector<std::string>& script) {
    size_t next = 0;
    if (next < script.size() && !Reply(fd, script[next++])) return;
    bool data = false;
    for (;;) {
      std::string item;
      if (!ReadUntil(fd, data ? "\r\n.\r\n" : "\r\n", item)) break;
      if (!data) item.resize(item.size() - 2);
      m_received.push_back(item);
      data = false;
      if (next < script.size()) {
        data = script[next].rfind("354", 0) == 0;
        if (!Reply(fd, script[next++])) break;
      }
    }
  }

  std::vector<std::vector<std::string>> m_scripts;
  std::vector<std::string> m_received;
  std::string m_buffer;
  int m_listener = -1;
  int m_port = 0;
  std::chrono::steady_clock::time_point m_end;
  std::thread m_thread;
};

// A throwaway certificate authority and server certificates, made with the openssl tool:
// "server" for 127.0.0.1 and localhost, "wrong_name" for another host name, both from "ca";
// "untrusted" for 127.0.0.1 from a second authority that nobody trusts.
class TestCertificates {
 public:
  TestCertificates() {
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Ostrana Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout ca.key -out ca.pem");
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Other CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout other.key -out other.pem");
    Issue("server", "ca", "subjectAltName=IP:127.0.0.1,DNS:localhost");
    Issue("wrong_name", "ca", "subjectAltName=DNS:wrong.example");
    Issue("untrusted", "other", "subjectAltName=IP:127.0.0.1,DNS:localhost");
  }
  std::string Path(const std::string& name) const { return m_dir / name; }

 private:
  void Run(const std::string& command) {
    std::string output;
    int status = testsupport::RunCommand("cd " + testsupport::ShellQuote(m_dir.path()) + " && " + command, &output);
    if (status != 0) throw std::runtime_error("openssl failed: " + output);
  }
  void Issue(const std::string& name, const std::string& ca, const std::string& extension) {
    testsupport::WriteFile(m_dir / (name + ".ext"), extension + "\n");
    Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name + "' -keyout " +
        name + ".key -out " + name + ".csr");
    Run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -days 2 -out " +
        name + ".pem -extfile " + name + ".ext");
  }
  testsupport::TempDir m_dir;
};

// The aiosmtpd server of smtp_test_server.py as a child process, stopped when the object dies.
class PythonSmtpServer {
 public:
  explicit PythonSmtpServer(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(OSTRANA_SOURCE_DIR) + "/tests/platform/mail/smtp_test_server.py",
                                      "--out", m_out.path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    int spawned = posix_spawn(&m_pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
      ::close(pipeFds[0]);
      throw std::runtime_error("cannot start the test SMTP server");
    }
    m_port = ReadPort(pipeFds[0]);
    ::close(pipeFds[0]);
    if (m_port == 0) throw std::runtime_error("the test SMTP server did not start");
  }
  ~PythonSmtpServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }
  int Port() const { return m_port; }
  // What the server wrote about the `index`th message it accepted (file name to content).
  testsupport::Tree Message(int index) const {
    std::string folder = m_out / std::to_string(index);
    return testsupport::Exists(folder) ? testsupport::ReadTree(folder) : testsupport::Tree{};
  }

 private:
  static int ReadPort(int fd) {
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      char chunk[256];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return 0;
      text.append(chunk, static_cast<size_t>(n));
    }
    return text.rfind("PORT ", 0) == 0 ? std::stoi(text.substr(5)) : 0;
  }

  testsupport::TempDir m_out;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace smtptest
