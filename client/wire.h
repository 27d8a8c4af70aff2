// What travels on the wire between a client and the server: request bodies
// built field by field, reply frames read field by field, and the numbers
// every client needs (error reply, end of session, protocol level).
//
// A frame is an 8-byte header (a reserved word and the body length, both
// 32-bit little-endian) followed by the body, whose first field is the
// service number. Every integer is little-endian; text fields are fixed-width
// Shift-JIS byte arrays that end at their first zero byte.
#ifndef CLIENT_WIRE_H_
#define CLIENT_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace qlclient {

constexpr size_t kFrameHeaderSize = 8;
constexpr int32_t kErrorReplyTelid = 900000;
constexpr int32_t kSeriesEndTelid = 900001;
constexpr int32_t kEndSessionTelid = 400110;
constexpr int32_t kProtocolLevelTelid = 600110;
// Reply heads carry data from this body offset on; later buffers of a
// several-buffer reply from offset 4.
constexpr size_t kReplyHeadSize = 12;
// The server refuses request bodies above this size before reading them.
constexpr size_t kMaxRequestBody = 64u << 20;

// A request body, little-endian, built in order.
class Body {
 public:
  Body& I32(int32_t v);
  Body& I16(int16_t v);
  // The text cut or zero-padded to exactly width bytes.
  Body& Text(const std::string& s, size_t width);
  Body& Bytes(const std::string& s);
  const std::string& bytes() const { return b_; }

 private:
  std::string b_;
};

// One received frame. Reads outside the body give INT32_MIN, 0xFFFF and ""
// so that a short reply shows as nonsense rather than as a crash.
struct Frame {
  uint32_t reserved = 0;
  std::string body;

  int32_t I32(size_t off) const;
  uint16_t U16(size_t off) const;
  // The text field [off, off + width) up to its first zero byte; the part
  // that lies inside the body.
  std::string Text(size_t off, size_t width) const;
  int32_t telid() const { return I32(0); }
  bool IsError() const { return telid() == kErrorReplyTelid; }
  // The status of an error reply.
  uint16_t ErrorStatus() const { return U16(8); }
};

// The whole frame (header and body) for a request body.
std::string FrameBytes(const std::string& body);

}  // namespace qlclient

#endif  // CLIENT_WIRE_H_
