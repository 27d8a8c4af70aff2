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

}  // namespace

int ServeDsHandleNew(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  char name[kNameWidth + 1];
  req.Text(kNameOffset, kNameWidth, name);
  int32_t mode = req.I32(40);
  if (out.Refused(req)) return -1;
  int32_t handle = 0;
  if (LockHandleNew(&handle, status) != 0) return -1;
  if (LockByMode(handle, name, mode, status) != 0) {
    Status ignored;
    LockHandleFree(handle, &ignored);
    return -1;
  }
  uint8_t* data = out.Add(300120, 4);
  if (data == nullptr) {
    Status ignored;
    DsUnlock(handle, &ignored);
    LockHandleFree(handle, &ignored);
    return -1;
  }
  StoreLE32(data, static_cast<uint32_t>(handle));
  return 0;
}

int ServeDsHandleChange(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  char name[kNameWidth + 1];
  req.Text(kNameOffset, kNameWidth, name);
  int32_t mode = req.I32(40);
  int32_t handle = req.I32(44);
  if (out.Refused(req)) return -1;
  if (LockByMode(handle, name, mode, status) != 0) return -1;
  return out.HeadOnly(300220);
}

int ServeDsHandleFree(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  int32_t handle = req.I32(40);
  if (out.Refused(req)) return -1;
  // A release that failed keeps the handle: when its commit failed, the
  // handle still holds the exclusive lock on changes that are not stored
  // yet, and the client releases it again once the cause is gone.
  if (DsUnlock(handle, status) != 0) return -1;
  Status free_status;
  LockHandleFree(handle, &free_status);
  return out.HeadOnly(300320);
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

}  // namespace

// ---- Single reads and writes -------------------------------------------------

int ServeDsReadTable(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  if (out.Refused(req)) return -1;
  DsTableRecord record;
  if (ReadDataSourceTable(f.handle, f.ds, f.table, &record, nullptr, status) != 0) return -1;
  uint8_t* data = out.Add(300520, kTableRecordSize, kStatusReplyAlloc71);
  if (data == nullptr) return -1;
  PutTableRecord(data, record);
  return 0;
}

int ServeDsWriteTable(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  const int32_t telid = req.I32(0);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  DsTableRecord record;
  ReadTableRecord(req, kTableRecordOffset, &record);
  if (out.Refused(req)) return -1;
  if (WriteDataSourceTable(f.handle, f.ds, f.table, &record, nullptr, status) != 0) return -1;
  return out.HeadOnly(telid + 10);
}

int ServeDsReadColumn(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  req.Name(kColumnOffset, kColumnWidth, f.column);
  if (out.Refused(req)) return -1;
  DsColumnRecord record;
  if (ReadDataSourceColumn(f.handle, f.ds, f.table, f.column, &record, status) != 0) return -1;
  uint8_t* data = out.Add(300820, kColumnRecordSize, kStatusReplyAlloc71);
  if (data == nullptr) return -1;
  PutColumnRecord(data, record);
  return 0;
}

int ServeDsWriteColumn(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  const int32_t telid = req.I32(0);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  req.Name(kColumnOffset, kColumnWidth, f.column);
  DsColumnRecord record;
  ReadColumnRecord(req, kColumnRecordOffset, &record);
  if (out.Refused(req)) return -1;
  if (WriteDataSourceColumn(f.handle, f.ds, f.table, f.column, &record, status) != 0)
    return -1;
  return out.HeadOnly(telid + 10);
}

int ServeDsDelete(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  if (out.Refused(req)) return -1;
  if (DeleteDataSource(f.handle, f.ds, status) != 0) return -1;
  return out.HeadOnly(301520);
}

int ServeDsTableBare(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  const int32_t operation = req.I32(4);
  DsFields f;
  req.Name(8, kNameWidth, f.ds);
  f.handle = req.I32(44);
  req.Name(48, kTableWidth, f.table);
  if (out.Refused(req)) return -1;
  int r = operation == 1
              ? WriteDataSourceTable(f.handle, f.ds, f.table, nullptr, nullptr, status)
              : DeleteDataSourceTable(f.handle, f.ds, f.table, status);
  if (r != 0) return -1;
  return out.HeadOnly(301720);
}

int ServeDsColumnBare(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  req.Name(kColumnOffset, kColumnWidth, f.column);
  if (out.Refused(req)) return -1;
  if (WriteDataSourceColumn(f.handle, f.ds, f.table, f.column, nullptr, status) != 0)
    return -1;
  return out.HeadOnly(301920);
}

int ServeDsTableLevel(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  // Through the settings' integer reader: a stored 0, or none, is the
  // default 1, as for every integer setting.
  int32_t level = 1;
  Status read_status = 0;
  if (GetIntSetting(kSettingTableLevel, &level, &read_status) != 0) {
    if (read_status != kStatusKeyOpen) return out.Fail(read_status);
    level = 1;
  }
  uint8_t* data = out.Add(302220, 4);
  if (data == nullptr) return -1;
  StoreLE32(data, static_cast<uint32_t>(level));
  return 0;
}

// ---- Lists -------------------------------------------------------------------

namespace {

// The two buffers of a list: request_id + 11 with the reply head and
// head_data bytes, request_id + 12 with the reply id and count records of
// record_size bytes (room for one at least) and tail zero bytes.
bool AddListBuffers(Replies& out, int32_t request_id, uint32_t head_data, int count,
                    uint32_t record_size, uint32_t tail, uint8_t** head, uint8_t** records) {
  const uint64_t size = static_cast<uint64_t>(std::max(count, 1)) * record_size + tail;
  return out.AddList(request_id + 11, head_data, size, head, records);
}

}  // namespace

int ServeDsListTables(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  if (out.Refused(req)) return -1;
  ParsedList tables;
  if (ReadDataSource(f.handle, f.ds, &tables, nullptr, status) != 0) return -1;
  if (tables.count > kMaxTables) return out.Fail(kStatusTooManyTables);
  uint8_t *head = nullptr, *names = nullptr;
  if (!AddListBuffers(out, 300410, 8, tables.count, kTableWidth, 2, &head, &names)) return -1;
  StoreLE32(head, static_cast<uint32_t>(tables.count));
  for (int i = 0; i < tables.count; ++i)
    std::memcpy(names + static_cast<size_t>(i) * kTableWidth, tables.item(i), kTableWidth);
  return 0;
}

int ServeDsListColumns(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  if (out.Refused(req)) return -1;
  ParsedList columns;
  if (ListDataSourceColumns(f.handle, f.ds, f.table, &columns, status) != 0) return -1;
  if (columns.count > kMaxColumns) return out.Fail(kStatusTooManyColumns);
  uint8_t *head = nullptr, *names = nullptr;
  if (!AddListBuffers(out, 300710, 8, columns.count, kColumnWidth, 0, &head, &names))
    return -1;
  StoreLE32(head, static_cast<uint32_t>(columns.count));
  for (int i = 0; i < columns.count; ++i)
    std::memcpy(names + static_cast<size_t>(i) * kColumnWidth, columns.item(i), kColumnWidth);
  return 0;
}

int ServeDsTablesWithProps(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  if (out.Refused(req)) return -1;
  DsSnapshot snapshot;
  if (snapshot.Load(f.handle, status) != 0) return -1;
  ParsedList tables;
  int16_t colour = 0;
  if (snapshot.ReadDataSource(f.ds, &tables, &colour, status) != 0) return -1;
  if (tables.count > kMaxTables) return out.Fail(kStatusTooManyTables);
  constexpr uint32_t kRecord = kTableWidth + 2 + kTableRecordSize;  // 332
  uint8_t *head = nullptr, *records = nullptr;
  if (!AddListBuffers(out, 302010, 12, tables.count, kRecord, 0, &head, &records)) return -1;
  StoreLE32(head, static_cast<uint32_t>(static_cast<int32_t>(colour)));
  StoreLE32(head + 4, static_cast<uint32_t>(tables.count));
  for (int i = 0; i < tables.count; ++i) {
    uint8_t* p = records + static_cast<size_t>(i) * kRecord;
    DsTableRecord record;
    if (snapshot.ReadDataSourceTable(f.ds, tables.item(i), &record, nullptr, status) != 0)
      return out.Fail();
    std::memcpy(p, tables.item(i), kTableWidth);
    PutTableRecord(p + kTableWidth + 2, record);
  }
  return 0;
}

int ServeDsColumnsWithProps(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  req.Name(kTableOffset, kTableWidth, f.table);
  if (out.Refused(req)) return -1;
  DsSnapshot snapshot;
  if (snapshot.Load(f.handle, status) != 0) return -1;
  ParsedList columns;
  if (snapshot.ListDataSourceColumns(f.ds, f.table, &columns, status) != 0) return -1;
  if (columns.count > kMaxColumns) return out.Fail(kStatusTooManyColumns);
  constexpr uint32_t kRecord = kColumnWidth + kColumnRecordSize;  // 140
  uint8_t *head = nullptr, *records = nullptr;
  if (!AddListBuffers(out, 302110, 8, columns.count, kRecord, 0, &head, &records)) return -1;
  StoreLE32(head, static_cast<uint32_t>(columns.count));
  for (int i = 0; i < columns.count; ++i) {
    uint8_t* p = records + static_cast<size_t>(i) * kRecord;
    DsColumnRecord record;
    if (snapshot.ReadDataSourceColumn(f.ds, f.table, columns.item(i), &record, status) != 0)
      return out.Fail();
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

struct TableEntry {
  char table[kTableWidth + 1];
  DsTableRecord record;
};

// The table record at body offset at: 0x7101 when a name runs over its
// field, 0x9002 when the file cannot hold it.
Status ReadTableEntry(RequestReader& req, const char* ds, int32_t operation, uint32_t at,
                      TableEntry* e) {
  req.Name(at + 4, kTableWidth, e->table);
  std::memset(&e->record, 0, sizeof e->record);
  if (operation != 2) ReadTableRecord(req, at + 4 + kTableWidth + 2, &e->record);
  if (!req.ok()) return req.status();
  return DsWritable(ds, e->table, nullptr, operation == 2 ? nullptr : e->record.caption)
             ? 0
             : kStatusListTooLong;
}

struct ColumnEntry {
  char table[kTableWidth + 1];
  char column[kColumnWidth + 1];
  DsColumnRecord record;
};

Status ReadColumnEntry(RequestReader& req, const char* ds, int32_t operation, uint32_t at,
                       ColumnEntry* e) {
  req.Name(at + 4, kTableWidth, e->table);
  req.Name(at + 4 + kTableWidth + 2, kColumnWidth, e->column);
  std::memset(&e->record, 0, sizeof e->record);
  if (operation != 2)
    ReadColumnRecord(req, at + 4 + kTableWidth + 2 + kColumnWidth, &e->record);
  if (!req.ok()) return req.status();
  return DsWritable(ds, e->table, e->column, operation == 2 ? nullptr : e->record.caption)
             ? 0
             : kStatusListTooLong;
}

}  // namespace

// Every record is read and checked before the first is applied, so that a
// request that cannot be carried out whole changes nothing. The colour is
// written with the first table that is registered, or at the end when no
// record registered one; a failing record fails the request and the colour
// still pending is not written.
int ServeDsTableBatch(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  const int16_t colour = req.I16(44);
  int32_t count = 0;
  req.Records(48, kTableBatchFirst, kTableBatchRecord, &count);
  const uint8_t* records =
      req.Bytes(kTableBatchFirst, static_cast<uint64_t>(count) * kTableBatchRecord);
  if (out.Refused(req)) return -1;
  if (!DsWritable(f.ds, nullptr, nullptr, nullptr)) return out.Fail(kStatusListTooLong);
  auto at = [&](const uint8_t* rec) {
    return kTableBatchFirst + static_cast<uint32_t>(rec - records);
  };
  DsPendingColour pending{true, colour};
  int r = RunBatch(
      records, count, kTableBatchRecord,
      [&](const uint8_t* rec) -> Status {
        const int32_t operation = static_cast<int32_t>(LoadLE32(rec));
        TableEntry e;
        return Applied(operation) ? ReadTableEntry(req, f.ds, operation, at(rec), &e) : 0;
      },
      [&](int32_t operation, const uint8_t* rec, Status* st) {
        if (!Applied(operation)) return 0;
        TableEntry e;
        ReadTableEntry(req, f.ds, operation, at(rec), &e);
        const DsTableRecord* record = operation == 2 ? nullptr : &e.record;
        return WriteDataSourceTable(f.handle, f.ds, e.table, record, &pending, st);
      },
      status);
  if (r != 0) return out.Fail();
  if (pending.pending &&
      WriteDataSourceTable(f.handle, f.ds, nullptr, nullptr, &pending, status) != 0) {
    return out.Fail();
  }
  return out.HeadOnly(302320);
}

int ServeDsColumnBatch(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  int32_t count = 0;
  req.Records(44, kColumnBatchFirst, kColumnBatchRecord, &count);
  const uint8_t* records =
      req.Bytes(kColumnBatchFirst, static_cast<uint64_t>(count) * kColumnBatchRecord);
  if (out.Refused(req)) return -1;
  auto at = [&](const uint8_t* rec) {
    return kColumnBatchFirst + static_cast<uint32_t>(rec - records);
  };
  int r = RunBatch(
      records, count, kColumnBatchRecord,
      [&](const uint8_t* rec) -> Status {
        const int32_t operation = static_cast<int32_t>(LoadLE32(rec));
        ColumnEntry e;
        return Applied(operation) ? ReadColumnEntry(req, f.ds, operation, at(rec), &e) : 0;
      },
      [&](int32_t operation, const uint8_t* rec, Status* st) {
        if (!Applied(operation)) return 0;
        ColumnEntry e;
        ReadColumnEntry(req, f.ds, operation, at(rec), &e);
        const DsColumnRecord* record = operation == 2 ? nullptr : &e.record;
        return WriteDataSourceColumn(f.handle, f.ds, e.table, e.column, record, st);
      },
      status);
  if (r != 0) return out.Fail();
  return out.HeadOnly(302420);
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
  Replies out(replies, status, kStatusReplyAlloc21);
  RequestReader req(request, kStatusEmptyRequest71);
  DsFields f;
  ReadHead(req, &f);
  int32_t count = 0;
  req.Records(44, 48, kTableWidth, &count);
  if (out.Refused(req)) return -1;
  DsSnapshot snapshot;
  if (count > 0 && snapshot.Load(f.handle, status) != 0) return -1;
  uint8_t* data = out.Add(kBulkReplyId, kBulkData);
  if (data == nullptr) return -1;
  int in_buffer = 0;
  for (int32_t t = 0; t < count; ++t) {
    char table[kTableWidth + 1];
    req.Name(48 + static_cast<uint32_t>(t) * kTableWidth, kTableWidth, table);
    if (out.Refused(req)) return -1;
    ParsedList columns;
    if (snapshot.ListDataSourceColumns(f.ds, table, &columns, status) != 0) return out.Fail();
    if (columns.count > kMaxColumns) return out.Fail(kStatusTooManyColumns);
    for (int c = 0; c < columns.count; ++c) {
      DsColumnRecord record;
      if (snapshot.ReadDataSourceColumn(f.ds, table, columns.item(c), &record, status) != 0)
        return out.Fail();
      uint8_t* p = data + 4 + static_cast<size_t>(in_buffer) * kBulkRecord;
      std::memcpy(p, table, std::strlen(table));
      std::memcpy(p + kTableWidth + 2, columns.item(c), kColumnWidth);
      PutColumnRecord(p + kTableWidth + 2 + kColumnWidth, record);
      if (++in_buffer < kBulkPerBuffer) continue;
      StoreLE32(data, kBulkPerBuffer);
      in_buffer = 0;
      if (out.size() >= static_cast<size_t>(kMaxReplies))
        return out.Fail(kStatusTooManyColumns);
      data = out.Add(kBulkReplyId, kBulkData, kStatusReplyAlloc71);
      if (data == nullptr) return -1;
    }
  }
  StoreLE32(data, static_cast<uint32_t>(in_buffer));
  if (out.size() < static_cast<size_t>(kMaxReplies) &&
      out.AddContinuation(kBulkEndId, 0) == nullptr) {
    return -1;
  }
  return 0;
}
