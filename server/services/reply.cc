/*
 * Builds reply frames and collects them in a handler's reply list. NewReply and NewContinuation
 * allocate a frame and write the reply id little-endian at the start of its body. The first adds a
 * 12-byte head whose other bytes stay zero; the second carries only the 4-byte id. Both hand back
 * a pointer to the data area after it. Replies wraps both: a size that cannot fit a 32-bit body
 * becomes an empty Frame. Push turns any empty frame, oversized or unallocated, into a failure
 * that clears the list and sets the status.
 */
#include "server/services/reply.h"

Frame NewReply(int32_t reply_id, uint32_t data_length, uint8_t** data) {
  uint8_t* body = nullptr;
  // The body is head plus data, so the caller's data area always starts at body offset 12.
  Frame f = AllocFrame(kReplyHeadSize + data_length, &body);
  if (!f) {
    *data = nullptr;
    return f;
  }
  StoreLE32(body, static_cast<uint32_t>(reply_id));  // result and status stay 0
  *data = body + kReplyHeadSize;
  return f;
}

Frame NewContinuation(int32_t reply_id, uint32_t data_length, uint8_t** data) {
  uint8_t* body = nullptr;
  Frame f = AllocFrame(4 + data_length, &body);
  if (!f) {
    *data = nullptr;
    return f;
  }
  StoreLE32(body, static_cast<uint32_t>(reply_id));
  *data = body + 4;
  return f;
}

uint8_t* Replies::Push(Frame frame, uint8_t* data, Status alloc_status) {
  if (!frame) {
    Fail(alloc_status);
    return nullptr;
  }
  // Ownership of the frame moves into the list; data still points inside that same buffer.
  list_->push_back(std::move(frame));
  return data;
}

uint8_t* Replies::Add(int32_t reply_id, uint64_t data_length) {
  return Add(reply_id, data_length, alloc_status_);
}

uint8_t* Replies::Add(int32_t reply_id, uint64_t data_length, Status alloc_status) {
  uint8_t* data = nullptr;
  // Keeps kReplyHeadSize + data_length within 32 bits. A length such as 1<<33 gives an empty
  // Frame, and Push then fails the request exactly as for an allocation failure.
  Frame f = data_length <= UINT32_MAX - kReplyHeadSize
                ? NewReply(reply_id, static_cast<uint32_t>(data_length), &data)
                : Frame();
  return Push(std::move(f), data, alloc_status);
}

uint8_t* Replies::AddContinuation(int32_t reply_id, uint64_t data_length) {
  return AddContinuation(reply_id, data_length, alloc_status_);
}

uint8_t* Replies::AddContinuation(int32_t reply_id, uint64_t data_length, Status alloc_status) {
  uint8_t* data = nullptr;
  // Same bound as Add, with the 4-byte id in place of the 12-byte head.
  Frame f = data_length <= UINT32_MAX - 4
                ? NewContinuation(reply_id, static_cast<uint32_t>(data_length), &data)
                : Frame();
  return Push(std::move(f), data, alloc_status);
}

bool Replies::AddList(int32_t first_id, uint32_t head_data, uint64_t list_data, uint8_t** head,
                      uint8_t** list) {
  *head = Add(first_id, head_data);
  *list = *head != nullptr ? AddContinuation(first_id + 1, list_data) : nullptr;
  // The continuation is tried only after the head succeeds. If it then fails, Push clears the
  // whole list, so the head frame already pushed is freed too.
  return *list != nullptr;
}
