// A small blocking client for protocol tests: frames in, frames out.
#ifndef TESTS_UTIL_CLIENT_H_
#define TESTS_UTIL_CLIENT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// Little-endian body builder.
class Body {
 public:
  Body& I32(int32_t v);
  Body& I16(int16_t v);
  Body& Text(const std::string& s, size_t width);  // zero-padded field
  Body& Bytes(const std::string& s);
  const std::string& bytes() const { return b_; }

 private:
  std::string b_;
};

struct ReplyFrame {
  uint32_t reserved = 0;
  std::string body;
  int32_t I32(size_t off) const;
  uint16_t U16(size_t off) const;
};

class Client {
 public:
  explicit Client(uint16_t port);
  ~Client();
  bool connected() const { return fd_ >= 0; }
  // Sends raw bytes.
  bool SendRaw(const std::string& bytes);
  // Sends a frame with the body (header built here).
  bool Send(const std::string& body);
  // Receives one frame; false on close or after timeout_ms.
  bool Recv(ReplyFrame* out, int timeout_ms = 5000);
  // Reads exactly n bytes; false on close or timeout.
  bool RecvBytes(size_t n, std::string* out, int timeout_ms = 5000);
  // True when the server closes the connection without sending anything more
  // within timeout_ms.
  bool ClosedWithoutData(int timeout_ms = 5000);
  void ShutdownWrite();
  void Close();

 private:
  int fd_ = -1;
};

// A local port nobody listens on right now.
uint16_t FreePort();

}  // namespace testutil

#endif  // TESTS_UTIL_CLIENT_H_
