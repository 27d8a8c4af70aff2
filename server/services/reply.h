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
#include "server/core/service_hooks.h"
#include "server/core/status.h"


// Size of the reply head: reply id, result 0, status 0, two zero bytes.
constexpr uint32_t kReplyHeadSize = 12;

// Reads a received request within its body. Every field is checked against
// the body before it is read; the first field that does not fit marks the
// reader failed with the family's "request too short" status, and from then
// on reads give 0, empty texts and null. A handler reads what it needs, then
// checks ok() once before it touches the store.
class RequestReader {
 public:
  RequestReader(const uint8_t* frame, Status too_short)
      : body_(FrameBody(frame)), size_(FrameBodyLength(frame)), too_short_(too_short) {}

  uint32_t size() const { return size_; }
  bool ok() const { return ok_; }
  // The family's too-short status after a failed read, else 0.
  Status status() const { return ok_ ? 0 : too_short_; }
  // Marks the request refused (a field that fits but says something that
  // cannot be, such as a negative count).
  bool Fail() {
    ok_ = false;
    return false;
  }
  bool Has(uint64_t offset, uint64_t width) const {
    return offset <= size_ && width <= size_ - offset;
  }

  int32_t I32(uint32_t offset) {
    return Need(offset, 4) ? static_cast<int32_t>(LoadLE32(body_ + offset)) : 0;
  }
  int16_t I16(uint32_t offset) {
    return Need(offset, 2) ? static_cast<int16_t>(LoadLE16(body_ + offset)) : 0;
  }
  uint8_t U8(uint32_t offset) { return Need(offset, 1) ? body_[offset] : 0; }

  // A zero-terminated text field of width bytes into out (width + 1 bytes);
  // a field without a terminator is cut at its width. out is "" on failure.
  bool Text(uint32_t offset, uint32_t width, char* out) {
    out[0] = '\0';
    if (!Need(offset, width)) return false;
    const uint8_t* p = body_ + offset;
    const void* nul = std::memchr(p, 0, width);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : width;
    std::memcpy(out, p, n);
    out[n] = '\0';
    return true;
  }
  // As Text, but the terminator must lie inside the field: a name that runs
  // over its field is refused, never cut into another name.
  bool Name(uint32_t offset, uint32_t width, char* out) {
    out[0] = '\0';
    if (!Need(offset, width)) return false;
    if (std::memchr(body_ + offset, 0, width) == nullptr) return Fail();
    return Text(offset, width, out);
  }
  // The n bytes at offset, or null when they do not lie inside the body.
  const uint8_t* Bytes(uint32_t offset, uint64_t n) {
    return Need(offset, n) ? body_ + offset : nullptr;
  }
  // A record count at count_offset whose count records of record_size bytes
  // start at first_offset: refused when negative or when they do not fit.
  bool Records(uint32_t count_offset, uint32_t first_offset, uint32_t record_size,
               int32_t* count) {
    *count = I32(count_offset);
    if (!ok_) return false;
    if (*count < 0 || !Has(first_offset, static_cast<uint64_t>(*count) * record_size)) {
      *count = 0;
      return Fail();
    }
    return true;
  }

 private:
  bool Need(uint64_t offset, uint64_t width) {
    if (ok_ && Has(offset, width)) return true;
    ok_ = false;
    return false;
  }

  const uint8_t* body_;
  uint32_t size_;
  Status too_short_;
  bool ok_ = true;
};

// A reply buffer whose body begins with the 12-byte reply head; *data points
// at body offset 12 where data_length zero bytes follow. Null on failure.
Frame NewReply(int32_t reply_id, uint32_t data_length, uint8_t** data);
// A second or later buffer: the 4-byte reply id, then data_length bytes.
Frame NewContinuation(int32_t reply_id, uint32_t data_length, uint8_t** data);

#endif  // SERVER_SERVICES_REPLY_H_
