// The desktop program's end of the hand-off (handoff_protocol.h): ostrana-cli run, started while
// the desktop program holds the program folder, gives it the jobs to run and follows them here.
//
// Threads. One thread of the server's own listens, accepts, reads the requests and writes the
// answers; it never touches the core. Each request reaches the core as a task on the owner's
// thread (CCore::Notices().PostTask), which queues the jobs with CCore::RunJob. The owner's notice
// handler passes every notice to OnNotice, which picks the statuses (and log texts) of the jobs that
// clients follow and hands them to the server's thread: the owner's thread never waits for a
// client. A client that reads too slowly (more than HANDOFF_MAX_WAITING bytes left unread) is
// dropped; its jobs run on.
//
// Use: after CCore::Start, make the server on the owner's thread and Start it; call OnNotice from
// the core's handler; Stop it (or destroy it) before the core goes. Stopping closes every
// connection without END.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "app/dispatch/core.h"
#include "app/dispatch/handoff_protocol.h"
#include "engine/run/job_notice.h"

// Unread answers one client may have waiting before it is dropped.
inline constexpr size_t HANDOFF_MAX_WAITING = 8 * 1024 * 1024;
// Connections served at once; one more is told so and closed.
inline constexpr size_t HANDOFF_MAX_CONNECTIONS = 32;

class CHandoffServer {
 public:
  // `core` is the owner's, loaded and started; it outlives the server.
  explicit CHandoffServer(CCore& core);
  ~CHandoffServer();  // Stop()
  CHandoffServer(const CHandoffServer&) = delete;
  CHandoffServer& operator=(const CHandoffServer&) = delete;

  // Owner's thread. Makes the socket of the program folder whose Data folder is `dataFolder` (its
  // folder too, owner-only) and starts serving. False with Error() when it cannot: the desktop
  // program runs on without it, and ostrana-cli run then says that Ostrana is already running.
  bool Start(const std::string& dataFolder = GetDataFolder());
  // Owner's thread. Ends the server's thread, closes every connection and removes the socket.
  // Later calls do nothing.
  void Stop();
  // Owner's thread: every notice the core's handler gets.
  void OnNotice(const JobNotice& notice);

  const std::string& Error() const { return m_error; }
  const std::string& SocketPath() const { return m_path; }

  struct Shared;

 private:
  void Serve();

  std::shared_ptr<Shared> m_shared;  // shared with the tasks that wait in the core's notices
  std::string m_path;
  std::string m_error;
  std::thread m_thread;
};
