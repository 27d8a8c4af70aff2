// View services (100000 family). Sections: request head and reply helpers;
// listing, opening and closing views; whole-view services (delete, copy,
// export, import, read); lists of parts; header and access; batches; the
// all-marks and all-relations reads.
//
// Common request head (body offsets): data-source name at 4 (33 bytes),
// view name at 37 (295 bytes), lock handle at 332, a count or a field at 336,
// batch records or fields from 340. Every field is read through the bounded
// reader: a request whose fields, names or counts do not fit its body is
// refused with 0x7101 before the store is touched. A request that writes
// names or texts the view file cannot hold (name_rules.h) is refused with
// 0x9002 before anything is written, whatever record holds them.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/name_rules.h"
#include "server/store/view_parts.h"
#include "server/store/view_store.h"
#include "server/store/view_transfer.h"
#include "server/locks/lock_table.h"
#include "server/services/view_handlers.h"

namespace {

// The view field ends exactly where the handle starts (37 + 295 = 332), and the four-byte handle
// ends at 336, where the count or field starts.
constexpr uint32_t kDsOffset = 4;
constexpr uint32_t kDsWidth = 33;
constexpr uint32_t kViewOffset = 37;
constexpr uint32_t kViewWidth = 295;
constexpr uint32_t kHandleOffset = 332;
constexpr uint32_t kFieldOffset = 336;
constexpr uint32_t kRecordsOffset = 340;

// Caps of the flattened replies: the 1001st mark or the 1025th relation pair fails the request
// instead of growing the reply.
constexpr int kMaxColumnMarks = 1000;
constexpr int kMaxRelationPairs = 1024;
// The longest "@ Select Table List" value whose key line a read can take.
constexpr size_t kOrderTextMax = 65488;

// Each name buffer is one byte wider than its field so the reader can terminate it; handle stays 0
// when the service does not read it.
struct Head {
  char ds[kDsWidth + 1];
  char view[kViewWidth + 1];
  int32_t handle = 0;
};

// Reads the head's names (and the handle when with_handle).
void ReadHead(RequestReader& r, bool with_handle, Head* head) {
  // Failures stay inside the reader and are not returned here, so callers must test out.Refused(r)
  // before they use any field.
  r.Name(kDsOffset, kDsWidth, head->ds);
  r.Name(kViewOffset, kViewWidth, head->view);
  if (with_handle) head->handle = r.I32(kHandleOffset);
}

// A count buffer (count at 12, 4 zero bytes) and a data buffer whose body is
// body_size bytes with the packed records from 4.
int TwoBuffers(Replies& out, int32_t first_id, int32_t count, const void* records,
               size_t records_size, uint32_t body_size) {
  // Both buffers come from one AddList call; the count goes in the first, and records are copied
  // into the second only when there are any, so an empty list leaves the data buffer as allocated.
  uint8_t *head = nullptr, *list = nullptr;
  if (!out.AddList(first_id, 8, body_size - 4, &head, &list)) return -1;
  StoreLE32(head, static_cast<uint32_t>(count));
  if (records_size > 0) std::memcpy(list, records, records_size);
  return 0;
}

// Gives a reply room for at least one record; e.g. a view list with no views asks 6 bytes, below
// 300, so the body is 300.
uint32_t AtLeast(size_t size, uint32_t minimum) {
  return size < minimum ? minimum : static_cast<uint32_t>(size);
}

// Copies the record out of the request byte by byte, so the alignment of p does not matter and
// changes to the copy never touch the request.
template <typename T>
T RecordAt(const uint8_t* p) {
  T record;
  std::memcpy(&record, p, sizeof record);
  return record;
}

// A name field of a record must end inside its field.
bool NameEnds(const uint8_t* p, size_t width) { return std::memchr(p, 0, width) != nullptr; }

// Each part of the QualifiedName at p must hold a zero inside its own field; the batches refuse
// with 0x7101 otherwise.
bool QualifiedEnds(const uint8_t* p) {
  return NameEnds(p + offsetof(QualifiedName, qualifier), sizeof QualifiedName::qualifier) &&
         NameEnds(p + offsetof(QualifiedName, name), sizeof QualifiedName::name);
}

// Zeroes the reserved field so the value handed to the store never carries the request's bytes
// there.
QualifiedName QualifiedAt(const uint8_t* p) {
  QualifiedName q = RecordAt<QualifiedName>(p);
  q.reserved = 0;
  return q;
}

// ---- What the view file can hold ----

using viewfile::ConditionItem;
using viewfile::ConditionSection;
using viewfile::ExpressionSection;
using viewfile::PairItem;
using viewfile::RelationSection;
using viewfile::SelectColumnSection;
using viewfile::SelectSection;
using viewfile::ViewPart;
using viewfile::ViewSection;

// Maps a fit test onto a check answer: 0 to go on, kStatusListTooLong to refuse the request.
Status Holds(bool fits) { return fits ? 0 : kStatusListTooLong; }

// Measures a fixed-width field that may lack a terminator, stopping at the first zero or at width
// bytes.
std::string_view Field(const char* p, size_t width) { return {p, strnlen(p, width)}; }

// The data source and the view (its part after the last TAB) of a request
// that writes.
bool HeadFits(const char* ds, const char* view) {
  // The section name is built from both names, so it is tested as a whole after each part.
  return NameFits(ds) && NameFits(ViewPart(view)) && SectionNameFits(ViewSection(ds, view));
}

// Both parts of a "qualifier.name" item, either of which may be empty.
bool QualifiedFits(const QualifiedName& q) {
  // Each part is measured inside its own field, so an unterminated qualifier cannot run into the
  // name.
  return NameFits(Field(q.qualifier, sizeof q.qualifier), true) &&
         NameFits(Field(q.name, sizeof q.name), true);
}

// A token's text as the file would hold it: a header entry's value, whose
// table part (kind 4) ends at its first ':'.
bool TokenFits(const TokenRecord& token) {
  // For kind 4 the value bytes are read as a QualifiedName and only its qualifier is tested as a
  // name; the whole token text is then tested as an entry.
  if (token.kind == 4) {
    QualifiedName q;
    std::memcpy(&q, token.value, sizeof q);
    if (!NameFits(Field(q.qualifier, sizeof q.qualifier), true)) return false;
  }
  return EntryTextFits(TokenText(token));
}

// The header line that a header write leaves: its section, the entries it
// writes and, when it gives no colours, none for the stored ones (the
// engine refuses a line that those make too long, inside the rewrite).
size_t HeaderLineLength(const std::string& section, const ViewHeader& h,
                        const ColourList& colours, size_t sql_length) {
  // Both 0 and -1 mean unset, so such a level or group adds no entry.
  auto none = [](int32_t v) { return v == 0 || v == -1; };
  size_t n = section.size() + 2;
  char text[64];
  // The three levels make one entry when any of them is set; e.g. 3, 5 and 0 add
  // "\t\tSecurity=3:5:0", 16 characters. snprintf answers the full length even past the 64-byte
  // buffer, so the count never falls short.
  if (!none(h.read_level) || !none(h.write_level) || !none(h.third))
    n += std::snprintf(text, sizeof text, "\t\tSecurity=%d:%d:%d", h.read_level,
                       h.write_level, h.third);
  if (!none(h.group)) n += std::snprintf(text, sizeof text, "\t\tGroup=%hd", h.group);
  // Each colour takes at least three digits, and every one after the first takes a ':' before it;
  // colours 12 and 255 add 10 for the key and 7 for "012:255". A count above kMaxColours is cut to
  // kMaxColours.
  if (colours.count > 0) {
    n += std::strlen("\t\tBkColor=");
    for (int i = 0; i < colours.count && i < kMaxColours; ++i)
      n += std::snprintf(text, sizeof text, i == 0 ? "%03d" : ":%03d",
                         static_cast<int>(colours.values[i]));
  }
  // The SQL entry is always counted, even when the text is empty.
  return n + std::strlen("\t\tSQL=") + sql_length;
}

// Only operations 1 to 3 are tested for fit; any other operation passes its check, and every apply
// here does nothing for it.
bool Applied(int32_t op) { return op >= 1 && op <= 3; }

// The rights check of the open services: the user's level against the
// view's write level (exclusive) or read level (shared).
int CheckRights(const Head& head, int32_t mode, int32_t level, Status* status) {
  // E.g. write level 5 and user level 3: an exclusive open is refused with kStatusLevelTooLow,
  // while a shared open against read level 2 passes.
  ViewAccessRecord access;
  if (ReadViewAccess(head.ds, head.view, &access, status) != 0) return -1;
  int32_t needed = mode != 0 ? access.write_level : access.read_level;
  if (level < needed) {
    *status = kStatusLevelTooLow;
    return -1;
  }
  return 0;
}

// Any nonzero mode takes the exclusive lock.
int LockViewByMode(int32_t handle, const char* view, int32_t mode, Status* status) {
  return mode != 0 ? ViewLockExclusive(handle, view, status)
                   : ViewLockShared(handle, view, status);
}

// A batch of the family through the one batch loop: count at 336, records
// of record_size bytes from 340. A head the file cannot hold refuses the
// request. check(head, record) sees every record before anything is written
// and answers 0 or the status that refuses the request (0x7101 for a name
// that runs over its field, 0x9002 for one the file cannot hold); apply(head,
// operation, record, status) handles one record and answers 0 or -1. The
// first failing record ends the batch.
template <typename Check, typename Apply>
int ViewBatch(const uint8_t* request, uint32_t record_size, int32_t reply_id, Check check,
              Apply apply, ReplyList* replies, Status* status) {
  // The head is read with its handle; the count at 336 times record_size decides how many bytes
  // from 340 the body must hold.
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, true, &head);
  int32_t count = 0;
  r.Records(kFieldOffset, kRecordsOffset, record_size, &count);
  // The size is computed in 64 bits so that a large count cannot wrap to a small size and slip
  // past the body check.
  const uint8_t* records = r.Bytes(kRecordsOffset, static_cast<uint64_t>(count) * record_size);
  if (out.Refused(r)) return -1;
  // The fit test comes after the reader, so a short body is refused with 0x7101 before any name is
  // measured.
  if (!HeadFits(head.ds, head.view)) return out.Fail(kStatusListTooLong);
  // RunBatch gets check and apply bound to this head; the status it passes on reaches apply as st.
  int result = RunBatch(
      records, count, record_size, [&](const uint8_t* rec) { return check(head, rec); },
      [&](int32_t op, const uint8_t* rec, Status* st) { return apply(head, op, rec, st); },
      status);
  // The failing check or apply has already set the status, so Fail is called without one.
  if (result != 0) return out.Fail();
  return out.HeadOnly(reply_id);
}

}  // namespace

// ---- Listing, opening and closing ----------------------------------------------

int ServeViewList(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  char ds[kDsWidth + 1];
  // Only the data-source name is read; listing needs no handle and takes no lock.
  r.Name(kDsOffset, kDsWidth, ds);
  if (out.Refused(r)) return -1;
  std::vector<std::string> views;
  if (ReadViewList(ds, &views, status) != 0) return -1;
  // More views than kMaxViewsPerDataSource fail the request instead of sending a partial list.
  if (views.size() > static_cast<size_t>(kMaxViewsPerDataSource))
    return out.Fail(kStatusTooManyViews);
  // Each name is copied into its own zero-filled slot of kViewNameSlot bytes, in the order the
  // store listed them.
  std::vector<char> slots(views.size() * kViewNameSlot, '\0');
  for (size_t i = 0; i < views.size(); ++i)
    std::memcpy(&slots[i * kViewNameSlot], views[i].data(), views[i].size());
  // E.g. no views: 6 is below 300, so the body is 300 bytes and the count is 0.
  return TwoBuffers(out, 100121, static_cast<int32_t>(views.size()), slots.data(),
                    slots.size(), AtLeast(kViewNameSlot * views.size() + 6, 300));
}

int ServeViewOpen(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, false, &head);
  // For an open, the handle field carries the lock mode (nonzero is exclusive) and 336 says
  // whether to check rights; the level at 340 is read only when check is 1, so a body without it
  // is accepted otherwise.
  int32_t mode = r.I32(kHandleOffset);
  int32_t check = r.I32(kFieldOffset);
  int32_t level = check == 1 ? r.I32(kRecordsOffset) : 0;
  if (out.Refused(r)) return -1;
  if (check == 1 && CheckRights(head, mode, level, status) != 0) return -1;
  int32_t handle = 0;
  // The handle is taken after the rights check, so a refused open leaves nothing to free.
  if (LockHandleNew(&handle, status) != 0) return -1;
  // The data source is locked shared first, then the view by mode; on either failure the handle is
  // freed, its status going to a throwaway so the lock's status is the one the client gets.
  if (DsLockShared(handle, head.ds, status) != 0 ||
      LockViewByMode(handle, head.view, mode, status) != 0) {
    Status ignored;
    LockHandleFree(handle, &ignored);
    return -1;
  }
  // A failed reply allocation frees the handle too, so no handle outlives a request that could not
  // answer it.
  uint8_t* data = out.Add(100220, 4);
  if (data == nullptr) {
    Status ignored;
    LockHandleFree(handle, &ignored);
    return -1;
  }
  StoreLE32(data, static_cast<uint32_t>(handle));
  return 0;
}

int ServeViewClose(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  // Only the handle is read; no names are needed to release it.
  int32_t handle = r.I32(kHandleOffset);
  if (out.Refused(r)) return -1;
  // An unknown handle fails the view release with status 0, and so the
  // request; clients know that answer.
  if (ViewUnlock(handle, status) != 0 || DsUnlock(handle, status) != 0 ||
      LockHandleFree(handle, status) != 0) {
    return -1;
  }
  return out.HeadOnly(100320);
}

int ServeViewLockChange(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, true, &head);
  // The new mode is at 336 and the user level at 340, one field later than in an open because the
  // handle takes 332.
  int32_t mode = r.I32(kFieldOffset);
  int32_t level = r.I32(kRecordsOffset);
  if (out.Refused(r)) return -1;
  // Rights are checked on every change, unlike an open, where the field at 336 decides.
  if (CheckRights(head, mode, level, status) != 0) return -1;
  // Only the view lock of the existing handle is taken in the new mode; the data-source lock stays
  // as it was.
  if (LockViewByMode(head.handle, head.view, mode, status) != 0) return -1;
  return out.HeadOnly(100420);
}

// ---- Whole views -------------------------------------------------------------

int ServeViewDelete(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, true, &head);
  if (out.Refused(r)) return -1;
  if (!HeadFits(head.ds, head.view)) return out.Fail(kStatusListTooLong);
  // Delete goes through WriteViewHeader with no header, colours or SQL.
  if (WriteViewHeader(head.handle, head.ds, head.view, nullptr, nullptr, nullptr, status) !=
      0) {
    return -1;
  }
  return out.HeadOnly(100620);
}

int ServeViewCopy(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  // Copy has its own layout: a 36-byte data-source field at 4, then for source and target a handle
  // followed by a 296-byte name (40 and 44, 340 and 344).
  char ds[37], source[297], target[297];
  r.Name(4, 36, ds);
  int32_t source_handle = r.I32(40);
  r.Name(44, 296, source);
  int32_t target_handle = r.I32(340);
  r.Name(344, 296, target);
  if (out.Refused(r)) return -1;
  // Only the target is tested for fit, since only the target is written.
  if (!HeadFits(ds, target)) return out.Fail(kStatusListTooLong);
  if (CopyView(source_handle, ds, source, target_handle, target, status) != 0) return -1;
  return out.HeadOnly(100720);
}

int ServeViewExport(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  char ds[kDsWidth + 1], source[295], target[298];
  r.Name(kDsOffset, kDsWidth, ds);
  r.Name(kViewOffset, 294, source);  // the target field starts at 331
  r.Name(331, 297, target);
  // The handle follows the target field: 331 + 297 = 628.
  int32_t handle = r.I32(628);
  if (out.Refused(r)) return -1;
  std::string text;
  if (ExportView(handle, ds, source, target, &text, status) != 0) return -1;
  // Reply body: the text length at 0 and the text from 4, in an allocation of text.size() + 9
  // bytes.
  uint8_t* data = out.Add(100820, text.size() + 9);
  if (data == nullptr) return -1;
  StoreLE32(data, static_cast<uint32_t>(text.size()));
  std::memcpy(data + 4, text.data(), text.size());
  return 0;
}

int ServeViewImport(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, true, &head);
  // The text length is at 336 and the text starts at 340.
  int32_t length = r.I32(kFieldOffset);
  // A negative length fails the reader, and Bytes is asked for 0 in its place so that the cast
  // cannot turn it into a huge size.
  if (length < 0) r.Fail();
  const uint8_t* text = r.Bytes(kRecordsOffset, static_cast<uint64_t>(length < 0 ? 0 : length));
  if (out.Refused(r)) return -1;
  if (!HeadFits(head.ds, head.view)) return out.Fail(kStatusListTooLong);
  // The text ends at its first zero byte, as a zero-terminated copy would.
  const char* chars = reinterpret_cast<const char*>(text);
  // E.g. a length of 10 with a zero byte at 6 imports 6 bytes.
  size_t used = strnlen(chars, static_cast<size_t>(length));
  if (ImportView(head.handle, head.ds, head.view, chars, used, status) != 0) return -1;
  return out.HeadOnly(100920);
}

int ServeViewRead(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, true, &head);
  if (out.Refused(r)) return -1;
  ViewHeader header;
  ColourList colours;
  std::string sql;
  // Every part is read before any reply is added, so a failed read leaves no partial reply behind.
  if (ReadViewHeader(head.handle, head.ds, head.view, &header, &colours, &sql, status) != 0) {
    return -1;
  }
  ConditionNumberList numbers;
  if (ListConditions(head.handle, head.ds, head.view, &numbers, status) != 0) return -1;
  // Conditions are fetched one by one by number, in list order; the first failing read ends the
  // service.
  std::vector<ConditionRecord> conditions(static_cast<size_t>(numbers.count));
  for (int i = 0; i < numbers.count; ++i) {
    if (ReadCondition(head.handle, head.ds, head.view, numbers.numbers[i], &conditions[i],
                      status) != 0) {
      return -1;
    }
  }
  std::vector<std::string> names;
  if (ListExpressions(head.handle, head.ds, head.view, &names, status) != 0) return -1;
  std::vector<ExpressionRecord> expressions(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (ReadExpression(head.handle, head.ds, head.view, names[i].c_str(), &expressions[i],
                       status) != 0) {
      return -1;
    }
  }
  std::vector<RelationRecord> relations;
  if (ReadRelations(head.handle, head.ds, head.view, &relations, status) != 0) return -1;

  // 101021: the header, the counts, the colours and the SQL text.
  constexpr uint32_t kHeaderBody = 69716;
  // d points past the reply head, and body steps back so that the offsets below count from the
  // start of the whole body, head included.
  uint8_t* d = out.Add(101021, kHeaderBody - kReplyHeadSize);
  if (d == nullptr) return -1;
  uint8_t* body = d - kReplyHeadSize;
  StoreLE32(body + 12, static_cast<uint32_t>(header.read_level));
  StoreLE32(body + 16, static_cast<uint32_t>(header.write_level));
  StoreLE32(body + 20, static_cast<uint32_t>(header.third));
  StoreLE16(body + 24, static_cast<uint16_t>(header.group));
  // The five list counts sit eight bytes apart from 36, and the colour count follows at 76.
  StoreLE32(body + 36, static_cast<uint32_t>(header.select_columns.size()));
  StoreLE32(body + 44, static_cast<uint32_t>(header.select_tables.size()));
  StoreLE32(body + 52, static_cast<uint32_t>(conditions.size()));
  StoreLE32(body + 60, static_cast<uint32_t>(expressions.size()));
  StoreLE32(body + 68, static_cast<uint32_t>(relations.size()));
  StoreLE32(body + 76, static_cast<uint32_t>(colours.count));
  // All kMaxColours slots are sent from 80 whatever the count, so the stored values past the count
  // go out as well.
  for (int i = 0; i < kMaxColours; ++i)
    StoreLE16(body + 80 + 2 * i, static_cast<uint16_t>(colours.values[i]));
  // The extra colour is not kept in the file; it reads as "no colour".
  StoreLE16(body + 4176, 0xFFFF);
  // At most 69716 - 4178 - 1 = 65537 bytes of SQL are copied, so the text never reaches the last
  // byte of the body.
  size_t n = sql.size() < kHeaderBody - 4178 - 1 ? sql.size() : kHeaderBody - 4178 - 1;
  std::memcpy(body + 4178, sql.data(), n);

  // 101022: a list that the header never carries.
  if (out.AddContinuation(101022, 324) == nullptr) return -1;

  // 101023-101027: the records of each list, with room for one at least.
  auto records = [&](int32_t id, const void* from, size_t size, uint32_t minimum) {
    // The data part is at least minimum - 4 bytes; e.g. for 101023 with no select columns,
    // AtLeast(4, 240) - 4 gives 236 bytes and nothing is copied.
    uint8_t* p = out.AddContinuation(id, AtLeast(4 + size, minimum) - 4);
    if (p != nullptr && size > 0) std::memcpy(p, from, size);
    return p != nullptr;
  };
  // Table names go into zero-filled kTableNameSlot slots, as view names do in the view list.
  std::vector<char> tables(header.select_tables.size() * kTableNameSlot, '\0');
  for (size_t i = 0; i < header.select_tables.size(); ++i)
    std::memcpy(&tables[i * kTableNameSlot], header.select_tables[i].data(),
                header.select_tables[i].size());
  // Continuations are added in id order, and the first allocation that fails stops the rest.
  if (!records(101023, header.select_columns.data(),
               header.select_columns.size() * sizeof(QualifiedName), 240) ||
      !records(101024, tables.data(), tables.size(), 168) ||
      !records(101025, conditions.data(), conditions.size() * sizeof(ConditionRecord), 808) ||
      !records(101026, expressions.data(), expressions.size() * sizeof(ExpressionRecord),
               836) ||
      !records(101027, relations.data(), relations.size() * sizeof(RelationRecord), 248)) {
    return -1;
  }
  return 0;
}

// ---- Lists of parts ------------------------------------------------------------

int ServeConditionList(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, true, &head);
  if (out.Refused(r)) return -1;
  ConditionNumberList numbers;
  if (ListConditions(head.handle, head.ds, head.view, &numbers, status) != 0) return -1;
  std::vector<ConditionRecord> records(static_cast<size_t>(numbers.count));
  for (int i = 0; i < numbers.count; ++i) {
    if (ReadCondition(head.handle, head.ds, head.view, numbers.numbers[i], &records[i],
                      status) != 0) {
      return -1;
    }
  }
  // E.g. no condition or one: 808; two: 804 * 2 + 807 = 2415. The count goes in the first buffer
  // either way.
  const size_t n = records.size();
  return TwoBuffers(out, 102821, static_cast<int32_t>(n), records.data(),
                    n * sizeof(ConditionRecord),
                    n >= 2 ? static_cast<uint32_t>(804 * n + 807) : 808);
}

int ServeColumnMarkList(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, true, &head);
  char table[kTableNameSlot + 1];
  // The table name is the field at 336, read as a name of kTableNameSlot bytes.
  r.Name(kFieldOffset, kTableNameSlot, table);
  if (out.Refused(r)) return -1;
  std::vector<std::string> columns;
  if (ListColumnMarks(head.handle, head.ds, head.view, table, &columns, status) != 0) {
    return -1;
  }
  // The column count is tested before any marks are read, so a list that is too long costs no
  // reads.
  if (columns.size() > static_cast<size_t>(kMaxColumnMarks))
    return out.Fail(kStatusTooManySelectColumns);
  std::vector<SelectColumnRecord> records(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (ReadColumnMarks(head.handle, head.ds, head.view, table, columns[i].c_str(),
                        &records[i], status) != 0) {
      return -1;
    }
  }
  const size_t n = records.size();
  // E.g. three columns: 72 * 3 + 4 = 220 bytes; none: 76.
  return TwoBuffers(out, 103221, static_cast<int32_t>(n), records.data(),
                    n * sizeof(SelectColumnRecord), AtLeast(72 * n + 4, 76));
}

int ServeExpressionList(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, true, &head);
  if (out.Refused(r)) return -1;
  std::vector<std::string> names;
  if (ListExpressions(head.handle, head.ds, head.view, &names, status) != 0) return -1;
  std::vector<ExpressionRecord> records(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (ReadExpression(head.handle, head.ds, head.view, names[i].c_str(), &records[i],
                       status) != 0) {
      return -1;
    }
  }
  const size_t n = records.size();
  // E.g. two expressions: 832 * 2 + 835 = 2499 bytes; none or one: 836.
  return TwoBuffers(out, 105621, static_cast<int32_t>(n), records.data(),
                    n * sizeof(ExpressionRecord),
                    n >= 2 ? static_cast<uint32_t>(832 * n + 835) : 836);
}

// ---- Header and access -----------------------------------------------------------

int ServeViewHeaderWrite(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, true, &head);
  ViewHeader header;
  // Header-write layout: levels at 336, 340 and 344, the group as 16 bits at 348, the colour count
  // at 352, kMaxColours 16-bit colours from 356 and the SQL text from 4454.
  header.read_level = r.I32(336);
  header.write_level = r.I32(340);
  header.third = r.I32(344);
  header.group = r.I16(348);
  ColourList colours;
  colours.count = r.I32(352);
  const uint8_t* values = r.Bytes(356, 2 * kMaxColours);
  constexpr uint32_t kSqlOffset = 4454;
  constexpr size_t kSqlMax = 65535;  // with its terminator
  // One byte is required at 4454, so the body holds at least the start of the text.
  const uint8_t* sql = r.Bytes(kSqlOffset, 1);
  if (r.ok()) {
    // E.g. a 4460-byte body leaves room 6, and the text's terminator must lie in those 6 bytes; a
    // longer body is searched no further than 65535 bytes.
    size_t room = r.size() - kSqlOffset;
    if (room > kSqlMax) room = kSqlMax;
    // The SQL text must end inside the body and its field; the colour count
    // must not run past the colours sent.
    if (std::memchr(sql, 0, room) == nullptr || colours.count > kMaxColours) r.Fail();
  }
  if (out.Refused(r)) return -1;
  // Colours are decoded only after the reader passed, since values is usable only then.
  for (int i = 0; i < kMaxColours; ++i)
    colours.values[i] = static_cast<int16_t>(LoadLE16(values + 2 * i));
  const char* text = reinterpret_cast<const char*>(sql);
  // Besides the names, the whole header line that this write leaves must fit, measured with the
  // SQL text up to its terminator.
  if (!HeadFits(head.ds, head.view) ||
      !HeaderLineFits(HeaderLineLength(ViewSection(head.ds, head.view), header, colours,
                                       std::strlen(text)))) {
    return out.Fail(kStatusListTooLong);
  }
  if (WriteViewHeader(head.handle, head.ds, head.view, &header, &colours, text, status) !=
      0) {
    return -1;
  }
  return out.HeadOnly(103820);
}

int ServeViewAccess(const uint8_t* request, ReplyList* replies, Status* status) {
  // Access is read by names straight from the store, with no handle and no lock.
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, false, &head);
  if (out.Refused(r)) return -1;
  ViewAccessRecord access;
  if (ReadViewAccess(head.ds, head.view, &access, status) != 0) return -1;
  // A 16-byte reply whose first 8 bytes carry the read and write levels.
  uint8_t* data = out.Add(104020, 16);
  if (data == nullptr) return -1;
  StoreLE32(data, static_cast<uint32_t>(access.read_level));
  StoreLE32(data + 4, static_cast<uint32_t>(access.write_level));
  return 0;
}

// ---- Batches -------------------------------------------------------------------

int ServeSelectColumnBatch(const uint8_t* request, ReplyList* replies, Status* status) {
  // Records of 240 bytes: the operation at 0 and the column as a QualifiedName at 4.
  return ViewBatch(
      request, 240, 106120,
      [](const Head&, const uint8_t* rec) {
        // A name running over its field refuses the request whatever the operation; only adds and
        // removes are tested for fit.
        if (!QualifiedEnds(rec + 4)) return kStatusEmptyRequest71;
        const int32_t op = static_cast<int32_t>(LoadLE32(rec));
        return op == 1 || op == 2 ? Holds(QualifiedFits(QualifiedAt(rec + 4))) : Status{0};
      },
      [](const Head& h, int32_t op, const uint8_t* rec, Status* st) {
        QualifiedName column = QualifiedAt(rec + 4);
        if (op == 1) return AddSelectColumn(h.handle, h.ds, h.view, column, st);
        if (op == 2) return RemoveSelectColumn(h.handle, h.ds, h.view, column, st);
        // Operation 3 passes its check and changes nothing here.
        return 0;
      },
      replies, status);
}

int ServeSelectTableBatch(const uint8_t* request, ReplyList* replies, Status* status) {
  // The new table order is measured before anything is written, so that an
  // order too long to keep is refused whole.
  size_t order_length = 1;
  bool reorder = false;
  auto check = [&](const Head& h, const uint8_t* rec) -> Status {
    // Names that fit the 162-byte slots in which the table list is read.
    if (!NameEnds(rec + 4, kTableNameSlot)) return kStatusEmptyRequest71;
    const int32_t op = static_cast<int32_t>(LoadLE32(rec));
    const char* table = reinterpret_cast<const char*>(rec + 4);
    if (op == 3) {
      reorder = true;
      order_length += std::strlen(table) + 1;
    }
    // All three operations test the section name, including operation 3, whose tables go only into
    // the order.
    return Applied(op) ? Holds(NameFits(table) &&
                               SectionNameFits(SelectSection(h.ds, h.view, table)))
                       : Status{0};
  };
  std::string order = ":";
  bool applied = false;  // the request passed its checks
  auto apply = [&](const Head& h, int32_t op, const uint8_t* rec, Status* st) {
    applied = true;
    // Tested on the first apply, before any record is written, so a too-long order refuses the
    // batch with nothing changed.
    if (order_length > kOrderTextMax) {
      *st = kStatusListTooLong;
      return -1;
    }
    const char* table = reinterpret_cast<const char*>(rec + 4);
    if (op == 1) return AddSelectTable(h.handle, h.ds, h.view, table, st);
    if (op == 2) return RemoveSelectTable(h.handle, h.ds, h.view, table, st);
    // Operation 3 records build the order in request order; it is written only after the batch.
    if (op == 3) order += std::string(table) + ":";
    return 0;
  };
  int r = ViewBatch(request, 168, 106220, check, apply, replies, status);
  // The order is not written when no record reached apply, when no record reorders, or when the
  // order is too long.
  if (!applied || !reorder || order_length > kOrderTextMax) return r;
  // The order is written after the records, also after a failing one.
  RequestReader head_reader(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(head_reader, true, &head);
  // A separate status keeps the batch's status when both the records and the order write fail.
  Status order_status = 0;
  // When the records failed, that failure is the answer and an order failure is dropped; when they
  // succeeded, an order failure replaces the head-only reply.
  if (WriteSelectTableOrder(head.handle, head.ds, head.view, order, &order_status) != 0 &&
      r == 0) {
    replies->clear();  // the one reply the batch built
    *status = order_status;
    return -1;
  }
  return r;
}

int ServeColumnMarkBatch(const uint8_t* request, ReplyList* replies, Status* status) {
  return ViewBatch(
      request, 240, 106320,
      [](const Head& h, const uint8_t* rec) {
        // Record: the operation at 0, the table in a 162-byte field at 4, and the marks from 166,
        // whose name fills their first 68 bytes.
        if (!NameEnds(rec + 4, 162) || !NameEnds(rec + 166, 68)) return kStatusEmptyRequest71;
        const char* table = reinterpret_cast<const char*>(rec + 4);
        const char* column = reinterpret_cast<const char*>(rec + 166);
        return Applied(static_cast<int32_t>(LoadLE32(rec)))
                   ? Holds(NameFits(table) && NameFits(column) &&
                           SectionNameFits(SelectColumnSection(h.ds, h.view, table, column)))
                   : Status{0};
      },
      [](const Head& h, int32_t op, const uint8_t* rec, Status* st) {
        const char* table = reinterpret_cast<const char*>(rec + 4);
        SelectColumnRecord marks = RecordAt<SelectColumnRecord>(rec + 166);
        // Operation 3 writes the marks as 1 does; operation 2 deletes the column named inside the
        // marks.
        if (op == 1 || op == 3) return WriteColumnMarks(h.handle, h.ds, h.view, table, &marks, st);
        if (op == 2) return DeleteColumnMarks(h.handle, h.ds, h.view, table, marks.name, st);
        return 0;
      },
      replies, status);
}

int ServeConditionBatch(const uint8_t* request, ReplyList* replies, Status* status) {
  return ViewBatch(
      request, 808, 106420,
      [](const Head& h, const uint8_t* rec) {
        const int32_t op = static_cast<int32_t>(LoadLE32(rec));
        // Other operations skip every test, the section name included.
        if (!Applied(op)) return Status{0};
        ConditionRecord c = RecordAt<ConditionRecord>(rec + 4);
        // For operations 1 to 3 the condition's section name must fit; a delete (2) needs no token
        // test, and right2 is tested only when the operation code is nonzero.
        if (!SectionNameFits(ConditionSection(h.ds, h.view, ConditionItem(c.number))))
          return kStatusListTooLong;
        return Holds(op == 2 || (TokenFits(c.left) && TokenFits(c.right1) &&
                                 (c.operation_code == 0 || TokenFits(c.right2))));
      },
      [](const Head& h, int32_t op, const uint8_t* rec, Status* st) {
        ConditionRecord c = RecordAt<ConditionRecord>(rec + 4);
        if (op == 1 || op == 3) return WriteCondition(h.handle, h.ds, h.view, c.number, &c, st);
        // Delete goes through WriteCondition with a null record for this number.
        if (op == 2) return WriteCondition(h.handle, h.ds, h.view, c.number, nullptr, st);
        return 0;
      },
      replies, status);
}

int ServeExpressionBatch(const uint8_t* request, ReplyList* replies, Status* status) {
  return ViewBatch(
      request, 836, 106520,
      [](const Head& h, const uint8_t* rec) {
        // The 34-byte expression name at 4 must be terminated for every operation, before the
        // operation is looked at.
        if (!NameEnds(rec + 4, 34)) return kStatusEmptyRequest71;
        const int32_t op = static_cast<int32_t>(LoadLE32(rec));
        if (!Applied(op)) return Status{0};
        ExpressionRecord e = RecordAt<ExpressionRecord>(rec + 4);
        if (!NameFits(e.name) || !SectionNameFits(ExpressionSection(h.ds, h.view, e.name)))
          return kStatusListTooLong;
        // As for conditions: a delete skips the token tests, and item3 is tested only when
        // operation_code2 is nonzero.
        return Holds(op == 2 || (TokenFits(e.item1) && TokenFits(e.item2) &&
                                 (e.operation_code2 == 0 || TokenFits(e.item3))));
      },
      [](const Head& h, int32_t op, const uint8_t* rec, Status* st) {
        ExpressionRecord e = RecordAt<ExpressionRecord>(rec + 4);
        if (op == 1 || op == 3) return WriteExpression(h.handle, h.ds, h.view, e.name, &e, st);
        // Delete goes through WriteExpression with a null record for this name.
        if (op == 2) return WriteExpression(h.handle, h.ds, h.view, e.name, nullptr, st);
        return 0;
      },
      replies, status);
}

int ServeRelationBatch(const uint8_t* request, ReplyList* replies, Status* status) {
  return ViewBatch(
      request, 248, 106820,
      [](const Head& h, const uint8_t* rec) {
        if (!QualifiedEnds(rec + 4)) return kStatusEmptyRequest71;
        if (!Applied(static_cast<int32_t>(LoadLE32(rec)))) return Status{0};
        const QualifiedName tables = QualifiedAt(rec + 4);
        return Holds(QualifiedFits(tables) &&
                     SectionNameFits(RelationSection(h.ds, h.view, PairItem(tables))));
      },
      [](const Head& h, int32_t op, const uint8_t* rec, Status* st) {
        QualifiedName tables = QualifiedAt(rec + 4);
        // The join at 240 and the colour at 244 follow the 236-byte pair; WriteRelation takes the
        // colour before the join.
        int32_t join = static_cast<int32_t>(LoadLE32(rec + 240));
        int32_t colour = static_cast<int32_t>(LoadLE32(rec + 244));
        if (op == 1 || op == 3) {
          return WriteRelation(h.handle, h.ds, h.view, tables, colour, join, st);
        }
        // A delete needs only the table pair.
        if (op == 2) return DeleteRelation(h.handle, h.ds, h.view, tables, st);
        return 0;
      },
      replies, status);
}

int ServeRelationObjectBatch(const uint8_t* request, ReplyList* replies, Status* status) {
  return ViewBatch(
      request, 476, 106920,
      [](const Head& h, const uint8_t* rec) {
        // Record of 476 bytes: the operation at 0, the table pair at 4 and the column pair at 240;
        // both pairs must be terminated for every operation.
        if (!QualifiedEnds(rec + 4) || !QualifiedEnds(rec + 240)) return kStatusEmptyRequest71;
        if (!Applied(static_cast<int32_t>(LoadLE32(rec)))) return Status{0};
        const QualifiedName tables = QualifiedAt(rec + 4);
        // The section name depends only on the table pair, so the columns are tested only as
        // names.
        return Holds(QualifiedFits(tables) && QualifiedFits(QualifiedAt(rec + 240)) &&
                     SectionNameFits(RelationSection(h.ds, h.view, PairItem(tables))));
      },
      [](const Head& h, int32_t op, const uint8_t* rec, Status* st) {
        QualifiedName tables = QualifiedAt(rec + 4);
        QualifiedName columns = QualifiedAt(rec + 240);
        if (op == 1 || op == 3) {
          return AddRelationObject(h.handle, h.ds, h.view, tables, columns, st);
        }
        if (op == 2) return RemoveRelationObject(h.handle, h.ds, h.view, tables, columns, st);
        return 0;
      },
      replies, status);
}

// ---- All marks, all relations ------------------------------------------------------

int ServeAllColumnMarks(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, true, &head);
  if (out.Refused(r)) return -1;
  ViewHeader header;
  ColourList colours;
  std::string sql;
  if (ReadViewHeader(head.handle, head.ds, head.view, &header, &colours, &sql, status) != 0) {
    return -1;
  }
  // Each record is the table in a zero-filled 162-byte slot followed by its 72-byte marks.
  constexpr size_t kRecord = kTableNameSlot + sizeof(SelectColumnRecord);  // 234
  std::vector<uint8_t> records;
  size_t n = 0;
  // Tables are walked in the header's select-table order, and columns in the order ListColumnMarks
  // gives them.
  for (const std::string& table : header.select_tables) {
    std::vector<std::string> columns;
    if (ListColumnMarks(head.handle, head.ds, head.view, table.c_str(), &columns, status) !=
        0) {
      return -1;
    }
    for (const std::string& column : columns) {
      // Counted before each read, so the 1001st mark fails the request before it is read.
      if (++n > static_cast<size_t>(kMaxColumnMarks))
        return out.Fail(kStatusTooManySelectColumns);
      SelectColumnRecord marks;
      if (ReadColumnMarks(head.handle, head.ds, head.view, table.c_str(), column.c_str(),
                          &marks, status) != 0) {
        return -1;
      }
      size_t at = records.size();
      records.resize(at + kRecord, 0);
      std::memcpy(&records[at], table.data(), table.size());
      std::memcpy(&records[at + kTableNameSlot], &marks, sizeof marks);
    }
  }
  // E.g. one mark: 234 + 18 = 252; three: 234 * 3 + 18 = 720; none also 252. The data past the
  // reply head holds the count, then the records.
  uint32_t body = n >= 2 ? static_cast<uint32_t>(kRecord * n + 18) : 252;
  uint8_t* data = out.Add(106620, body - kReplyHeadSize);
  if (data == nullptr) return -1;
  StoreLE32(data, static_cast<uint32_t>(n));
  if (n > 0) std::memcpy(data + 4, records.data(), records.size());
  return 0;
}

int ServeAllRelations(const uint8_t* request, ReplyList* replies, Status* status) {
  Replies out(replies, status, kStatusReplyAlloc71);
  RequestReader r(request, kStatusEmptyRequest71);
  Head head;
  ReadHead(r, true, &head);
  if (out.Refused(r)) return -1;
  std::vector<RelationRecord> relations;
  if (ReadRelations(head.handle, head.ds, head.view, &relations, status) != 0) return -1;
  // Each pair is the relation's table pair followed by one of its objects, a QualifiedName each.
  constexpr size_t kPair = 2 * sizeof(QualifiedName);  // 472
  std::vector<uint8_t> pairs;
  size_t n = 0;
  for (const RelationRecord& relation : relations) {
    std::vector<QualifiedName> objects;
    if (ReadRelationObjects(head.handle, head.ds, head.view, relation.tables, &objects,
                            status) != 0) {
      return -1;
    }
    for (const QualifiedName& object : objects) {
      // Counted before each copy, so the 1025th pair fails the request.
      if (++n > static_cast<size_t>(kMaxRelationPairs))
        return out.Fail(kStatusTooManyRelationObjects);
      size_t at = pairs.size();
      pairs.resize(at + kPair);
      std::memcpy(&pairs[at], &relation.tables, sizeof(QualifiedName));
      std::memcpy(&pairs[at + sizeof(QualifiedName)], &object, sizeof(QualifiedName));
    }
  }
  // E.g. two pairs: 472 * 2 + 16 = 960 bytes; none or one: 488.
  uint32_t body = n >= 2 ? static_cast<uint32_t>(kPair * n + 16) : 488;
  uint8_t* data = out.Add(106720, body - kReplyHeadSize);
  if (data == nullptr) return -1;
  StoreLE32(data, static_cast<uint32_t>(n));
  if (n > 0) std::memcpy(data + 4, pairs.data(), pairs.size());
  return 0;
}
