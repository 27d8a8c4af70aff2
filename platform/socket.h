// IPv4 TCP sockets. Every failure is reported as the WinSock error code that
// corresponds to its errno (WSAEWOULDBLOCK 10035, WSAEADDRINUSE 10048, ...),
// kept per thread and read with LastSocketError(), so that error lines name
// the errors the way the system always has.
#ifndef PLATFORM_SOCKET_H_
#define PLATFORM_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

constexpr int kWsaEAccess = 10013;
constexpr int kWsaEMFile = 10024;
constexpr int kWsaEWouldBlock = 10035;
constexpr int kWsaEAddrInUse = 10048;
constexpr int kWsaEAddrNotAvail = 10049;
constexpr int kWsaENetDown = 10050;
constexpr int kWsaEConnAborted = 10053;
constexpr int kWsaEConnReset = 10054;
constexpr int kWsaENoBufs = 10055;

// The WinSock code for an errno value (WSA_ELSE-worthy values map to 10000 +
// a number outside the known table).
int WsaErrorFromErrno(int err);
// The WinSock code of the calling thread's last failed socket call.
int LastSocketError();
// The errno behind it, for messages in the system's own words (0 when the
// last error was set by SetLastSocketError).
int LastSocketOsError();
void SetLastSocketError(int wsa_code);

SocketHandle SocketCreateTcp();
// Binds to any local address on port (address reuse on, so that a restarted
// server can bind while old connections linger; a live listener still
// makes the bind fail).
bool SocketBindAny(SocketHandle s, uint16_t port);
// Binds to one local IPv4 address (dotted, "1.2.3.4") on port, the rest as
// SocketBindAny; "" binds to any address. Text that is not a dotted IPv4
// address fails with WSAEINVAL (10022).
bool SocketBind(SocketHandle s, const std::string& address, uint16_t port);
// True when text is a dotted IPv4 address ("127.0.0.2").
bool IsIpv4Address(const std::string& text);
// The dotted IPv4 address of the peer of a connected socket ("" when it
// cannot be told).
std::string SocketPeerAddress(SocketHandle s);
bool SocketSetNonBlocking(SocketHandle s, bool on);
bool SocketListen(SocketHandle s, int backlog);
// Accepts one pending connection; *peer gets the dotted IPv4 address (empty
// when it cannot be shown). Fails with 10035 when none is pending, and also
// when the pending connection failed on its own (reset, unreachable).
SocketHandle SocketAccept(SocketHandle s, std::string* peer);
// Returns the byte count, or -1 with the last error set. Never raises SIGPIPE.
long SocketRecv(SocketHandle s, char* buf, size_t n);
long SocketSend(SocketHandle s, const char* buf, size_t n);
bool SocketClose(SocketHandle s);
// Ends the sending side: the peer reads the end of the stream, and this side
// can still receive.
bool SocketShutdownWrite(SocketHandle s);

// Owns a socket for a scope and closes it at the end unless released.
class ScopedSocket {
 public:
  explicit ScopedSocket(SocketHandle s = kInvalidSocket) : s_(s) {}
  ~ScopedSocket() { Reset(); }
  ScopedSocket(const ScopedSocket&) = delete;
  ScopedSocket& operator=(const ScopedSocket&) = delete;
  SocketHandle get() const { return s_; }
  SocketHandle Release() {
    SocketHandle s = s_;
    s_ = kInvalidSocket;
    return s;
  }
  // Closes the socket held (if any) and takes s; false when the close failed.
  bool Reset(SocketHandle s = kInvalidSocket) {
    bool ok = s_ == kInvalidSocket || SocketClose(s_);
    s_ = s;
    return ok;
  }

 private:
  SocketHandle s_;
};
// Local port of a bound socket (0 on failure).
uint16_t SocketLocalPort(SocketHandle s);

enum class Readiness { kReady, kTimeout, kError };
// Waits at most timeout_ms until s can be read (or has closed or failed).
Readiness SocketWaitReadable(SocketHandle s, int timeout_ms);
class WakeEvent;
// As above, and returns kTimeout at once while wake is set.
Readiness SocketWaitReadable(SocketHandle s, int timeout_ms, const WakeEvent& wake);
Readiness SocketWaitWritable(SocketHandle s, int timeout_ms);

// A blocking connection to 127.0.0.1:port, for clients and tests.
SocketHandle SocketConnectLoopback(uint16_t port);
// A blocking connection to the dotted IPv4 address and port, for tests.
SocketHandle SocketConnectAddress(const std::string& address, uint16_t port);
// A blocking connection to host (an IPv4 address or a name that resolves to
// one) and port, with Nagle's delay off, for client tools. A name that does
// not resolve fails with WSAHOST_NOT_FOUND (11001).
SocketHandle SocketConnect(const std::string& host, uint16_t port);
// Makes blocking sends and receives on s give up after timeout_ms without
// progress (0: wait for ever); a call that gives up fails with
// WSAEWOULDBLOCK.
bool SocketSetTimeouts(SocketHandle s, int timeout_ms);

}  // namespace platform

#endif  // PLATFORM_SOCKET_H_
