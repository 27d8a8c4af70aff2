// User services (200110-200510): the user records of the registry.
//
// Requests (body offsets): user name at 4 (20 bytes, at most 16 used, cut
// on a character boundary); for 200310 and 200410 the 36-byte user record
// at 24. A body too short for them is refused with 0x2101.
#include <algorithm>
#include <cstring>

#include "platform/sjis.h"
#include "server/store/user_records.h"
#include "server/services/user_handlers.h"

namespace {

constexpr uint32_t kNameOffset = 4;
constexpr uint32_t kNameWidth = 20;
constexpr uint32_t kRecordOffset = 24;

// The user name of the request, or false when the body does not hold it.
bool ReadName(RequestReader& r, char* name) {
  char field[kNameWidth + 1];
  if (!r.Text(kNameOffset, kNameWidth, field)) return false;
  size_t len =
      platform::SjisCutLength(field, std::strlen(field), kUserNameSize - 1);
  std::memcpy(name, field, len);
  name[len] = '\0';
  return true;
}

}  // namespace

int ServeListUsers(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  char names[kMaxUserRecords][kUserNameSize];
  int count = 0;
  if (ListUsers(names, &count, status) != 0) return -1;
  if (count >= kMaxUserRecords) return out.Fail(kStatusTooManyUsers);
  uint32_t length =
      std::max<uint32_t>(static_cast<uint32_t>(count) * kUserNameSize + 3, 20);
  uint8_t *head = nullptr, *data = nullptr;
  if (!out.AddList(200121, 8, length, &head, &data)) return -1;
  StoreLE32(head, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i)
    std::memcpy(data + i * kUserNameSize, names[i],
                strnlen(names[i], kUserNameSize));
  return 0;
}

int ServeReadUser(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader r(request, kStatusEmptyRequest21);
  char name[kUserNameSize];
  ReadName(r, name);
  if (out.Refused(r)) return -1;
  UserRecord record;
  if (ReadUser(name, &record, status) != 0) return -1;
  uint8_t* data = out.Add(200220, kUserRecordSize);
  if (data == nullptr) return -1;
  UserRecordToWire(record, data);
  return 0;
}

int ServeWriteUser(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader r(request, kStatusEmptyRequest21);
  char name[kUserNameSize];
  ReadName(r, name);
  const uint8_t* wire = r.Bytes(kRecordOffset, kUserRecordSize);
  // 200310 and 200410 are one operation that differs only in its reply.
  int32_t reply_id = r.I32(0) + 10;
  if (out.Refused(r)) return -1;
  UserRecord record = UserRecordFromWire(wire);
  if (WriteUser(name, &record, status) != 0) return -1;
  return out.HeadOnly(reply_id);
}

int ServeDeleteUser(const uint8_t* request, ReplyList* replies,
                    Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader r(request, kStatusEmptyRequest21);
  char name[kUserNameSize];
  ReadName(r, name);
  if (out.Refused(r)) return -1;
  if (DeleteUser(name, status) != 0) return -1;
  return out.HeadOnly(200520);
}
