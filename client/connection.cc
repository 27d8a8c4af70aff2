/*
 * Client side of the framed TCP protocol. Connection connects to a host or a loopback port and
 * keeps both, so Reopen can repeat the same kind of connect. Send wraps a body with FrameBytes;
 * Recv reads a header of kFrameHeaderSize bytes, takes the body length from its second word and
 * then reads that many bytes. Every failure stores a message through Fail and returns false.
 * RegistryPort picks the port from the registry, and SocketErrorText turns Winsock codes into
 * short text.
 */
#include "client/connection.h"

#include "platform/registry.h"
#include "platform/registry_keys.h"

namespace qlclient {

namespace {
// No reply of the server comes near this; a header that claims more means
// the stream is out of step.
constexpr uint32_t kMaxReplyBody = 256u << 20;
}  // namespace

// Any read failure, a type other than DWORD or a size other than 4 falls back to port 4000.
uint16_t RegistryPort() {
  platform::RegValue v;
  if (platform::ReadRegValue(platform::RegRoot::kCurrentUser, platform::kRegCommonKey, "SRVPORT",
                             &v) != platform::RegResult::kOk ||
      v.type != platform::kRegDword || v.data.size() != 4) {
    return 4000;
  }
  uint32_t port = 0;
  // Builds the value from data[3] down to data[0], so the bytes are little-endian: A0 0F 00 00
  // gives 0x0FA0 = 4000.
  for (int i = 3; i >= 0; --i) port = port << 8 | static_cast<uint8_t>(v.data[i]);
  // 0 or anything above 65535 also gives 4000.
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : 4000;
}

// Both 10060 and 10035 read as "timed out"; codes not listed come out as "socket error N".
std::string SocketErrorText(int wsa_code) {
  switch (wsa_code) {
    case 10061:
      return "connection refused";
    case 10060:
      return "timed out";
    case 10065:
      return "host unreachable";
    case 10051:
      return "network unreachable";
    case 10054:
      return "connection reset";
    case 10035:
      return "timed out";
    case 11001:
      return "host not found";
    default:
      return "socket error " + std::to_string(wsa_code);
  }
}

Connection::~Connection() { Close(); }

// Returns false so callers can write return Fail(...).
bool Connection::Fail(const std::string& why) {
  error_ = why;
  return false;
}

bool Connection::Open(const std::string& host, uint16_t port) {
  // Any open socket is closed before host_ and port_ are replaced.
  Close();
  host_ = host;
  port_ = port;
  s_ = platform::SocketConnect(host, port);
  if (!connected())
    return Fail("cannot connect to " + host + ":" + std::to_string(port) + " (" +
                SocketErrorText(platform::LastSocketError()) + ")");
  return true;
}

bool Connection::OpenLoopback(uint16_t port) {
  Close();
  // An empty host_ is what makes Reopen choose the loopback path.
  host_.clear();
  port_ = port;
  s_ = platform::SocketConnectLoopback(port);
  if (!connected())
    return Fail("cannot connect to port " + std::to_string(port) + " (" +
                SocketErrorText(platform::LastSocketError()) + ")");
  return true;
}

bool Connection::Reopen() {
  // A zero port_ is taken as never connected.
  if (port_ == 0) return Fail("never connected");
  return host_.empty() ? OpenLoopback(port_) : Open(host_, port_);
}

void Connection::Close() {
  if (connected()) platform::SocketClose(s_);
  // Reset even when not connected, so connected() is false afterwards.
  s_ = platform::kInvalidSocket;
}

void Connection::ShutdownWrite() {
  if (connected()) platform::SocketShutdownWrite(s_);
}

bool Connection::SendRaw(const std::string& bytes) {
  if (!connected()) return Fail("not connected");
  size_t off = 0;
  while (off < bytes.size()) {
    long n = platform::SocketSend(s_, bytes.data() + off, bytes.size() - off);
    if (n <= 0)
      return Fail("the connection was lost while sending (" +
                  SocketErrorText(platform::LastSocketError()) + ")");
    off += static_cast<size_t>(n);
  }
  return true;
}

bool Connection::Send(const std::string& body) { return SendRaw(FrameBytes(body)); }

// timeout_ms bounds each wait, not the whole read. Each receive asks for at most the bytes still
// missing, so bytes of a following frame stay in the socket. On failure out keeps what had
// arrived.
bool Connection::RecvBytes(size_t n, std::string* out, int timeout_ms) {
  out->clear();
  if (!connected()) return Fail("not connected");
  char buf[65536];
  while (out->size() < n) {
    platform::Readiness ready = platform::SocketWaitReadable(s_, timeout_ms);
    if (ready == platform::Readiness::kTimeout)
      return Fail("no answer within " + std::to_string(timeout_ms) + " ms");
    if (ready == platform::Readiness::kError)
      return Fail(SocketErrorText(platform::LastSocketError()));
    size_t want = n - out->size();
    long r = platform::SocketRecv(s_, buf, want < sizeof buf ? want : sizeof buf);
    if (r == 0) return Fail("the server closed the connection");
    if (r < 0) return Fail(SocketErrorText(platform::LastSocketError()));
    out->append(buf, static_cast<size_t>(r));
  }
  return true;
}

bool Connection::Recv(Frame* out, int timeout_ms) {
  std::string head;
  if (!RecvBytes(kFrameHeaderSize, &head, timeout_ms)) return false;
  Frame h;
  // The header is put in a Frame only to reuse I32: word 0 is reserved and word 4 the body length.
  h.body = head;
  out->reserved = static_cast<uint32_t>(h.I32(0));
  uint32_t length = static_cast<uint32_t>(h.I32(4));
  // Oversized lengths are refused before any body bytes are read.
  if (length > kMaxReplyBody)
    return Fail("a reply frame claims " + std::to_string(length) + " bytes");
  return RecvBytes(length, &out->body, timeout_ms);
}

// True when not connected, or when the socket reads as closed or reset. A timeout gives false. If
// a data byte arrives, it is taken from the stream and the result is false.
bool Connection::ClosedWithoutData(int timeout_ms) {
  if (!connected()) return true;
  if (platform::SocketWaitReadable(s_, timeout_ms) != platform::Readiness::kReady) return false;
  char c;
  long r = platform::SocketRecv(s_, &c, 1);
  return r == 0 || (r < 0 && platform::LastSocketError() == platform::kWsaEConnReset);
}

}  // namespace qlclient
