// Requests as handlers read them and replies as they build them.
//
// Every offset here counts from the start of the body. A field is read only
// after checking that the body holds it: a request whose fields do not fit
// its body is refused, never read past.
#ifndef SERVER_SERVICES_REPLY_H_
#define SERVER_SERVICES_REPLY_H_

#include <cstdint>
#include <cstring>
#include <vector>

#include "server/core/memory.h"
#include "server/core/status.h"

// The session's reply array holds this many frames.
constexpr int kMaxReplies = 2048;
using ReplyList = std::vector<Frame>;

// Size of the reply head: reply id, result 0, status 0, two zero bytes.
constexpr uint32_t kReplyHeadSize = 12;

class Request {
 public:
  explicit Request(const uint8_t* frame)
      : body_(FrameBody(frame)), size_(FrameBodyLength(frame)) {}
  uint32_t size() const { return size_; }
  int32_t telid() const { return size_ >= 4 ? static_cast<int32_t>(LoadLE32(body_)) : 0; }
  bool Has(uint32_t offset, uint32_t width) const {
    return offset <= size_ && width <= size_ - offset;
  }
  // REQUIRES: Has(offset, 4) / Has(offset, 2).
  int32_t I32(uint32_t offset) const { return static_cast<int32_t>(LoadLE32(body_ + offset)); }
  int16_t I16(uint32_t offset) const { return static_cast<int16_t>(LoadLE16(body_ + offset)); }
  // Copies a zero-terminated text field of the given width into out (width + 1
  // bytes); a field without a terminator is cut at its width.
  // REQUIRES: Has(offset, width).
  void Text(uint32_t offset, uint32_t width, char* out) const {
    const uint8_t* p = body_ + offset;
    const void* nul = std::memchr(p, 0, width);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : width;
    std::memcpy(out, p, n);
    out[n] = '\0';
  }
  const uint8_t* body() const { return body_; }

 private:
  const uint8_t* body_;
  uint32_t size_;
};

// A reply buffer whose body begins with the 12-byte reply head; *data points
// at body offset 12 where data_length zero bytes follow. Null on failure.
Frame NewReply(int32_t reply_id, uint32_t data_length, uint8_t** data);
// A second or later buffer: the 4-byte reply id, then data_length bytes.
Frame NewContinuation(int32_t reply_id, uint32_t data_length, uint8_t** data);

#endif  // SERVER_SERVICES_REPLY_H_
