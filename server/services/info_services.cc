// Server information: the protocol level clients check before they work.
#include "server/services/handlers.h"

int ServeProtocolLevel(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  uint8_t* data = nullptr;
  Frame reply = NewReply(600120, 4, &data);
  if (!reply) {
    *status = kStatusReplyAlloc21;
    return -1;
  }
  StoreLE32(data, kProtocolLevel);
  replies->push_back(std::move(reply));
  return 0;
}
