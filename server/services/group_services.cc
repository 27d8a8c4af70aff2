// File services (500110-500610): the group headers, the folders and items
// of one group, and the items one user may see in a folder.
//
// Requests (body offsets):
//   500110  nothing
//   500210  count at 4, count x 564-byte headers from 8 (at most 255)
//   500310  16-bit group number at 4
//   500410  16-bit group number at 4, folder count n at 8 (at most 255), n
//           folder records of 8236 bytes from 12 {flag (non-zero: drop),
//           name[33], 3 zero, item count (at most 1000), 8192 ignored},
//           then the items of every folder in folder order, 162 bytes each
//   500510  anything
//   500610  16-bit user number at 4, zero-terminated folder name from 8
// A request whose fields do not fit its body, or whose counts pass the
// limits of the buffers, is refused with 0x2101 before any file is touched.
#include <algorithm>
#include <cstring>

#include "server/store/group_files.h"
#include "server/services/group_handlers.h"

namespace {

constexpr uint32_t kFolderRecordSize = 8236;
constexpr uint32_t kFolderNameOffset = 4;
constexpr uint32_t kFolderItemCountOffset = 40;

int Refuse(RequestReader& r, Status* status) {
  *status = r.ok() ? kStatusEmptyRequest21 : r.status();
  return -1;
}

// A reply whose data (data_length bytes) the caller fills through *data.
int Reply(int32_t reply_id, uint64_t data_length, ReplyList* replies,
          uint8_t** data, Status* status) {
  Frame reply =
      data_length <= UINT32_MAX - kReplyHeadSize
          ? NewReply(reply_id, static_cast<uint32_t>(data_length), data)
          : Frame();
  if (!reply) {
    *status = kStatusReplyAlloc21;
    return -1;
  }
  replies->push_back(std::move(reply));
  return 0;
}

}  // namespace

int ServeReadGroupHeaders(const uint8_t* request, ReplyList* replies,
                          Status* status) {
  *status = 0;
  std::string headers;
  int32_t count = 0;
  if (ReadGroupHeaders(StoreGroupFiles(), &headers, &count, status) != 0)
    return -1;
  uint8_t* data = nullptr;
  if (Reply(500120, 4 + headers.size(), replies, &data, status) != 0) return -1;
  StoreLE32(data, static_cast<uint32_t>(count));
  std::memcpy(data + 4, headers.data(), headers.size());
  return 0;
}

int ServeWriteGroupHeaders(const uint8_t* request, ReplyList* replies,
                           Status* status) {
  *status = 0;
  RequestReader r(request, kStatusEmptyRequest21);
  int32_t count = 0;
  if (!r.Records(4, 8, kGroupHeaderSize, &count) || count > kMaxGroups)
    return Refuse(r, status);
  const uint8_t* headers =
      r.Bytes(8, static_cast<uint64_t>(count) * kGroupHeaderSize);
  if (WriteGroupHeaders(StoreGroupFiles(), headers, count, status) != 0)
    return -1;
  uint8_t* data = nullptr;
  return Reply(500220, 0, replies, &data, status);
}

int ServeReadGroupFolders(const uint8_t* request, ReplyList* replies,
                          Status* status) {
  *status = 0;
  RequestReader r(request, kStatusEmptyRequest21);
  int32_t group = r.I16(4);
  if (!r.ok()) return Refuse(r, status);
  std::vector<GroupFolder> folders;
  std::string items;
  if (ReadGroupFolders(StoreGroupFiles(), group, &folders, &items, status) != 0)
    return -1;
  uint8_t* data = nullptr;
  uint64_t length = 4 +
                    static_cast<uint64_t>(folders.size()) * kFolderRecordSize +
                    items.size();
  if (Reply(500320, length, replies, &data, status) != 0) return -1;
  StoreLE32(data, static_cast<uint32_t>(folders.size()));
  uint8_t* p = data + 4;
  for (const GroupFolder& f : folders) {
    std::memcpy(p + kFolderNameOffset, f.name, std::strlen(f.name));
    StoreLE32(p + kFolderItemCountOffset, static_cast<uint32_t>(f.item_count));
    p += kFolderRecordSize;
  }
  std::memcpy(p, items.data(), items.size());
  return 0;
}

int ServeWriteGroupFolders(const uint8_t* request, ReplyList* replies,
                           Status* status) {
  *status = 0;
  RequestReader r(request, kStatusEmptyRequest21);
  int32_t group = r.I16(4);
  int32_t n = 0;
  if (!r.Records(8, 12, kFolderRecordSize, &n) || n > kMaxFolders)
    return Refuse(r, status);
  std::vector<FolderEdit> edits(static_cast<size_t>(n));
  uint64_t items_at = 12 + static_cast<uint64_t>(n) * kFolderRecordSize;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t at = 12 + static_cast<uint32_t>(i) * kFolderRecordSize;
    FolderEdit& e = edits[static_cast<size_t>(i)];
    e.drop = r.I32(at) != 0;
    r.Text(at + kFolderNameOffset, kFolderNameSize, e.name);
    e.item_count = r.I32(at + kFolderItemCountOffset);
    if (e.item_count < 0 || e.item_count > kMaxFolderItems)
      return Refuse(r, status);
    uint64_t size = static_cast<uint64_t>(e.item_count) * kItemSize;
    e.items = items_at <= UINT32_MAX
                  ? r.Bytes(static_cast<uint32_t>(items_at), size)
                  : nullptr;
    if (e.items == nullptr && size > 0) r.Fail();
    if (!r.ok()) return Refuse(r, status);
    items_at += size;
  }
  if (WriteGroupFolders(StoreGroupFiles(), group, edits, status) != 0)
    return -1;
  uint8_t* data = nullptr;
  return Reply(500420, 0, replies, &data, status);
}

int ServeEmptyFileList(const uint8_t* request, ReplyList* replies,
                       Status* status) {
  *status = 0;
  uint8_t* data = nullptr;
  return Reply(500520, 40, replies, &data, status);
}

int ServeVisibleItems(const uint8_t* request, ReplyList* replies,
                      Status* status) {
  *status = 0;
  RequestReader r(request, kStatusEmptyRequest21);
  uint16_t user = static_cast<uint16_t>(r.I16(4));
  // The name runs to its terminator or to the end of the body.
  const uint8_t* name = r.size() > 8 ? r.Bytes(8, r.size() - 8) : r.Bytes(8, 1);
  if (!r.ok()) return Refuse(r, status);
  size_t len = strnlen(reinterpret_cast<const char*>(name), r.size() - 8);
  std::string folder(reinterpret_cast<const char*>(name), len);
  std::string items;
  int32_t count = -1;
  if (CollectVisibleItems(StoreGroupFiles(), user, folder, &items, &count,
                          status) != 0)
    return -1;
  uint8_t* data = nullptr;
  if (Reply(500620, 4 + items.size(), replies, &data, status) != 0) return -1;
  StoreLE32(data, static_cast<uint32_t>(count));
  std::memcpy(data + 4, items.data(), items.size());
  return 0;
}
