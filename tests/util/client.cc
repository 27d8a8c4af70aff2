#include "tests/util/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/socket.h"

namespace testutil {

Body& Body::I32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b_.push_back(static_cast<char>(u >> (8 * i)));
  return *this;
}
Body& Body::I16(int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  b_.push_back(static_cast<char>(u));
  b_.push_back(static_cast<char>(u >> 8));
  return *this;
}
Body& Body::Text(const std::string& s, size_t width) {
  std::string f = s.substr(0, width);
  f.resize(width, '\0');
  b_ += f;
  return *this;
}
Body& Body::Bytes(const std::string& s) {
  b_ += s;
  return *this;
}

int32_t ReplyFrame::I32(size_t off) const {
  if (off + 4 > body.size()) return INT32_MIN;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(body[off + i]);
  return static_cast<int32_t>(v);
}
uint16_t ReplyFrame::U16(size_t off) const {
  if (off + 2 > body.size()) return 0xFFFF;
  return static_cast<uint16_t>(static_cast<uint8_t>(body[off]) |
                               static_cast<uint8_t>(body[off + 1]) << 8);
}

Client::Client(uint16_t port) { fd_ = platform::SocketConnectLoopback(port); }
Client::~Client() { Close(); }

void Client::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Client::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

bool Client::SendRaw(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool Client::Send(const std::string& body) {
  Body h;
  h.I32(0).I32(static_cast<int32_t>(body.size()));
  return SendRaw(h.bytes() + body);
}

bool Client::RecvBytes(size_t n, std::string* out, int timeout_ms) {
  out->clear();
  while (out->size() < n) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[65536];
    size_t want = n - out->size();
    ssize_t r = ::recv(fd_, buf, want < sizeof buf ? want : sizeof buf, 0);
    if (r <= 0) return false;
    out->append(buf, static_cast<size_t>(r));
  }
  return true;
}

bool Client::Recv(ReplyFrame* out, int timeout_ms) {
  std::string head;
  if (!RecvBytes(8, &head, timeout_ms)) return false;
  ReplyFrame h;
  h.body = head;
  out->reserved = static_cast<uint32_t>(h.I32(0));
  uint32_t len = static_cast<uint32_t>(h.I32(4));
  return RecvBytes(len, &out->body, timeout_ms);
}

bool Client::ClosedWithoutData(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char c;
  ssize_t r = ::recv(fd_, &c, 1, 0);
  return r == 0 || (r < 0 && errno == ECONNRESET);
}

uint16_t FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

}  // namespace testutil
