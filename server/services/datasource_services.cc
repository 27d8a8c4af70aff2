// Data-source services: lock handles (300110, 300210, 300310).
//
// Request fields (body offsets): data-source name at 4 (36 bytes, at most 32
// used), then the mode or the handle at 40, and for 300210 the handle at 44.
#include "server/services/handlers.h"
#include "server/services/lock_table.h"

namespace {

constexpr uint32_t kNameOffset = 4;
constexpr uint32_t kNameWidth = 36;

// Mode 0 asks for a shared lock, anything else for an exclusive one.
int LockByMode(int32_t handle, const char* name, int32_t mode, Status* status) {
  return mode == 0 ? DsLockShared(handle, name, status) : DsLockExclusive(handle, name, status);
}

int ReplyHeadOnly(int32_t reply_id, ReplyList* replies, Status* status) {
  uint8_t* data = nullptr;
  Frame reply = NewReply(reply_id, 0, &data);
  if (!reply) {
    *status = kStatusReplyAlloc21;
    return -1;
  }
  replies->push_back(std::move(reply));
  return 0;
}

}  // namespace

int ServeDsHandleNew(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  char name[kNameWidth + 1];
  req.Text(kNameOffset, kNameWidth, name);
  int32_t mode = req.I32(40);
  if (!req.ok()) {
    *status = req.status();
    return -1;
  }
  int32_t handle = 0;
  if (LockHandleNew(&handle, status) != 0) return -1;
  if (LockByMode(handle, name, mode, status) != 0) {
    Status ignored;
    LockHandleFree(handle, &ignored);
    return -1;
  }
  uint8_t* data = nullptr;
  Frame reply = NewReply(300120, 4, &data);
  if (!reply) {
    Status ignored;
    DsUnlock(handle, &ignored);
    LockHandleFree(handle, &ignored);
    *status = kStatusReplyAlloc21;
    return -1;
  }
  StoreLE32(data, static_cast<uint32_t>(handle));
  replies->push_back(std::move(reply));
  return 0;
}

int ServeDsHandleChange(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  char name[kNameWidth + 1];
  req.Text(kNameOffset, kNameWidth, name);
  int32_t mode = req.I32(40);
  int32_t handle = req.I32(44);
  if (!req.ok()) {
    *status = req.status();
    return -1;
  }
  if (LockByMode(handle, name, mode, status) != 0) return -1;
  return ReplyHeadOnly(300220, replies, status);
}

int ServeDsHandleFree(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  int32_t handle = req.I32(40);
  if (!req.ok()) {
    *status = req.status();
    return -1;
  }
  // The handle goes whatever the release gave; a commit that failed leaves
  // the working copy for the next commit of its kind.
  int r = DsUnlock(handle, status);
  Status free_status;
  LockHandleFree(handle, &free_status);
  if (r != 0) return -1;
  *status = 0;
  return ReplyHeadOnly(300320, replies, status);
}
