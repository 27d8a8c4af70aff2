/*
 * Encodes request bodies and decodes reply fields as little-endian integers and fixed-width
 * zero-padded texts. A Body is built by chained calls, and FrameBytes puts a header in front of
 * its bytes: a zero reserved word, then the body length.
 */
#include "client/wire.h"

#include <climits>

namespace qlclient {

Body& Body::I32(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  // The lowest byte goes first, so 0x01020304 is pushed as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b_.push_back(static_cast<char>(u >> (8 * i)));
  return *this;
}

Body& Body::I16(int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  b_.push_back(static_cast<char>(u));
  b_.push_back(static_cast<char>(u >> 8));
  return *this;
}

// Text("AB", 4) appends "AB" and two zero bytes; Text("ABCDE", 4) appends "ABCD".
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

int32_t Frame::I32(size_t off) const {
  // Testing off first keeps body.size() - off from wrapping below zero.
  if (off > body.size() || body.size() - off < 4) return INT32_MIN;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(body[off + i]);
  return static_cast<int32_t>(v);
}

uint16_t Frame::U16(size_t off) const {
  if (off > body.size() || body.size() - off < 2) return 0xFFFF;
  return static_cast<uint16_t>(static_cast<uint8_t>(body[off]) | static_cast<uint8_t>(body[off + 1])
                                                                     << 8);
}

std::string Frame::Text(size_t off, size_t width) const {
  if (off >= body.size()) return "";
  // substr clips a field that runs past the end of the body.
  std::string field = body.substr(off, width);
  size_t end = field.find('\0');
  return end == std::string::npos ? field : field.substr(0, end);
}

std::string FrameBytes(const std::string& body) {
  Body head;
  head.I32(0).I32(static_cast<int32_t>(body.size()));
  return head.bytes() + body;
}

}  // namespace qlclient
