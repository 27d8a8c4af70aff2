// One connection to the server: frames out, frames in, with a time limit on
// every wait. Blocking, one thread at a time; the server answers the
// requests of one connection in order.
#ifndef CLIENT_CONNECTION_H_
#define CLIENT_CONNECTION_H_

#include <cstdint>
#include <string>

#include "client/wire.h"
#include "platform/socket.h"

namespace qlclient {

// The port a client uses when none is given: SRVPORT of the current user's
// registry (Common key), 4000 when it is absent, 0 or out of range.
uint16_t RegistryPort();

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to host:port (an IPv4 address or a name); false with error()
  // saying why. Any earlier connection is closed first.
  bool Open(const std::string& host, uint16_t port);
  bool OpenLoopback(uint16_t port);
  // Connects again to where the last Open went (the server ends a session
  // after every error reply).
  bool Reopen();
  bool connected() const { return s_ != platform::kInvalidSocket; }

  bool SendRaw(const std::string& bytes);
  // Sends one frame with this body (the header is built here).
  bool Send(const std::string& body);
  // Receives one frame; false when the connection closes, when timeout_ms
  // pass without data, or when the header claims an impossible length.
  bool Recv(Frame* out, int timeout_ms = 5000);
  // Reads exactly n bytes; false on close or timeout.
  bool RecvBytes(size_t n, std::string* out, int timeout_ms = 5000);
  // True when the server closes the connection without sending anything
  // more within timeout_ms.
  bool ClosedWithoutData(int timeout_ms = 5000);
  void ShutdownWrite();
  void Close();

  // Why the last failing call failed, in English.
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& why);

  platform::SocketHandle s_ = platform::kInvalidSocket;
  std::string error_;
  std::string host_;  // empty: loopback
  uint16_t port_ = 0;
};

// The English name of a socket error (WinSock numbering).
std::string SocketErrorText(int wsa_code);

}  // namespace qlclient

#endif  // CLIENT_CONNECTION_H_
