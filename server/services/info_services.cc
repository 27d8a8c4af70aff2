// Server information: the protocol level clients check before they work.
#include "server/services/handlers.h"

int ServeProtocolLevel(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  uint8_t* data = out.Add(600120, 4);
  if (data == nullptr) return -1;
  StoreLE32(data, kProtocolLevel);
  return 0;
}
