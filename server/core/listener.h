// The server thread: starts the definition store, listens on SRVPORT, starts
// the timer thread and hands each accepted connection to a session thread.
#ifndef SERVER_CORE_LISTENER_H_
#define SERVER_CORE_LISTENER_H_

#include <string>

#include "platform/socket.h"
#include "server/core/service_hooks.h"
#include "server/core/status.h"

// Starts the server thread; false when it cannot be created.
// REQUIRES: ServerState, ListenActive and TimerActive were set to starting.
bool StartServerThread(const ServiceHooks& hooks);

// Listens on SRVPORT at address (dotted IPv4; "" every address).
int OpenListener(const std::string& address, platform::SocketHandle* sock, Status* status);
int CloseListener(platform::SocketHandle sock, Status* status);
// 0: a client was accepted into *client. 1: the server is stopping or
// stopped. -1: failure.
int AcceptClient(platform::SocketHandle listener, platform::SocketHandle* client, Status* status);

#endif  // SERVER_CORE_LISTENER_H_
