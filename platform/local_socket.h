// Unix-domain stream sockets: the server's local administration channel,
// reachable only through the file system and so only by whoever may open
// the folder that holds it. The handles are those of platform/socket.h:
// SocketRecv, SocketSend, SocketWaitReadable and SocketClose serve them.
#ifndef PLATFORM_LOCAL_SOCKET_H_
#define PLATFORM_LOCAL_SOCKET_H_

#include <cstdint>
#include <string>

#include "platform/env.h"
#include "platform/socket.h"

namespace platform {

// Listens on a socket file at path, made readable and writable by its owner
// only (0600) whatever the umask. A file already at path is removed first:
// the caller makes sure that nobody else serves it (the server's
// single-instance lock). ENAMETOOLONG when path does not fit a socket
// address.
OsError LocalListen(const std::string& path, SocketHandle* out);
// Waits at most timeout_ms for a connection and accepts it; *peer_uid is
// the user id of the connecting process. kInvalidSocket on time-out or
// failure (*error 0 on time-out).
SocketHandle LocalAccept(SocketHandle listener, int timeout_ms, uint32_t* peer_uid,
                         OsError* error);
// Connects to the socket file at path.
OsError LocalConnect(const std::string& path, SocketHandle* out);
// The user id this process runs as (effective).
uint32_t CurrentUserId();

}  // namespace platform

#endif  // PLATFORM_LOCAL_SOCKET_H_
