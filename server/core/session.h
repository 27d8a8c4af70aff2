// One thread per client connection: count it, open its store context, then
// receive, route and answer requests until the client ends the session, the
// server stops, the idle limit passes or anything fails.
#ifndef SERVER_CORE_SESSION_H_
#define SERVER_CORE_SESSION_H_

#include "platform/socket.h"
#include "server/core/service_hooks.h"
#include "server/core/status.h"

// Starts a session thread that owns sock from now on. When the thread cannot
// be started the socket is closed and *status is 0x8114. Always returns 0.
int StartSessionThread(platform::SocketHandle sock, const ServiceHooks& hooks, Status* status);

#endif  // SERVER_CORE_SESSION_H_
