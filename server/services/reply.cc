#include "server/services/reply.h"

Frame NewReply(int32_t reply_id, uint32_t data_length, uint8_t** data) {
  uint8_t* body = nullptr;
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
