/*
 * Turns the server's services into calls. Each request body is built with Body and sent through
 * the Connection, and Call checks the reply frames for count, numbering and error replies before
 * fields are read at fixed offsets. A list comes in two frames: a head frame with the count, and a
 * data frame whose records start after its first 4 bytes; ListCount keeps the count within what
 * that frame holds. An error reply closes the connection and Connected opens it again on the next
 * call, which is what lets HeldLock release a handle after an error.
 */
#include "client/session.h"

#include <algorithm>

#include "client/status_text.h"

namespace qlclient {

// ---- Outcome -----------------------------------------------------------------

std::string Outcome::Message() const { return kind == kServerError ? ErrorLine(status) : detail; }

Outcome Outcome::ServerError(uint16_t status) {
  Outcome o;
  o.kind = kServerError;
  o.status = status;
  return o;
}

Outcome Outcome::Lost(const std::string& detail) {
  Outcome o;
  o.kind = kLost;
  o.detail = detail;
  return o;
}

Outcome Outcome::Protocol(const std::string& detail) {
  Outcome o;
  o.kind = kProtocol;
  o.detail = detail;
  return o;
}

namespace {

// Field layouts of the requests.
constexpr size_t kViewDsWidth = 33;
constexpr size_t kViewNameWidth = 295;
constexpr size_t kDsNameWidth = 36;
constexpr size_t kTableWidth = 162;
constexpr size_t kUserNameWidth = 20;
// Record strides in the data frames of lists; a view slot is one byte narrower than the view field
// of a request.
constexpr size_t kViewSlot = 294;
constexpr size_t kUserSlot = 17;
constexpr size_t kTableRecord = 332;
constexpr size_t kColumnRecord = 140;
constexpr size_t kFolderRecord = 8236;
constexpr size_t kItemSize = 162;

// The common head of the view services: data source, view, and the word at
// 332 (a handle, or the lock mode of 100210).
Body ViewHead(int32_t telid, const std::string& ds, const std::string& view, int32_t word) {
  Body b;
  // The service number takes 4 bytes and the two text fields 33 + 295, so the word lands at offset
  // 332.
  b.I32(telid).Text(ds, kViewDsWidth).Text(view, kViewNameWidth).I32(word);
  return b;
}

Body DsHead(int32_t telid, const std::string& ds, int32_t word) {
  Body b;
  // Here the word follows 4 + 36 bytes, at offset 40.
  b.I32(telid).Text(ds, kDsNameWidth).I32(word);
  return b;
}

// The count of a list's first buffer, checked against the records that its
// second buffer must hold.
Outcome ListCount(const Frame& head, size_t count_at, const Frame& data, size_t record,
                  size_t* count) {
  int32_t n = head.I32(count_at);
  // The data frame's first 4 bytes hold no records, so a data body of 4 bytes or fewer has room
  // for none. For example, 55 bytes of user slots allow at most (55 - 4) / 17 = 3 names; a
  // negative count is refused as well.
  if (n < 0 ||
      static_cast<size_t>(n) > (data.body.size() - std::min<size_t>(4, data.body.size())) / record)
    return Outcome::Protocol("reply " + std::to_string(head.telid()) + " lists " +
                             std::to_string(n) + " records that its data does not hold");
  *count = static_cast<size_t>(n);
  return Outcome();
}

}  // namespace

// ---- Generic calls -----------------------------------------------------------

Outcome Session::Receive(Frame* frame) {
  if (!c_->Recv(frame, timeout_ms_)) return Outcome::Lost(c_->error());
  // Every later read takes the service number from the first 4 bytes, so a shorter frame is
  // refused here.
  if (frame->body.size() < 4)
    return Outcome::Protocol("a reply frame of " + std::to_string(frame->body.size()) + " bytes");
  return Outcome();
}

Outcome Session::Connected() {
  // Reconnects only when the connection is closed, as it is after an error reply.
  if (!c_->connected() && !c_->Reopen()) return Outcome::Lost(c_->error());
  return Outcome();
}

Outcome Session::Call(const std::string& body, int frames, std::vector<Frame>* replies) {
  replies->clear();
  if (body.size() < 4) return Outcome::Protocol("a request needs a service number");
  if (Outcome o = Connected(); !o.ok()) return o;
  if (!c_->Send(body)) return Outcome::Lost(c_->error());
  // The request's own service number, read by wrapping its body as a frame.
  const int32_t telid = Frame{0, body}.telid();
  for (int i = 0; i < frames; ++i) {
    Frame f;
    if (Outcome o = Receive(&f); !o.ok()) return o;
    // The server ends the session after an error reply, so frames already read are dropped and the
    // socket is closed to match.
    if (f.IsError()) {
      replies->clear();
      c_->Close();
      return Outcome::ServerError(f.ErrorStatus());
    }
    // For example, 200110 read as two frames expects 200121 and then 200122, while 200210 read as
    // one frame expects 200220.
    const int32_t expected = frames == 1 ? telid + 10 : telid + 11 + i;
    if (f.telid() != expected)
      return Outcome::Protocol("reply " + std::to_string(f.telid()) + " where " +
                               std::to_string(expected) + " was due");
    replies->push_back(std::move(f));
  }
  return Outcome();
}

Outcome Session::CallAll(const std::string& body, std::vector<Frame>* replies) {
  replies->clear();
  if (body.size() < 4) return Outcome::Protocol("a request needs a service number");
  const int32_t telid = Frame{0, body}.telid();
  std::string marker = Body().I32(kProtocolLevelTelid).bytes();
  if (Outcome o = Connected(); !o.ok()) return o;
  // Both frames go out in a single write; the server answers a connection's requests in order, so
  // the marker's answer comes after everything the body caused.
  if (!c_->SendRaw(FrameBytes(body) + FrameBytes(marker))) return Outcome::Lost(c_->error());
  // A 600110 of the caller's own is answered before the marker's 600120.
  int markers = telid == kProtocolLevelTelid ? 2 : 1;
  for (;;) {
    Frame f;
    if (Outcome o = Receive(&f); !o.ok()) return o;
    if (f.telid() == kProtocolLevelTelid + 10 && --markers == 0) return Outcome();
    const bool error = f.IsError();
    replies->push_back(std::move(f));
    // The error frame stays in replies for the caller to inspect, and the call still counts as ok.
    // No marker answer will follow, because the server has ended the session.
    if (error) {
      c_->Close();
      return Outcome();
    }
  }
}

void Session::End() {
  // Nothing is awaited, and the send result is not checked; without a connection there is nothing
  // to end.
  if (c_->connected()) c_->Send(Body().I32(kEndSessionTelid).bytes());
}

Outcome Session::ProtocolLevel(int32_t* level) {
  std::vector<Frame> r;
  Outcome o = Call(Body().I32(kProtocolLevelTelid).bytes(), 1, &r);
  if (!o.ok()) return o;
  // The level is the word at 12, so the reply needs at least 16 bytes.
  if (r[0].body.size() < 16) return Outcome::Protocol("reply 600120 is too short");
  *level = r[0].I32(12);
  return o;
}

// ---- Users -------------------------------------------------------------------

Outcome Session::ListUsers(std::vector<std::string>* names) {
  names->clear();
  std::vector<Frame> r;
  Outcome o = Call(Body().I32(200110).bytes(), 2, &r);
  size_t n = 0;
  if (o.ok()) o = ListCount(r[0], 12, r[1], kUserSlot, &n);
  for (size_t i = 0; o.ok() && i < n; ++i)
    names->push_back(r[1].Text(4 + i * kUserSlot, kUserSlot));
  return o;
}

Outcome Session::ReadUser(const std::string& name, UserRecord* out) {
  std::vector<Frame> r;
  Outcome o = Call(Body().I32(200210).Text(name, kUserNameWidth).bytes(), 1, &r);
  if (!o.ok()) return o;
  const Frame& f = r[0];
  // The record spans bytes 12 to 47: name 12-28, password 29-37, level 40-43, number 44-45.
  if (f.body.size() < 48) return Outcome::Protocol("reply 200220 is too short");
  out->name = f.Text(12, 17);
  out->password = f.Text(29, 9);
  out->level = f.I32(40);
  out->number = f.U16(44);
  return o;
}

Outcome Session::WriteUser(const std::string& name, const UserRecord& u) {
  Body b;
  b.I32(200310).Text(name, kUserNameWidth);
  // After the 24 bytes of service number and target name, the fields sit at the same relative
  // offsets 0, 17, 28 and 32 as in ReadUser's reply. The two 16-bit zeros pad the record to that
  // layout.
  b.Text(u.name, 17)
      .Text(u.password, 9)
      .I16(0)
      .I32(u.level)
      .I16(static_cast<int16_t>(u.number))
      .I16(0);
  std::vector<Frame> r;
  return Call(b.bytes(), 1, &r);
}

Outcome Session::DeleteUser(const std::string& name) {
  std::vector<Frame> r;
  return Call(Body().I32(200510).Text(name, kUserNameWidth).bytes(), 1, &r);
}

// ---- Views -------------------------------------------------------------------

Outcome Session::ListViews(const std::string& ds, std::vector<std::string>* views) {
  views->clear();
  std::vector<Frame> r;
  // Listing needs only the data source: the view name is left blank and both words are 0.
  Outcome o = Call(ViewHead(100110, ds, "", 0).I32(0).bytes(), 2, &r);
  size_t n = 0;
  if (o.ok()) o = ListCount(r[0], 12, r[1], kViewSlot, &n);
  for (size_t i = 0; o.ok() && i < n; ++i)
    views->push_back(r[1].Text(4 + i * kViewSlot, kViewSlot));
  return o;
}

Outcome Session::OpenView(const std::string& ds, const std::string& view, bool exclusive,
                          int32_t* handle) {
  std::vector<Frame> r;
  // The word at 332 is the lock mode: 1 for exclusive, 0 for shared.
  Outcome o = Call(ViewHead(100210, ds, view, exclusive ? 1 : 0).I32(0).I32(0).bytes(), 1, &r);
  if (!o.ok()) return o;
  if (r[0].body.size() < 16) return Outcome::Protocol("reply 100220 is too short");
  *handle = r[0].I32(12);
  return o;
}

Outcome Session::CloseView(int32_t handle) {
  std::vector<Frame> r;
  // Closing is identified by the handle alone, so both names are left blank.
  return Call(ViewHead(100310, "", "", handle).I32(0).bytes(), 1, &r);
}

Outcome Session::ExportView(int32_t handle, const std::string& ds, const std::string& view,
                            const std::string& target, std::string* text) {
  Body b;
  // This layout differs from ViewHead: a 294-byte view and a 297-byte target, so the handle sits
  // at 4 + 33 + 294 + 297 = 628.
  b.I32(100810).Text(ds, kViewDsWidth).Text(view, 294).Text(target, 297).I32(handle);
  std::vector<Frame> r;
  Outcome o = Call(b.bytes(), 1, &r);
  if (!o.ok()) return o;
  int32_t length = r[0].I32(12);
  // The size is checked against 16 before subtracting, so a short body cannot wrap the unsigned
  // difference.
  if (length < 0 || r[0].body.size() < 16 || r[0].body.size() - 16 < static_cast<size_t>(length))
    return Outcome::Protocol("reply 100820 does not hold the text it announces");
  *text = r[0].body.substr(16, static_cast<size_t>(length));
  return o;
}

Outcome Session::ImportView(int32_t handle, const std::string& ds, const std::string& view,
                            const std::string& text) {
  Body b = ViewHead(100910, ds, view, handle);
  // The text is sent as a length word followed by its raw bytes.
  b.I32(static_cast<int32_t>(text.size())).Bytes(text);
  std::vector<Frame> r;
  return Call(b.bytes(), 1, &r);
}

Outcome Session::CopyView(const std::string& ds, int32_t source_handle, const std::string& source,
                          int32_t target_handle, const std::string& target) {
  Body b;
  // Each handle comes right before the view name it applies to, in a 296-byte field.
  b.I32(100710).Text(ds, kDsNameWidth).I32(source_handle).Text(source, 296);
  b.I32(target_handle).Text(target, 296);
  std::vector<Frame> r;
  return Call(b.bytes(), 1, &r);
}

Outcome Session::DeleteView(int32_t handle, const std::string& ds, const std::string& view) {
  std::vector<Frame> r;
  return Call(ViewHead(100610, ds, view, handle).I32(0).bytes(), 1, &r);
}

// ---- Data sources --------------------------------------------------------------

Outcome Session::OpenDataSource(const std::string& ds, bool exclusive, int32_t* handle) {
  std::vector<Frame> r;
  Outcome o = Call(DsHead(300110, ds, exclusive ? 1 : 0).bytes(), 1, &r);
  if (!o.ok()) return o;
  if (r[0].body.size() < 16) return Outcome::Protocol("reply 300120 is too short");
  *handle = r[0].I32(12);
  return o;
}

Outcome Session::CloseDataSource(int32_t handle) {
  std::vector<Frame> r;
  return Call(DsHead(300310, "", handle).bytes(), 1, &r);
}

Outcome Session::ListTables(int32_t handle, const std::string& ds, int32_t* colour,
                            std::vector<DsTable>* tables) {
  tables->clear();
  std::vector<Frame> r;
  Outcome o = Call(DsHead(302010, ds, handle).bytes(), 2, &r);
  size_t n = 0;
  // The table count is at 16 here, because the word at 12 holds the colour.
  if (o.ok()) o = ListCount(r[0], 16, r[1], kTableRecord, &n);
  if (!o.ok()) return o;
  *colour = r[0].I32(12);
  for (size_t i = 0; i < n; ++i) {
    size_t at = 4 + i * kTableRecord;
    // A 332-byte record holds the name at 0, the caption at 164 and the level at 328.
    tables->push_back(DsTable{r[1].Text(at, 162), r[1].Text(at + 164, 162), r[1].I32(at + 328)});
  }
  return o;
}

Outcome Session::ListColumns(int32_t handle, const std::string& ds, const std::string& table,
                             std::vector<DsColumn>* columns) {
  columns->clear();
  std::vector<Frame> r;
  Outcome o = Call(DsHead(302110, ds, handle).Text(table, kTableWidth).bytes(), 2, &r);
  size_t n = 0;
  if (o.ok()) o = ListCount(r[0], 12, r[1], kColumnRecord, &n);
  for (size_t i = 0; o.ok() && i < n; ++i) {
    size_t at = 4 + i * kColumnRecord;
    // A 140-byte record holds the name at 0, the caption at 68 and the level at 136.
    columns->push_back(DsColumn{r[1].Text(at, 68), r[1].Text(at + 68, 68), r[1].I32(at + 136)});
  }
  return o;
}

// ---- Group folders -------------------------------------------------------------

Outcome Session::ReadGroups(std::vector<GroupHeader>* groups) {
  groups->clear();
  std::vector<Frame> r;
  Outcome o = Call(Body().I32(500110).bytes(), 1, &r);
  if (!o.ok()) return o;
  const Frame& f = r[0];
  int32_t n = f.I32(12);
  // Groups come inline in a single frame, 564 bytes each after a 16-byte head; group 2, for
  // example, starts at 16 + 2 * 564 = 1144.
  if (n < 0 || f.body.size() < 16 ||
      static_cast<size_t>(n) > (f.body.size() - 16) / kGroupHeaderSize)
    return Outcome::Protocol("reply 500120 does not hold the groups it announces");
  for (int32_t g = 0; g < n; ++g) {
    GroupHeader h;
    h.number = g;
    h.bytes = f.body.substr(16 + static_cast<size_t>(g) * kGroupHeaderSize, kGroupHeaderSize);
    Frame header{0, h.bytes};
    h.search_flag = header.I32(0);
    // Members are 16-bit numbers from 52 to the end of the header.
    int32_t members = std::clamp<int32_t>(header.I32(48), 0, (kGroupHeaderSize - 52) / 2);
    for (int32_t m = 0; m < members; ++m) h.members.push_back(header.U16(52 + 2 * m));
    groups->push_back(std::move(h));
  }
  return o;
}

Outcome Session::ReadFolders(int group, std::vector<GroupFolder>* folders) {
  folders->clear();
  std::vector<Frame> r;
  Outcome o = Call(Body().I32(500310).I16(static_cast<int16_t>(group)).I16(0).bytes(), 1, &r);
  if (!o.ok()) return o;
  const Frame& f = r[0];
  int32_t n = f.I32(12);
  if (n < 0 || f.body.size() < 16 || static_cast<size_t>(n) > (f.body.size() - 16) / kFolderRecord)
    return Outcome::Protocol("reply 500320 does not hold the folders it announces");
  // The items of all folders follow the folder records in one run, and this offset moves through
  // them folder by folder in order.
  size_t items_at = 16 + static_cast<size_t>(n) * kFolderRecord;
  for (int32_t i = 0; i < n; ++i) {
    size_t at = 16 + static_cast<size_t>(i) * kFolderRecord;
    GroupFolder folder{f.Text(at + 4, 33), f.I32(at + 40), {}};
    // item_count keeps the raw value; only the clamped count is read.
    int32_t items = std::clamp<int32_t>(folder.item_count, 0, kMaxItemsPerFolder);
    for (int32_t k = 0; k < items; ++k, items_at += kItemSize) {
      // Each item is bounds-checked, because the folder counts were not checked against the body
      // size.
      if (items_at + kItemSize > f.body.size())
        return Outcome::Protocol("reply 500320 does not hold the items it announces");
      folder.items.push_back(f.Text(items_at, kItemSize));
    }
    folders->push_back(std::move(folder));
  }
  return o;
}

// ---- Held locks ----------------------------------------------------------------

HeldLock::~HeldLock() { Release(); }

Outcome HeldLock::TakeView(const std::string& ds, const std::string& view, bool exclusive) {
  // Dropping any earlier handle first keeps a second Take from losing it; the outcome of that
  // release is not returned.
  Release();
  Outcome o = s_->OpenView(ds, view, exclusive, &handle_);
  // held_ is set only on success, so the destructor never closes a handle that was not granted.
  if (o.ok()) held_ = Held::kView;
  return o;
}

Outcome HeldLock::TakeDataSource(const std::string& ds, bool exclusive) {
  Release();
  Outcome o = s_->OpenDataSource(ds, exclusive, &handle_);
  if (o.ok()) held_ = Held::kDataSource;
  return o;
}

Outcome HeldLock::Release() {
  Held held = held_;
  // held_ is cleared before the call, so a release that fails is not tried again by the
  // destructor.
  held_ = Held::kNone;
  if (held == Held::kView) return s_->CloseView(handle_);
  if (held == Held::kDataSource) return s_->CloseDataSource(handle_);
  return Outcome();
}

}  // namespace qlclient
