// One thread per client connection: count it, open its store context, then
// receive, route and answer requests until the client ends the session, the
// server stops, the idle limit passes or anything fails.
#ifndef SERVER_CORE_SESSION_H_
#define SERVER_CORE_SESSION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "server/core/service_hooks.h"
#include "server/core/status.h"

// Starts a session thread that owns sock from now on. When the thread cannot
// be started the socket is closed and *status is 0x8114. Always returns 0.
int StartSessionThread(platform::SocketHandle sock, const ServiceHooks& hooks, Status* status);

// A live session as the operator sees it.
struct SessionInfo {
  std::string peer;         // dotted IPv4 address ("" when unknown)
  int64_t connected_since;  // seconds since 1970
  uint64_t requests;        // requests received so far
  int64_t idle_ms;          // since its last request (or since it connected)
};
// The sessions running now, oldest first. Safe from any thread; takes only
// the sessions' own list lock (a leaf).
std::vector<SessionInfo> ListSessions();
// Requests received by all sessions since the program started.
uint64_t RequestsServed();

#endif  // SERVER_CORE_SESSION_H_
