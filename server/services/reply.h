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
  bool Records(uint32_t count_offset, uint32_t first_offset, uint32_t record_size, int32_t* count) {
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

// The replies of one request as its handler builds them, for every family.
//
// One failure rule: a handler never answers partially. Whatever ends a
// request in failure (a field refused, a store call failing, a reply
// buffer that cannot be allocated), every reply built so far is freed and
// the session sends the error reply alone. The calls below that fail do so
// themselves; after any other failure the handler returns Fail().
class Replies {
 public:
  // Sets *status to 0. alloc_status is the family's status for a reply
  // buffer that cannot be allocated (0x2103 or 0x7103).
  Replies(ReplyList* list, Status* status, Status alloc_status)
      : list_(list), status_(status), alloc_status_(alloc_status) {
    *status_ = 0;
  }
  Replies(const Replies&) = delete;
  Replies& operator=(const Replies&) = delete;

  // The status word the handler passes to the store and the lock manager.
  Status* status() const { return status_; }

  // Appends a buffer with the reply head and data_length zero bytes and
  // answers where the data goes; null when it cannot be allocated, which
  // fails the request (with alloc_status when given, else the family's).
  uint8_t* Add(int32_t reply_id, uint64_t data_length);
  uint8_t* Add(int32_t reply_id, uint64_t data_length, Status alloc_status);
  // A second or later buffer: the reply id, then data_length zero bytes.
  uint8_t* AddContinuation(int32_t reply_id, uint64_t data_length);
  uint8_t* AddContinuation(int32_t reply_id, uint64_t data_length, Status alloc_status);
  // The two buffers of a list: first_id with the reply head and head_data
  // bytes (*head), then first_id + 1 with list_data bytes after its id
  // (*list). False when either cannot be allocated.
  bool AddList(int32_t first_id, uint32_t head_data, uint64_t list_data, uint8_t** head,
               uint8_t** list);
  // A reply of the head alone: 0, or -1 when it cannot be allocated.
  int HeadOnly(int32_t reply_id) { return Add(reply_id, 0) != nullptr ? 0 : -1; }

  // Ends the request in failure with s, or with the status that the failed
  // call has set: frees every reply built so far. Returns -1.
  int Fail(Status s) {
    *status_ = s;
    return Fail();
  }
  int Fail() {
    list_->clear();
    return -1;
  }
  // True, having failed the request with the reader's status, when a field
  // did not fit the body.
  bool Refused(const RequestReader& r) {
    if (r.ok()) return false;
    Fail(r.status());
    return true;
  }
  size_t size() const { return list_->size(); }

 private:
  uint8_t* Push(Frame frame, uint8_t* data, Status alloc_status);

  ReplyList* list_;
  Status* status_;
  Status alloc_status_;
};

// The one batch loop of the families. count records of record_size bytes
// lie at records (checked against the body by RequestReader::Records).
// check(record) sees every record before any is applied and answers 0 or
// the status that refuses the whole request, so that a request that cannot
// be carried out whole changes nothing. apply(operation, record, status)
// then handles the records in order, given each one's leading 32-bit
// operation code; it answers 0 or -1 with a status. The first failing
// record ends the batch; the records before it stay applied.
template <typename Check, typename Apply>
int RunBatch(const uint8_t* records, int32_t count, uint32_t record_size, Check check, Apply apply,
             Status* status) {
  for (int32_t i = 0; i < count; ++i) {
    Status refused = check(records + static_cast<size_t>(i) * record_size);
    if (refused != 0) {
      *status = refused;
      return -1;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* record = records + static_cast<size_t>(i) * record_size;
    if (apply(static_cast<int32_t>(LoadLE32(record)), record, status) != 0) return -1;
  }
  return 0;
}

#endif  // SERVER_SERVICES_REPLY_H_
