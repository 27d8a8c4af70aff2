// The operator's local administration channel: what runs, who holds which
// lock, breaking a lock a vanished client left behind, and the stop, for a
// service without a console (systemd) as for one with.
//
// A Unix-domain socket, qlrdbs-admin.sock in the registry folder (0700),
// itself 0600, opened once the service runs and removed when its stop
// begins; a connection from another user id is refused even so. Nothing
// from the network reaches it. One thread serves it, one connection at a
// time, one request per connection:
//
//   request (one line)            answer
//   [json] status                 state, start, sessions, lock handles,
//                                 requests, commits, definition files
//   [json] sessions               one line per session
//   [json] locks                  one line per lock handle
//   [json] unlock HANDLE [yes]    without yes: confirm, with the handle's
//                                 lines; with yes: rolls back its exclusive
//                                 objects, releases it, one event line
//   [json] stop [yes]             without yes and with exclusive locks held:
//                                 confirm; else the console's stop
//
// The answer's first line is "ok", "confirm" or "error"; the rest is the
// body: UTF-8 text lines for people, or after "json" one JSON document
// (an error: {"error":"..."}). The connection closes after the answer.
//
// The channel's thread is a store visitor (server/core/server_state.h) for
// each request that reads the lock table or the store, so the store stays
// while it works; it never waits for the server thread, which joins it.
#ifndef SERVER_SHELL_ADMIN_CHANNEL_H_
#define SERVER_SHELL_ADMIN_CHANNEL_H_

#include <string>

constexpr char kAdminSocketName[] = "qlrdbs-admin.sock";

// The socket file of the registry folder in use ($VANDRO_REGISTRY, ...).
std::string AdminSocketPath();

// The service's running and ending hooks (server/core/service_hooks.h): open
// the channel and its thread; close it and wait for the thread. A channel
// that cannot be opened is told as an operator note; the service runs on.
void AdminChannelOpen();
void AdminChannelClose();

// True once after a stop came through the channel (confirmed already); the
// console runs it on its own thread (ServerControl::TakePostedStop).
bool TakeAdminStopRequest();

// One request line as the channel answers it; the headless console's locks
// and unlock commands use it too.
struct AdminAnswer {
  enum Kind { kOk, kConfirm, kError };
  Kind kind = kOk;
  std::string body;  // UTF-8 lines, or one JSON document
};
AdminAnswer AdminRequest(const std::string& line);

#endif  // SERVER_SHELL_ADMIN_CHANNEL_H_
