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

}  // namespace

int ServeReadGroupHeaders(const uint8_t* request, ReplyList* replies,
                          Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  std::string headers;
  int32_t count = 0;
  if (ReadGroupHeaders(StoreGroupFiles(), &headers, &count, status) != 0)
    return -1;
  uint8_t* data = out.Add(500120, 4 + headers.size());
  if (data == nullptr) return -1;
  StoreLE32(data, static_cast<uint32_t>(count));
  std::memcpy(data + 4, headers.data(), headers.size());
  return 0;
}

int ServeWriteGroupHeaders(const uint8_t* request, ReplyList* replies,
                           Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader r(request, kStatusEmptyRequest21);
  int32_t count = 0;
  if (r.Records(4, 8, kGroupHeaderSize, &count) && count > kMaxGroups) r.Fail();
  const uint8_t* headers =
      r.Bytes(8, static_cast<uint64_t>(count) * kGroupHeaderSize);
  if (out.Refused(r)) return -1;
  if (WriteGroupHeaders(StoreGroupFiles(), headers, count, status) != 0)
    return -1;
  return out.HeadOnly(500220);
}

int ServeReadGroupFolders(const uint8_t* request, ReplyList* replies,
                          Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader r(request, kStatusEmptyRequest21);
  int32_t group = r.I16(4);
  if (out.Refused(r)) return -1;
  std::vector<GroupFolder> folders;
  std::string items;
  if (ReadGroupFolders(StoreGroupFiles(), group, &folders, &items, status) != 0)
    return -1;
  uint64_t length = 4 +
                    static_cast<uint64_t>(folders.size()) * kFolderRecordSize +
                    items.size();
  uint8_t* data = out.Add(500320, length);
  if (data == nullptr) return -1;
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
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader r(request, kStatusEmptyRequest21);
  int32_t group = r.I16(4);
  int32_t n = 0;
  if (r.Records(8, 12, kFolderRecordSize, &n) && n > kMaxFolders) r.Fail();
  if (out.Refused(r)) return -1;
  std::vector<FolderEdit> edits(static_cast<size_t>(n));
  uint64_t items_at = 12 + static_cast<uint64_t>(n) * kFolderRecordSize;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t at = 12 + static_cast<uint32_t>(i) * kFolderRecordSize;
    FolderEdit& e = edits[static_cast<size_t>(i)];
    e.drop = r.I32(at) != 0;
    r.Text(at + kFolderNameOffset, kFolderNameSize, e.name);
    e.item_count = r.I32(at + kFolderItemCountOffset);
    if (e.item_count < 0 || e.item_count > kMaxFolderItems) r.Fail();
    if (out.Refused(r)) return -1;
    uint64_t size = static_cast<uint64_t>(e.item_count) * kItemSize;
    e.items = items_at <= UINT32_MAX
                  ? r.Bytes(static_cast<uint32_t>(items_at), size)
                  : nullptr;
    if (e.items == nullptr && size > 0) r.Fail();
    if (out.Refused(r)) return -1;
    items_at += size;
  }
  if (WriteGroupFolders(StoreGroupFiles(), group, edits, status) != 0)
    return -1;
  return out.HeadOnly(500420);
}

int ServeEmptyFileList(const uint8_t* request, ReplyList* replies,
                       Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  return out.Add(500520, 40) != nullptr ? 0 : -1;
}

int ServeVisibleItems(const uint8_t* request, ReplyList* replies,
                      Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader r(request, kStatusEmptyRequest21);
  uint16_t user = static_cast<uint16_t>(r.I16(4));
  // The name runs to its terminator or to the end of the body.
  const uint8_t* name = r.size() > 8 ? r.Bytes(8, r.size() - 8) : r.Bytes(8, 1);
  if (out.Refused(r)) return -1;
  size_t len = strnlen(reinterpret_cast<const char*>(name), r.size() - 8);
  std::string folder(reinterpret_cast<const char*>(name), len);
  std::string items;
  int32_t count = -1;
  if (CollectVisibleItems(StoreGroupFiles(), user, folder, &items, &count,
                          status) != 0)
    return -1;
  uint8_t* data = out.Add(500620, 4 + items.size());
  if (data == nullptr) return -1;
  StoreLE32(data, static_cast<uint32_t>(count));
  std::memcpy(data + 4, items.data(), items.size());
  return 0;
}
