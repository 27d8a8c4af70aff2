/*
 * Wraps Unix-domain stream sockets for the local administration channel. LocalListen binds and
 * listens on a socket file, LocalAccept accepts one client and reads its user id from the kernel's
 * peer credentials, and LocalConnect is the client side. Address builds the socket address for
 * both ends. Every socket is created close-on-exec, and each failing step closes what it opened
 * before returning the error.
 */
#include "platform/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

bool Address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // A path of sun_path's size or more is refused so that at least one zero byte from the memset
  // stays after it as terminator; an empty path is refused too.
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

OsError LocalListen(const std::string& path, SocketHandle* out) {
  *out = kInvalidSocket;
  sockaddr_un addr;
  if (!Address(path, &addr)) return ENAMETOOLONG;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  ::unlink(path.c_str());
  OsError e = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(s, 16) != 0) {
    e = errno;
    ::close(s);
    ::unlink(path.c_str());
    return e;
  }
  *out = s;
  return 0;
}

SocketHandle LocalAccept(SocketHandle listener, int timeout_ms, uint32_t* peer_uid,
                         OsError* error) {
  *error = 0;
  Readiness r = SocketWaitReadable(listener, timeout_ms);
  if (r == Readiness::kTimeout) return kInvalidSocket;
  if (r == Readiness::kError) {
    *error = LastSocketOsError();
    return kInvalidSocket;
  }
  int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) {
    *error = errno == EAGAIN || errno == EINTR || errno == ECONNABORTED ? 0 : errno;
    return kInvalidSocket;
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    *error = errno;
    ::close(c);
    return kInvalidSocket;
  }
  *peer_uid = cred.uid;
  return c;
}

OsError LocalConnect(const std::string& path, SocketHandle* out) {
  *out = kInvalidSocket;
  sockaddr_un addr;
  if (!Address(path, &addr)) return ENAMETOOLONG;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return errno;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    OsError e = errno;
    ::close(s);
    return e;
  }
  *out = s;
  return 0;
}

uint32_t CurrentUserId() { return static_cast<uint32_t>(::geteuid()); }

}  // namespace platform
