// Data-source services. Sections: lock handles (300110, 300210, 300310);
// request fields and records; single reads and writes; lists; batches; the
// bulk column read (302510).
//
// Request fields (body offsets). The table shape and the column shape share
// the first 206 bytes:
//
//   offset  size  field
//   4       36    data-source name (at most 32 bytes used)
//   40      4     lock handle (300110: the lock mode; 300210: mode, handle at 44)
//   44      162   table name
//   206     2     zero (table shape)      | 206  68  column name (column shape)
//   208     168   table property record   | 276  72  column property record
//
// 301710 moves everything by 4: operation at 4, name at 8, handle at 44, table
// at 48. Names must end inside their fields; a request too short for its
// fields or counts is refused with 0x7101 before anything is written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "server/core/settings.h"
#include "server/store/datasource_store.h"
#include "server/services/datasource_handlers.h"
#include "server/services/handlers.h"
#include "server/locks/lock_table.h"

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
  // A release that failed keeps the handle: when its commit failed, the
  // handle still holds the exclusive lock on changes that are not stored
  // yet, and the client releases it again once the cause is gone.
  if (DsUnlock(handle, status) != 0) return -1;
  Status free_status;
  LockHandleFree(handle, &free_status);
  return ReplyHeadOnly(300320, replies, status);
}

// ---- Request fields and records ----------------------------------------------

namespace {

constexpr uint32_t kHandleOffset = 40;
constexpr uint32_t kTableOffset = 44;
constexpr uint32_t kTableWidth = 162;
constexpr uint32_t kTableRecordOffset = 208;
constexpr uint32_t kColumnOffset = 206;
constexpr uint32_t kColumnWidth = 68;
constexpr uint32_t kColumnRecordOffset = 276;

constexpr uint32_t kTableRecordSize = 168;
constexpr uint32_t kColumnRecordSize = 72;

constexpr int kMaxTables = 2048;
constexpr int kMaxColumns = 1000;

// The fields of one request: the names end inside their fields.
struct DsFields {
  char ds[kNameWidth + 1];
  int32_t handle = 0;
  char table[kTableWidth + 1];
  char column[kColumnWidth + 1];
  DsFields() { ds[0] = table[0] = column[0] = '\0'; }
};

void ReadHead(RequestReader& req, DsFields* f) {
  req.Name(kNameOffset, kNameWidth, f->ds);
  f->handle = req.I32(kHandleOffset);
}

// A table property record at offset: caption (162), 2 bytes, level (32-bit).
void ReadTableRecord(RequestReader& req, uint32_t offset, DsTableRecord* r) {
  std::memset(r, 0, sizeof *r);
  char caption[kTableWidth + 1];
  req.Name(offset, kTableWidth, caption);
  std::memcpy(r->caption, caption, std::strlen(caption));
  r->level = req.I32(offset + 164);
}

// A column property record at offset: caption (68), level (32-bit).
void ReadColumnRecord(RequestReader& req, uint32_t offset, DsColumnRecord* r) {
  std::memset(r, 0, sizeof *r);
  char caption[kColumnWidth + 1];
  req.Name(offset, kColumnWidth, caption);
  std::memcpy(r->caption, caption, std::strlen(caption));
  r->level = req.I32(offset + 68);
}

void PutTableRecord(uint8_t* p, const DsTableRecord& r) {
  std::memcpy(p, r.caption, sizeof r.caption);
  StoreLE32(p + 164, static_cast<uint32_t>(r.level));
}

void PutColumnRecord(uint8_t* p, const DsColumnRecord& r) {
  std::memcpy(p, r.caption, sizeof r.caption);
  StoreLE32(p + 68, static_cast<uint32_t>(r.level));
}

bool Refused(const RequestReader& req, Status* status) {
  if (req.ok()) return false;
  *status = req.status();
  return true;
}

// A reply of head and data_length bytes; *data is where they go.
bool AddReply(int32_t reply_id, uint32_t data_length, Status alloc_status, ReplyList* replies,
              uint8_t** data, Status* status) {
  Frame reply = NewReply(reply_id, data_length, data);
  if (!reply) {
    *status = alloc_status;
    return false;
  }
  replies->push_back(std::move(reply));
  return true;
}

// The two buffers of a list: the first carries the reply head and
// head_data bytes, the second the reply id and count records of
// record_size bytes (room for one at least) and tail zero bytes.
bool AddTwoBuffers(int32_t request_id, uint32_t head_data, int count, uint32_t record_size,
                   uint32_t tail, ReplyList* replies, uint8_t** first, uint8_t** second,
                   Status* status) {
  if (!AddReply(request_id + 11, head_data, kStatusReplyAlloc21, replies, first, status))
    return false;
  const uint32_t records = static_cast<uint32_t>(std::max(count, 1)) * record_size;
  Frame data = NewContinuation(request_id + 12, records + tail, second);
  if (!data) {
    replies->clear();
    *status = kStatusReplyAlloc21;
    return false;
  }
  replies->push_back(std::move(data));
  return true;
}

int Fail(ReplyList* replies) {
  replies->clear();
  return -1;
}

}  // namespace

// ---- Single reads and writes -------------------------------------------------

int ServeDsReadTable(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  if (Refused(req, status)) return -1;
  DsTableRecord record;
  if (ReadDataSourceTable(f.handle, f.ds, f.table, &record, nullptr, status) != 0) return -1;
  uint8_t* data = nullptr;
  if (!AddReply(300520, kTableRecordSize, kStatusReplyAlloc71, replies, &data, status))
    return -1;
  PutTableRecord(data, record);
  return 0;
}

int ServeDsWriteTable(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  const int32_t telid = req.I32(0);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  DsTableRecord record;
  ReadTableRecord(req, kTableRecordOffset, &record);
  if (Refused(req, status)) return -1;
  if (WriteDataSourceTable(f.handle, f.ds, f.table, &record, nullptr, status) != 0) return -1;
  uint8_t* data = nullptr;
  return AddReply(telid + 10, 0, kStatusReplyAlloc21, replies, &data, status) ? 0 : -1;
}

int ServeDsReadColumn(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  req.Name(kColumnOffset, kColumnWidth, f.column);
  if (Refused(req, status)) return -1;
  DsColumnRecord record;
  if (ReadDataSourceColumn(f.handle, f.ds, f.table, f.column, &record, status) != 0) return -1;
  uint8_t* data = nullptr;
  if (!AddReply(300820, kColumnRecordSize, kStatusReplyAlloc71, replies, &data, status))
    return -1;
  PutColumnRecord(data, record);
  return 0;
}

int ServeDsWriteColumn(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  const int32_t telid = req.I32(0);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  req.Name(kColumnOffset, kColumnWidth, f.column);
  DsColumnRecord record;
  ReadColumnRecord(req, kColumnRecordOffset, &record);
  if (Refused(req, status)) return -1;
  if (WriteDataSourceColumn(f.handle, f.ds, f.table, f.column, &record, status) != 0)
    return -1;
  uint8_t* data = nullptr;
  return AddReply(telid + 10, 0, kStatusReplyAlloc21, replies, &data, status) ? 0 : -1;
}

int ServeDsDelete(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  if (Refused(req, status)) return -1;
  if (DeleteDataSource(f.handle, f.ds, status) != 0) return -1;
  uint8_t* data = nullptr;
  return AddReply(301520, 0, kStatusReplyAlloc21, replies, &data, status) ? 0 : -1;
}

int ServeDsTableBare(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  const int32_t operation = req.I32(4);
  DsFields f;
  req.Name(8, kNameWidth, f.ds);
  f.handle = req.I32(44);
  req.Name(48, kTableWidth, f.table);
  if (Refused(req, status)) return -1;
  int r = operation == 1
              ? WriteDataSourceTable(f.handle, f.ds, f.table, nullptr, nullptr, status)
              : DeleteDataSourceTable(f.handle, f.ds, f.table, status);
  if (r != 0) return -1;
  uint8_t* data = nullptr;
  return AddReply(301720, 0, kStatusReplyAlloc21, replies, &data, status) ? 0 : -1;
}

int ServeDsColumnBare(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  req.Name(kColumnOffset, kColumnWidth, f.column);
  if (Refused(req, status)) return -1;
  if (WriteDataSourceColumn(f.handle, f.ds, f.table, f.column, nullptr, status) != 0)
    return -1;
  uint8_t* data = nullptr;
  return AddReply(301920, 0, kStatusReplyAlloc21, replies, &data, status) ? 0 : -1;
}

int ServeDsTableLevel(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  // The value as stored, whatever it is; 1 when there is none.
  int32_t level = 1;
  Status read_status = 0;
  if (RegReadValue(kAreaServer, nullptr, "TBL_LEVEL", &level, &read_status) != 0 &&
      read_status != kStatusKeyOpen) {
    *status = read_status;
    return -1;
  }
  uint8_t* data = nullptr;
  if (!AddReply(302220, 4, kStatusReplyAlloc21, replies, &data, status)) return -1;
  StoreLE32(data, static_cast<uint32_t>(level));
  return 0;
}

// ---- Lists -------------------------------------------------------------------

int ServeDsListTables(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  if (Refused(req, status)) return -1;
  ParsedList tables;
  if (ReadDataSource(f.handle, f.ds, &tables, nullptr, status) != 0) return -1;
  if (tables.count > kMaxTables) {
    *status = kStatusTooManyTables;
    return -1;
  }
  uint8_t *head = nullptr, *names = nullptr;
  if (!AddTwoBuffers(300410, 8, tables.count, kTableWidth, 2, replies, &head, &names, status))
    return -1;
  StoreLE32(head, static_cast<uint32_t>(tables.count));
  for (int i = 0; i < tables.count; ++i)
    std::memcpy(names + static_cast<size_t>(i) * kTableWidth, tables.item(i), kTableWidth);
  return 0;
}

int ServeDsListColumns(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  if (Refused(req, status)) return -1;
  ParsedList columns;
  if (ListDataSourceColumns(f.handle, f.ds, f.table, &columns, status) != 0) return -1;
  if (columns.count > kMaxColumns) {
    *status = kStatusTooManyColumns;
    return -1;
  }
  uint8_t *head = nullptr, *names = nullptr;
  if (!AddTwoBuffers(300710, 8, columns.count, kColumnWidth, 0, replies, &head, &names,
                     status)) {
    return -1;
  }
  StoreLE32(head, static_cast<uint32_t>(columns.count));
  for (int i = 0; i < columns.count; ++i)
    std::memcpy(names + static_cast<size_t>(i) * kColumnWidth, columns.item(i), kColumnWidth);
  return 0;
}

int ServeDsTablesWithProps(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  if (Refused(req, status)) return -1;
  DsSnapshot snapshot;
  if (snapshot.Load(f.handle, status) != 0) return -1;
  ParsedList tables;
  int16_t colour = 0;
  if (snapshot.ReadDataSource(f.ds, &tables, &colour, status) != 0) return -1;
  if (tables.count > kMaxTables) {
    *status = kStatusTooManyTables;
    return -1;
  }
  constexpr uint32_t kRecord = kTableWidth + 2 + kTableRecordSize;  // 332
  uint8_t *head = nullptr, *records = nullptr;
  if (!AddTwoBuffers(302010, 12, tables.count, kRecord, 0, replies, &head, &records, status))
    return -1;
  StoreLE32(head, static_cast<uint32_t>(static_cast<int32_t>(colour)));
  StoreLE32(head + 4, static_cast<uint32_t>(tables.count));
  for (int i = 0; i < tables.count; ++i) {
    uint8_t* p = records + static_cast<size_t>(i) * kRecord;
    DsTableRecord record;
    if (snapshot.ReadDataSourceTable(f.ds, tables.item(i), &record, nullptr, status) != 0)
      return Fail(replies);
    std::memcpy(p, tables.item(i), kTableWidth);
    PutTableRecord(p + kTableWidth + 2, record);
  }
  return 0;
}

int ServeDsColumnsWithProps(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  if (Refused(req, status)) return -1;
  DsSnapshot snapshot;
  if (snapshot.Load(f.handle, status) != 0) return -1;
  ParsedList columns;
  if (snapshot.ListDataSourceColumns(f.ds, f.table, &columns, status) != 0) return -1;
  if (columns.count > kMaxColumns) {
    *status = kStatusTooManyColumns;
    return -1;
  }
  constexpr uint32_t kRecord = kColumnWidth + kColumnRecordSize;  // 140
  uint8_t *head = nullptr, *records = nullptr;
  if (!AddTwoBuffers(302110, 8, columns.count, kRecord, 0, replies, &head, &records, status))
    return -1;
  StoreLE32(head, static_cast<uint32_t>(columns.count));
  for (int i = 0; i < columns.count; ++i) {
    uint8_t* p = records + static_cast<size_t>(i) * kRecord;
    DsColumnRecord record;
    if (snapshot.ReadDataSourceColumn(f.ds, f.table, columns.item(i), &record, status) != 0)
      return Fail(replies);
    std::memcpy(p, columns.item(i), kColumnWidth);
    PutColumnRecord(p + kColumnWidth, record);
  }
  return 0;
}

// ---- Batches -----------------------------------------------------------------

namespace {

// 302310 records: operation, table name (162), 2 bytes, table property record.
constexpr uint32_t kTableBatchFirst = 52;
constexpr uint32_t kTableBatchRecord = 4 + kTableWidth + 2 + kTableRecordSize;  // 336
// 302410 records: operation, table name (162), 2 bytes, column name (68),
// column property record.
constexpr uint32_t kColumnBatchFirst = 48;
constexpr uint32_t kColumnBatchRecord =
    4 + kTableWidth + 2 + kColumnWidth + kColumnRecordSize;  // 308

bool Applied(int32_t operation) { return operation >= 1 && operation <= 3; }

}  // namespace

// Every record is read and checked before the first is applied, so that a
// request that cannot be carried out whole changes nothing. The colour is
// written with the first table that is registered, or at the end when no
// record registered one; a failing record fails the request and the colour
// still pending is not written.
int ServeDsTableBatch(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  const int16_t colour = req.I16(44);
  int32_t count = 0;
  req.Records(48, kTableBatchFirst, kTableBatchRecord, &count);
  if (Refused(req, status)) return -1;
  struct Entry {
    int32_t operation;
    char table[kTableWidth + 1];
    DsTableRecord record;
  };
  std::vector<Entry> entries;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = kTableBatchFirst + static_cast<uint32_t>(i) * kTableBatchRecord;
    const int32_t operation = req.I32(at);
    if (!Applied(operation)) continue;
    Entry e;
    e.operation = operation;
    req.Name(at + 4, kTableWidth, e.table);
    std::memset(&e.record, 0, sizeof e.record);
    if (operation != 2) ReadTableRecord(req, at + 4 + kTableWidth + 2, &e.record);
    if (Refused(req, status)) return -1;
    if (!DsWritable(f.ds, e.table, nullptr, operation == 2 ? nullptr : e.record.caption)) {
      *status = kStatusListTooLong;
      return -1;
    }
    entries.push_back(e);
  }
  if (!DsWritable(f.ds, nullptr, nullptr, nullptr)) {
    *status = kStatusListTooLong;
    return -1;
  }
  DsPendingColour pending{true, colour};
  for (const Entry& e : entries) {
    const DsTableRecord* record = e.operation == 2 ? nullptr : &e.record;
    if (WriteDataSourceTable(f.handle, f.ds, e.table, record, &pending, status) != 0)
      return -1;
  }
  if (pending.pending &&
      WriteDataSourceTable(f.handle, f.ds, nullptr, nullptr, &pending, status) != 0) {
    return -1;
  }
  uint8_t* data = nullptr;
  return AddReply(302320, 0, kStatusReplyAlloc21, replies, &data, status) ? 0 : -1;
}

int ServeDsColumnBatch(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  int32_t count = 0;
  req.Records(44, kColumnBatchFirst, kColumnBatchRecord, &count);
  if (Refused(req, status)) return -1;
  struct Entry {
    int32_t operation;
    char table[kTableWidth + 1];
    char column[kColumnWidth + 1];
    DsColumnRecord record;
  };
  std::vector<Entry> entries;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = kColumnBatchFirst + static_cast<uint32_t>(i) * kColumnBatchRecord;
    const int32_t operation = req.I32(at);
    if (!Applied(operation)) continue;
    Entry e;
    e.operation = operation;
    req.Name(at + 4, kTableWidth, e.table);
    req.Name(at + 4 + kTableWidth + 2, kColumnWidth, e.column);
    std::memset(&e.record, 0, sizeof e.record);
    if (operation != 2) ReadColumnRecord(req, at + 4 + kTableWidth + 2 + kColumnWidth, &e.record);
    if (Refused(req, status)) return -1;
    if (!DsWritable(f.ds, e.table, e.column, operation == 2 ? nullptr : e.record.caption)) {
      *status = kStatusListTooLong;
      return -1;
    }
    entries.push_back(e);
  }
  for (const Entry& e : entries) {
    const DsColumnRecord* record = e.operation == 2 ? nullptr : &e.record;
    if (WriteDataSourceColumn(f.handle, f.ds, e.table, e.column, record, status) != 0)
      return -1;
  }
  uint8_t* data = nullptr;
  return AddReply(302420, 0, kStatusReplyAlloc21, replies, &data, status) ? 0 : -1;
}

// ---- Bulk column read --------------------------------------------------------

namespace {

constexpr int32_t kBulkReplyId = 302520;
constexpr int32_t kBulkEndId = 900001;
constexpr uint32_t kBulkRecord = kTableWidth + 2 + kColumnWidth + kColumnRecordSize;  // 304
constexpr int kBulkPerBuffer = 1000;
constexpr uint32_t kBulkData = 4 + kBulkPerBuffer * kBulkRecord;  // count and records

}  // namespace

// Data buffers of 1000 records each, all with the same reply id; a full
// buffer is followed by a new one, so the series ends with a buffer that is
// not full (possibly empty) and then the terminator, unless the data
// buffers alone fill the session's reply array.
int ServeDsBulkColumns(const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  int32_t count = 0;
  req.Records(44, 48, kTableWidth, &count);
  if (Refused(req, status)) return -1;
  DsSnapshot snapshot;
  if (count > 0 && snapshot.Load(f.handle, status) != 0) return -1;
  uint8_t* data = nullptr;
  if (!AddReply(kBulkReplyId, kBulkData, kStatusReplyAlloc21, replies, &data, status))
    return -1;
  int in_buffer = 0;
  for (int32_t t = 0; t < count; ++t) {
    char table[kTableWidth + 1];
    req.Name(48 + static_cast<uint32_t>(t) * kTableWidth, kTableWidth, table);
    if (Refused(req, status)) return Fail(replies);
    ParsedList columns;
    if (snapshot.ListDataSourceColumns(f.ds, table, &columns, status) != 0)
      return Fail(replies);
    if (columns.count > kMaxColumns) {
      *status = kStatusTooManyColumns;
      return Fail(replies);
    }
    for (int c = 0; c < columns.count; ++c) {
      DsColumnRecord record;
      if (snapshot.ReadDataSourceColumn(f.ds, table, columns.item(c), &record, status) != 0)
        return Fail(replies);
      uint8_t* p = data + 4 + static_cast<size_t>(in_buffer) * kBulkRecord;
      std::memcpy(p, table, std::strlen(table));
      std::memcpy(p + kTableWidth + 2, columns.item(c), kColumnWidth);
      PutColumnRecord(p + kTableWidth + 2 + kColumnWidth, record);
      if (++in_buffer < kBulkPerBuffer) continue;
      StoreLE32(data, kBulkPerBuffer);
      in_buffer = 0;
      if (replies->size() >= static_cast<size_t>(kMaxReplies)) {
        *status = kStatusTooManyColumns;
        return Fail(replies);
      }
      if (!AddReply(kBulkReplyId, kBulkData, kStatusReplyAlloc71, replies, &data, status))
        return Fail(replies);
    }
  }
  StoreLE32(data, static_cast<uint32_t>(in_buffer));
  if (replies->size() < static_cast<size_t>(kMaxReplies)) {
    uint8_t* end = nullptr;
    Frame terminator = NewContinuation(kBulkEndId, 0, &end);
    if (!terminator) {
      *status = kStatusReplyAlloc21;
      return Fail(replies);
    }
    replies->push_back(std::move(terminator));
  }
  return 0;
}
