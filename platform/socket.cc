/*
 * Wraps IPv4 TCP sockets over the POSIX calls and records every failure in two thread-local
 * values: the raw errno and its WinSock code from WsaErrorFromErrno. Each wrapper calls Fail on
 * error, which captures errno before anything else can overwrite it and yields -1.
 * Handle-returning calls pass that -1 straight back, and bool-returning calls turn it into false
 * through Fail() == 0. Callers read the codes with LastSocketError and LastSocketOsError right
 * after the failed call, on the same thread.
 */
#include "platform/socket.h"

#include "platform/thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
// Per thread, so a failure on one thread never overwrites the code that another thread is about to
// read.
thread_local int t_last_error = 0;
thread_local int t_last_errno = 0;

// Must run while errno still holds the failing call's value. The -1 it returns equals
// kInvalidSocket and is also the failure value of SocketRecv and SocketSend.
int Fail() {
  t_last_errno = errno;
  t_last_error = WsaErrorFromErrno(errno);
  return -1;
}
}  // namespace

int WsaErrorFromErrno(int err) {
  switch (err) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: case EPIPE: return 10054;
    case ENOBUFS: case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    // Unlisted errno values map to 11000 plus errno; for example, 200 gives 11200.
    default: return 10000 + 1000 + err;  // outside the WinSock table
  }
}

int LastSocketError() { return t_last_error; }
int LastSocketOsError() { return t_last_errno; }
void SetLastSocketError(int wsa_code) {
  t_last_error = wsa_code;
  // Cleared so that LastSocketOsError reports 0 for a code set by hand.
  t_last_errno = 0;
}

SocketHandle SocketCreateTcp() {
  // SOCK_CLOEXEC keeps the socket from passing to any program this process later execs.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Fail();
  return s;
}

// In SocketBind an empty address keeps INADDR_ANY.
bool SocketBindAny(SocketHandle s, uint16_t port) { return SocketBind(s, "", port); }

bool IsIpv4Address(const std::string& text) {
  in_addr a{};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool SocketBind(SocketHandle s, const std::string& address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (!address.empty() && ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    // inet_pton sets no errno when it rejects the text, so EINVAL is set here for Fail to map.
    errno = EINVAL;
    return Fail() == 0;
  }
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fail() == 0;
  return true;
}

std::string SocketPeerAddress(SocketHandle s) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  char text[INET_ADDRSTRLEN] = "";
  // Returns empty when the socket has no peer, the peer is not IPv4, or the address cannot be
  // formatted.
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      addr.sin_family != AF_INET || !::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text))
    return std::string();
  return text;
}

bool SocketSetNonBlocking(SocketHandle s, bool on) {
  int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return Fail() == 0;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(s, F_SETFL, flags) != 0) return Fail() == 0;
  return true;
}

bool SocketListen(SocketHandle s, int backlog) {
  if (::listen(s, backlog) != 0) return Fail() == 0;
  return true;
}

SocketHandle SocketAccept(SocketHandle s, std::string* peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Accepted sockets keep the listener's non-blocking mode, as they did on the
  // original platform.
  int flags = ::fcntl(s, F_GETFL, 0);
  // accept4 gives the new socket the listener's mode in one call; if the listener's flags cannot
  // be read, the new socket is blocking.
  int c = ::accept4(s, reinterpret_cast<sockaddr*>(&addr), &len,
                    SOCK_CLOEXEC | ((flags >= 0 && (flags & O_NONBLOCK)) ? SOCK_NONBLOCK : 0));
  if (c < 0) {
    // Linux reports a pending connection's own network errors through
    // accept; that connection is gone and the listener is fine.
    switch (errno) {
      case ENETDOWN: case EPROTO: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
      case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case ECONNABORTED:
        // Rewritten to EAGAIN so callers see 10035, just as when no connection is pending.
        errno = EAGAIN;
        break;
      default:
        break;
    }
    return Fail();
  }
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char text[INET_ADDRSTRLEN] = "";
  // peer may be null. When it is given, it is cleared first so that a failed inet_ntop leaves it
  // empty.
  if (peer) {
    peer->clear();
    if (addr.sin_family == AF_INET && ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text))
      *peer = text;
  }
  return c;
}

long SocketRecv(SocketHandle s, char* buf, size_t n) {
  for (;;) {
    ssize_t r = ::recv(s, buf, n, 0);
    if (r >= 0) return static_cast<long>(r);
    // Retries only on EINTR. A return of 0 from recv means the peer ended the stream and is passed
    // back as 0.
    if (errno != EINTR) return Fail();
  }
}

long SocketSend(SocketHandle s, const char* buf, size_t n) {
  for (;;) {
    // MSG_NOSIGNAL makes a send on a closed connection fail with EPIPE, which maps to 10054,
    // instead of raising SIGPIPE.
    ssize_t r = ::send(s, buf, n, MSG_NOSIGNAL);
    if (r >= 0) return static_cast<long>(r);
    if (errno != EINTR) return Fail();
  }
}

bool SocketClose(SocketHandle s) {
  if (::close(s) != 0) return Fail() == 0;
  return true;
}

bool SocketShutdownWrite(SocketHandle s) {
  if (::shutdown(s, SHUT_WR) != 0) return Fail() == 0;
  return true;
}

uint16_t SocketLocalPort(SocketHandle s) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // A failure here leaves the thread's error codes untouched and reports port 0.
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

namespace {
Readiness WaitFor(SocketHandle s, short events, int timeout_ms) {
  pollfd p{s, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    // Any returned event counts as ready, including POLLHUP or POLLERR, so the next read reports
    // the close or the error.
    if (r > 0) return Readiness::kReady;
    if (r == 0) return Readiness::kTimeout;
    if (errno != EINTR) {
      // The -1 is discarded; the codes stay in the thread-local state for the caller to read.
      Fail();
      return Readiness::kError;
    }
  }
}
}  // namespace

Readiness SocketWaitReadable(SocketHandle s, int timeout_ms) {
  return WaitFor(s, POLLIN, timeout_ms);
}

Readiness SocketWaitReadable(SocketHandle s, int timeout_ms, const WakeEvent& wake) {
  // Without a wake descriptor this is the plain wait.
  if (wake.fd() < 0) return WaitFor(s, POLLIN, timeout_ms);
  pollfd p[2] = {{s, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
  for (;;) {
    int r = ::poll(p, 2, timeout_ms);
    // The wake descriptor takes precedence: if both are readable, the call still returns kTimeout.
    if (r > 0) return (p[1].revents & POLLIN) ? Readiness::kTimeout : Readiness::kReady;
    if (r == 0) return Readiness::kTimeout;
    if (errno != EINTR) {
      Fail();
      return Readiness::kError;
    }
  }
}

Readiness SocketWaitWritable(SocketHandle s, int timeout_ms) {
  return WaitFor(s, POLLOUT, timeout_ms);
}

SocketHandle SocketConnectLoopback(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Fail();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Fail runs before close so that close cannot overwrite errno first.
    Fail();
    ::close(s);
    return kInvalidSocket;
  }
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

SocketHandle SocketConnectAddress(const std::string& address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Parsed before a socket is created, so a bad address leaves nothing to close.
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    errno = EINVAL;
    return Fail();
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Fail();
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Fail();
    ::close(s);
    return kInvalidSocket;
  }
  return s;
}

SocketHandle SocketConnect(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    // getaddrinfo failures are not errno values, so the host-not-found code is stored directly.
    t_last_error = 11001;
    return kInvalidSocket;
  }
  // Only the first result is used. The address is copied out by value before freeaddrinfo releases
  // the list.
  sockaddr_in addr = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  addr.sin_port = htons(port);
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Fail();
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Fail();
    ::close(s);
    return kInvalidSocket;
  }
  // Set after connect; like the other TCP_NODELAY calls, its result is not checked.
  int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

bool SocketSetTimeouts(SocketHandle s, int timeout_ms) {
  timeval tv{};
  // 3500 ms becomes 3 s and 500000 us; 0 leaves both fields zero, which the socket options treat
  // as no timeout.
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
    return Fail() == 0;
  return true;
}

}  // namespace platform
