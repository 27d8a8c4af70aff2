// The view services through the running server on loopback: real sockets,
// a real registry and definition folder, the working copy and its commit.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "server/store/definition_store.h"
#include "server/store/view_parts.h"
#include "server/store/view_store.h"
#include "server/locks/lock_table.h"
#include "tests/util/client.h"
#include "tests/util/server_harness.h"

namespace {

using testutil::Body;
using testutil::Client;
using testutil::ReplyFrame;

// The server puts this telegram id first in an error reply. Call stops reading at it, because an
// error is answered with a single frame.
constexpr int32_t kErrorTelid = 900000;

// Copies an object's raw memory, so record structs go onto the wire byte for byte.
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

std::string Qualified(const std::string& q, const std::string& n) {
  // A qualified-name record: a zero 32-bit field, the qualifier in 162 bytes and the name in 70.
  // That makes 4+162+70 = 236 bytes, the entry size the read tests slice out.
  return Body().I32(0).Text(q, 162).Text(n, 70).bytes();
}

TokenRecord Token(int16_t kind, const std::string& text = "") {
  TokenRecord t;
  // Zeroing the whole record first makes unused bytes reproducible, so a record built twice
  // compares equal to what the server echoes back.
  std::memset(&t, 0, sizeof t);
  t.kind = kind;
  ParseTokenText(kind, text, &t);
  return t;
}

// Body of a request with the common head.
Body Head(int32_t telid, const std::string& view, int32_t handle, const std::string& ds = "DS") {
  // Common head of every view request here: the telegram id, the data source in 33 bytes, the view
  // name in 295 and the handle. That is 336 bytes in all.
  Body b;
  b.I32(telid).Text(ds, 33).Text(view, 295).I32(handle);
  return b;
}

std::string Batch(int32_t telid, const std::string& view, int32_t handle,
                  const std::vector<std::pair<int32_t, std::string>>& records) {
  Body b = Head(telid, view, handle);
  // The count is taken from the vector, so a request that lies about its count must be built by
  // hand, as the hostile cases do.
  b.I32(static_cast<int32_t>(records.size()));
  for (const auto& [op, rec] : records) b.I32(op).Bytes(rec);
  return b.bytes();
}

std::string ConditionBytes(int16_t number, int16_t code, int16_t op = 0) {
  ConditionRecord c{};
  c.number = number;
  c.condition_code = code;
  c.operation_code = op;
  c.left = Token(4, "T1:A");
  c.right1 = Token(2, "'x'");
  // right2 is only filled for a non-zero operation code. Otherwise it stays a kind-0 token.
  c.right2 = op != 0 ? Token(5, "1:2:3") : Token(0);
  c.open_code = 1;
  return Bytes(&c, sizeof c);
}

std::string ExpressionBytes(const std::string& name, int16_t op1) {
  ExpressionRecord e{};
  std::strcpy(e.name, name.c_str());
  e.operation_code1 = op1;
  e.item1 = Token(3, "abc");
  e.item2 = Token(1);
  return Bytes(&e, sizeof e);
}

std::string Decode(const std::string& stored) {
  // Turns the stored definition file into plain text. Complementing is self-inverse, so StoreText
  // also uses it to turn plain text into the stored form.
  std::string plain = stored;
  for (char& c : plain) c = static_cast<char>(~c);
  return plain;
}

class ViewServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zirure_ = h_.pub_path() + "ZIRURE/";
    // The stored file QDBVIW.DAT lives in this folder, so it must exist before StoreText writes it
    // or the server starts.
    std::filesystem::create_directories(zirure_);
  }
  void Start() {
    ASSERT_TRUE(h_.StartAndWait());
    // The client connects only after the server has reported that it started.
    c_ = std::make_unique<Client>(h_.port());
  }
  // Puts a plain section text into the stored file before the start.
  void StoreText(const std::string& text) {
    // The stored file has CRLF line ends, as the expected texts show. For example, "[A]\n" becomes
    // "[A]\r\n" before it is complemented.
    std::string disk;
    for (char c : text) {
      if (c == '\n') disk += '\r';
      disk += static_cast<char>(c);
    }
    testutil::WriteFile(zirure_ + "QDBVIW.DAT", Decode(disk));
  }
  // Sends one body and reads up to frames replies. It stops early at an error frame. A missing
  // reply adds a failure and returns the frames read so far, so multi-frame callers check the size
  // before indexing.
  std::vector<ReplyFrame> Call(Client& c, const std::string& body, int frames = 1) {
    std::vector<ReplyFrame> out;
    EXPECT_TRUE(c.Send(body));
    for (int i = 0; i < frames; ++i) {
      ReplyFrame r;
      if (!c.Recv(&r)) {
        ADD_FAILURE() << "reply " << i << " missing";
        break;
      }
      out.push_back(r);
      if (r.I32(0) == kErrorTelid) break;
    }
    return out;
  }
  ReplyFrame Call1(const std::string& body) { return Call(*c_, body)[0]; }
  void ExpectOk(const std::string& body, int32_t reply) {
    ReplyFrame r = Call1(body);
    // A successful write reply is exactly 12 bytes. On a mismatch, the status at offset 8 is
    // printed in hex to show which error came back.
    EXPECT_EQ(r.I32(0), reply) << std::hex << r.U16(8);
    EXPECT_EQ(r.body.size(), 12u);
  }
  void ExpectError(const ReplyFrame& r, uint16_t status) {
    // Error layout: the error id at 0, -1 at 4, and a 16-bit status at 8.
    EXPECT_EQ(r.I32(0), kErrorTelid);
    EXPECT_EQ(r.I32(4), -1);
    EXPECT_EQ(r.U16(8), status) << std::hex << r.U16(8);
  }
  // After an error reply the server ends the session: continue on a new one.
  void Reconnect() { c_ = std::make_unique<Client>(h_.port()); }

  std::string OpenBody(const std::string& view, int32_t mode, int32_t check = 0,
                       int32_t level = 0) {
    // Telegram 100210 takes the mode, the check flag and the caller's level after the data source
    // and view name.
    return Body().I32(100210).Text("DS", 33).Text(view, 295).I32(mode).I32(check).I32(level)
        .bytes();
  }
  int32_t Open(const std::string& view, int32_t mode = 1) {
    // The open reply is 16 bytes and carries the new handle at offset 12. Mode 1 is the default
    // because the tests that write need it.
    ReplyFrame r = Call1(OpenBody(view, mode));
    EXPECT_EQ(r.I32(0), 100220);
    EXPECT_EQ(r.body.size(), 16u);
    return r.I32(12);
  }
  std::string WorkingCopy() {
    // The working copy is plain text, unlike the stored file. Dropping the '\r' of each CRLF lets
    // tests search it with '\n' patterns.
    std::string disk = testutil::ReadFile(StorePath(kPathViewWork)), text;
    for (size_t i = 0; i < disk.size(); ++i)
      if (!(disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n')) text += disk[i];
    return text;
  }
  std::string HeaderWrite(const std::string& view, int32_t handle, int32_t r, int32_t w,
                          const std::vector<int16_t>& colours, const std::string& sql) {
    // After the 336-byte head, r sits at 336, w at 340 and the colour count at 352. The hostile
    // colour-count case overwrites that count in place.
    Body b = Head(103810, view, handle);
    b.I32(r).I32(w).I32(0).I16(2).I16(0).I32(static_cast<int32_t>(colours.size()));
    // All 2048 colour slots are always sent, zero-padded, so the body length does not depend on
    // how many colours there are.
    for (int i = 0; i < 2048; ++i) b.I16(i < static_cast<int>(colours.size()) ? colours[i] : 0);
    // The SQL is followed by an explicit NUL. The hostile "SQL without its end" case leaves it
    // out.
    b.I16(0).Bytes(sql).Bytes(std::string(1, '\0'));
    return b.bytes();
  }
  // A view with every kind of part, written through the services.
  void BuildFullView(const std::string& view, int32_t h) {
    // Read and write levels 5 and 7, colours 1 and 15. The later batches add two columns, one
    // table, one sort mark, one condition, one expression, one relation and two relation objects,
    // and the read tests count these.
    ExpectOk(HeaderWrite(view, h, 5, 7, {1, 15}, "SELECT a\r\nFROM t"), 103820);
    ExpectOk(Batch(106110, view, h, {{1, Qualified("T1", "A")}, {1, Qualified("", "B")}}),
             106120);
    ExpectOk(Batch(106210, view, h, {{1, Body().Text("T1", 164).bytes()}}), 106220);
    ExpectOk(Batch(106310, view, h,
                   {{1, Body().Text("T1", 162).Text("A", 68).I16(1).I16(0).I16(0).bytes()}}),
             106320);
    ExpectOk(Batch(106410, view, h, {{1, ConditionBytes(1, 2)}}), 106420);
    ExpectOk(Batch(106510, view, h, {{1, ExpressionBytes("E1", 3)}}), 106520);
    // In this record the first integer is the join (1) and the second the colour (4). The 101010
    // read returns them the other way round: colour at 240 and join at 244.
    ExpectOk(Batch(106810, view, h, {{1, Qualified("T1", "T2") + Body().I32(1).I32(4).bytes()}}),
             106820);
    ExpectOk(Batch(106910, view, h, {{1, Qualified("T1", "T2") + Qualified("T1", "A")},
                                     {1, Qualified("T1", "T2") + Qualified("T2", "K")}}),
             106920);
  }

  testutil::ServerHarness h_;
  std::string zirure_;
  std::unique_ptr<Client> c_;
};

TEST_F(ViewServicesTest, OpenWithAndWithoutTheRightsCheck) {
  StoreText("[DS]\t\tView List=:V:\n[DS.V]\t\tSecurity=5:7:0\n");
  Start();
  // With Security=5:7:0, mode 0 opens at level 5 but not at 4, and mode 1 opens at 7 but not at 3.
  // Check values 0 and 2 open at level 0.
  struct Case {
    int32_t mode, check, level;
    uint16_t status;  // 0: opens
  } cases[] = {
      {1, 1, 3, 0x710E}, {0, 1, 5, 0}, {0, 1, 4, 0x710E},
      {1, 1, 7, 0},      {1, 0, 0, 0}, {1, 2, 0, 0},
  };
  for (const Case& k : cases) {
    // Each case needs a new session, because an error reply ends the current one.
    Reconnect();
    ReplyFrame r = Call1(OpenBody("V", k.mode, k.check, k.level));
    if (k.status != 0) {
      ExpectError(r, k.status);
      continue;
    }
    ASSERT_EQ(r.I32(0), 100220);
    // Closing needs only the handle, so the view name is left empty.
    EXPECT_EQ(Call1(Head(100310, "", r.I32(12)).bytes()).I32(0), 100320);
  }
  // A view without Security fails the check with the store's status.
  Reconnect();
  ExpectError(Call1(OpenBody("NONE", 0, 1, 9)), 0x9019);
  // 100410 always checks.
  Reconnect();
  // Opening without the check, then 100410 checks on its own: with levels 5:7 it refuses 6 and
  // accepts 7.
  int32_t h = Open("V", 0);
  ExpectError(Call1(Head(100410, "V", h).I32(1).I32(6).bytes()), 0x710E);
  Reconnect();
  EXPECT_EQ(Call1(Head(100410, "V", h).I32(1).I32(7).bytes()).I32(0), 100420);
  // 104010 answers the levels.
  ReplyFrame a = Call1(Head(104010, "V", 0).bytes());
  EXPECT_EQ(a.I32(0), 104020);
  EXPECT_EQ(a.body.size(), 28u);
  EXPECT_EQ(a.I32(12), 5);
  EXPECT_EQ(a.I32(16), 7);
}

TEST_F(ViewServicesTest, LocksConflictBetweenSessionsAndCloseReleases) {
  Start();
  int32_t h = Open("V", 1);
  Client other(h_.port());
  // While the first session holds V in mode 1, a second session cannot open it even in mode 0.
  ExpectError(Call(other, OpenBody("V", 0))[0], 0x9007);
  LockEntry slots[20];
  int in_use = 0;
  // The server runs in this process, so the test can read its lock table directly. n is clamped to
  // the 20-slot array.
  for (int i = 0, n = LockTableSnapshot(slots, 20); i < n && i < 20; ++i) in_use += slots[i].inUse;
  EXPECT_EQ(in_use, 1) << "the refused open leaves no handle";
  // The same view under a TAB-prefixed name is another lock name.
  Client third(h_.port());
  EXPECT_EQ(Call(third, OpenBody("x\tV", 0))[0].I32(0), 100220);
  // Closing h releases the lock, so the fourth session can open V.
  EXPECT_EQ(Call1(Head(100310, "", h).bytes()).I32(0), 100320);
  Client fourth(h_.port());
  EXPECT_EQ(Call(fourth, OpenBody("V", 0))[0].I32(0), 100220);
  // Closing an unknown handle (handles lie in 0..32767): an error reply
  // with status 0.
  ExpectError(Call1(Head(100310, "", 40000).bytes()), 0);
  Reconnect();
  // A read with an unknown handle fails with 0x9011.
  ExpectError(Call1(Head(101010, "V", 40000).bytes()), 0x9011);
  // 100510 is answered with nothing; the session goes on.
  Reconnect();
  // 100510 produces no frame, so the first frame read next must be the reply to 600110. This shows
  // both that nothing was sent and that the session is still alive.
  ASSERT_TRUE(c_->Send(Head(100510, "V", 0).bytes()));
  EXPECT_EQ(Call1(Body().I32(600110).bytes()).I32(12), 3001);
}

TEST_F(ViewServicesTest, ReadTheWholeViewInSevenBuffers) {
  Start();
  int32_t h = Open("V");
  {
    // The empty view first: every list buffer at its smallest.
    auto r = Call(*c_, Head(101010, "V", h).bytes(), 7);
    // Reply ids run from 101021 to 101027. When a list is empty, its frame still holds one zeroed
    // record: 240 = 4+236 and 808 = 4+804.
    ASSERT_EQ(r.size(), 7u);
    const size_t sizes[] = {69716, 328, 240, 168, 808, 836, 248};
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(r[i].I32(0), 101021 + i);
      EXPECT_EQ(r[i].body.size(), sizes[i]) << i;
    }
  }
  BuildFullView("V", h);
  // A second condition with operation 1 fills right2. Both must come back unchanged.
  ExpectOk(Batch(106410, "V", h, {{1, ConditionBytes(2, 9, 1)}}), 106420);
  auto r = Call(*c_, Head(101010, "V", h).bytes(), 7);
  ASSERT_EQ(r.size(), 7u);
  const ReplyFrame& head = r[0];
  EXPECT_EQ(head.body.size(), 69716u);
  EXPECT_EQ(head.I32(4), 0);
  EXPECT_EQ(head.I32(12), 5);
  EXPECT_EQ(head.I32(16), 7);
  EXPECT_EQ(head.U16(24), 2);
  EXPECT_EQ(head.I32(36), 2);  // selected columns
  EXPECT_EQ(head.I32(44), 1);  // selected tables
  EXPECT_EQ(head.I32(52), 2);  // conditions
  EXPECT_EQ(head.I32(60), 1);  // expressions
  EXPECT_EQ(head.I32(68), 1);  // relations
  // The colour count is 2, matching {1, 15}, and the two colours follow at 80 and 82.
  EXPECT_EQ(head.I32(76), 2);
  EXPECT_EQ(head.U16(80), 1);
  EXPECT_EQ(head.U16(82), 15);
  EXPECT_EQ(head.U16(84), 0xFFFF);
  // The CRLF in "SELECT a\r\nFROM t" comes back as two spaces, ending in a NUL: 17 bytes in all.
  EXPECT_EQ(head.body.substr(4178, 17), std::string("SELECT a  FROM t\0", 17));
  EXPECT_EQ(r[1].body.size(), 328u);
  // Each list frame has a 4-byte prefix, then fixed-size records. For two columns that is 4 +
  // 2*236 = 476 bytes.
  EXPECT_EQ(r[2].body.size(), 4u + 2 * 236);
  EXPECT_EQ(r[2].body.substr(4, 236), Qualified("T1", "A"));
  EXPECT_EQ(r[2].body.substr(240, 236), Qualified("", "B"));
  EXPECT_EQ(r[3].body.size(), 168u);
  EXPECT_EQ(r[3].body.substr(4, 3), std::string("T1\0", 3));
  // Two conditions of 804 bytes each give 4 + 2*804 = 1612 bytes.
  EXPECT_EQ(r[4].body.size(), 4u + 2 * 804);
  EXPECT_EQ(r[4].body.substr(4, 804), ConditionBytes(1, 2));
  EXPECT_EQ(r[4].body.substr(808, 804), ConditionBytes(2, 9, 1));
  EXPECT_EQ(r[5].body.size(), 836u);
  EXPECT_EQ(r[5].body.substr(4, 832), ExpressionBytes("E1", 3));
  EXPECT_EQ(r[6].body.size(), 248u);
  EXPECT_EQ(r[6].body.substr(4, 236), Qualified("T1", "T2"));
  EXPECT_EQ(r[6].I32(240), 4);  // colour
  EXPECT_EQ(r[6].I32(244), 1);  // join
}

TEST_F(ViewServicesTest, TwoBufferListsAndTheirEmptyForms) {
  Start();
  int32_t h = Open("V");
  struct List {
    std::string request;
    size_t empty_body;
  } empties[] = {
      {Head(100110, "", 0).bytes(), 300},
      {Head(102810, "V", h).bytes(), 808},
      {Head(103210, "V", h).Text("T1", 162).bytes(), 76},
      {Head(105610, "V", h).bytes(), 836},
  };
  // Each list answers in two frames: a 20-byte first frame with the count at 12, then the data
  // frame whose id is one higher.
  for (const List& l : empties) {
    auto r = Call(*c_, l.request, 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].body.size(), 20u);
    EXPECT_EQ(r[0].I32(12), 0);
    EXPECT_EQ(r[1].I32(0), r[0].I32(0) + 1);
    EXPECT_EQ(r[1].body.size(), l.empty_body) << r[0].I32(0);
  }
  BuildFullView("V", h);
  // Writing a header for W through V's handle adds W as a second view to the data source's list.
  ExpectOk(HeaderWrite("W", h, 1, 1, {}, ""), 103820);
  ExpectOk(Batch(106410, "V", h, {{1, ConditionBytes(2, 9, 1)}}), 106420);
  ExpectOk(Batch(106510, "V", h, {{1, ExpressionBytes("E2", 4)}}), 106520);
  // Operation 3 writes mark B on T1 with the values 0 and 2, so T1 now has two marks.
  ExpectOk(Batch(106310, "V", h,
                 {{3, Body().Text("T1", 162).Text("B", 68).I16(0).I16(2).I16(0).bytes()}}),
           106320);
  auto views = Call(*c_, Head(100110, "", 0).bytes(), 2);
  EXPECT_EQ(views[0].I32(12), 2);
  // Each view name takes 294 bytes after the 4-byte prefix, so W starts at 4+294 = 298.
  EXPECT_EQ(views[1].body.size(), 294u * 2 + 6);
  EXPECT_EQ(views[1].body.substr(4, 2), std::string("V\0", 2));
  EXPECT_EQ(views[1].body.substr(298, 2), std::string("W\0", 2));
  auto conds = Call(*c_, Head(102810, "V", h).bytes(), 2);
  EXPECT_EQ(conds[0].I32(12), 2);
  EXPECT_EQ(conds[1].body.size(), 804u * 2 + 807);
  EXPECT_EQ(conds[1].body.substr(808, 804), ConditionBytes(2, 9, 1));
  auto marks = Call(*c_, Head(103210, "V", h).Text("T1", 162).bytes(), 2);
  EXPECT_EQ(marks[0].I32(12), 2);
  EXPECT_EQ(marks[1].body.size(), 72u * 2 + 4);
  // A mark entry is the 68-byte column name and two 16-bit values, 72 bytes. The table is given by
  // the request, not repeated in the entry.
  EXPECT_EQ(marks[1].body.substr(76, 72),
            Body().Text("B", 68).I16(0).I16(2).bytes());
  auto exprs = Call(*c_, Head(105610, "V", h).bytes(), 2);
  EXPECT_EQ(exprs[0].I32(12), 2);
  EXPECT_EQ(exprs[1].body.size(), 832u * 2 + 835);
}

TEST_F(ViewServicesTest, BatchesWithSkippedCodesAndAFailingRecordMidway) {
  Start();
  int32_t h = Open("V");
  // 106110: 3 and unlisted codes are skipped; the failing remove ends the
  // batch with the records before it written.
  ReplyFrame r = Call1(Batch(106110, "V", h,
                             {{1, Qualified("T", "A")},
                              {3, Qualified("T", "X")},
                              {7, Qualified("T", "Y")},
                              {2, Qualified("T", "MISSING")},
                              {1, Qualified("T", "NEVER")}}));
  // Codes 3 and 7 are skipped, and removing MISSING fails with 0x9008. T.A, written before the
  // failure, stays in the working copy, and NEVER after it is not applied.
  ExpectError(r, 0x9008);
  EXPECT_NE(WorkingCopy().find("@ Select List=:T.A:\n"), std::string::npos) << WorkingCopy();
  Reconnect();
  // 106210: operation 3 sets the order, also after a failing record.
  ExpectError(Call1(Batch(106210, "V", h,
                          {{1, Body().Text("A", 164).bytes()},
                           {1, Body().Text("B", 164).bytes()},
                           {3, Body().Text("B", 164).bytes()},
                           {3, Body().Text("A", 164).bytes()},
                           {2, Body().Text("C", 164).bytes()}})),
              0x9008);
  // After adding A and B, the two operation-3 records set the order to B, A. The order stays
  // written even though removing C fails afterwards.
  EXPECT_NE(WorkingCopy().find("@ Select Table List=:B:A:\n"), std::string::npos)
      << WorkingCopy();
  Reconnect();
  // 106310: 1 and 3 write, 2 deletes.
  ExpectOk(Batch(106310, "V", h,
                 {{1, Body().Text("B", 162).Text("K", 68).I16(1).I16(0).I16(0).bytes()},
                  {3, Body().Text("B", 162).Text("L", 68).I16(2).I16(0).I16(0).bytes()},
                  {2, Body().Text("B", 162).Text("K", 68).I16(0).I16(0).I16(0).bytes()}}),
           106320);
  // K is written, L is written by operation 3, and K is deleted, which leaves only L in the column
  // list of table B.
  EXPECT_NE(WorkingCopy().find("[Select.DS.V.B]\t\tColumn List=:L:\n"), std::string::npos);
  // 106410 / 106510: 2 deletes; deleting an absent one fails.
  ExpectOk(Batch(106410, "V", h, {{1, ConditionBytes(1, 2)}, {3, ConditionBytes(2, 3)},
                                  {2, ConditionBytes(1, 0)}, {9, ConditionBytes(5, 5)}}),
           106420);
  // Condition 1 is added and then deleted, condition 2 is added by operation 3, and code 9 is
  // skipped. Only the second condition remains.
  EXPECT_NE(WorkingCopy().find("@ Condition List=:条件2:\n"), std::string::npos);
  ExpectOk(Batch(106510, "V", h, {{1, ExpressionBytes("E1", 1)}, {3, ExpressionBytes("E2", 2)},
                                  {2, ExpressionBytes("E1", 0)}}),
           106520);
  EXPECT_NE(WorkingCopy().find("@ Expression List=:E2:\n"), std::string::npos);
  // Deleting E1 a second time fails, because it is already absent.
  ExpectError(Call1(Batch(106510, "V", h, {{2, ExpressionBytes("E1", 0)}})), 0x9008);
  Reconnect();
  // 106810 / 106910.
  ExpectOk(Batch(106810, "V", h,
                 {{1, Qualified("A", "B") + Body().I32(2).I32(3).bytes()},
                  {3, Qualified("B", "C") + Body().I32(-1).I32(5).bytes()},
                  {2, Qualified("A", "B") + Body().I32(0).I32(0).bytes()}}),
           106820);
  // Relation A.B is added and deleted again. B.C is written through operation 3 with join -1 and
  // colour 5.
  EXPECT_NE(WorkingCopy().find("[Relation.DS.V.B.C]\t\tColor=5\n"), std::string::npos)
      << WorkingCopy();
  // B.K is added and removed under relation B.C, leaving only C.K as its relation object.
  ExpectOk(Batch(106910, "V", h, {{1, Qualified("B", "C") + Qualified("B", "K")},
                                  {3, Qualified("B", "C") + Qualified("C", "K")},
                                  {2, Qualified("B", "C") + Qualified("B", "K")}}),
           106920);
  EXPECT_NE(WorkingCopy().find("@ Relation Object List=:C.K:\n"), std::string::npos);
}

TEST_F(ViewServicesTest, AllMarksAndAllRelationObjects) {
  Start();
  int32_t h = Open("V");
  {
    // Both replies have a fixed size even when there is nothing to list.
    ReplyFrame m = Call1(Head(106610, "V", h).bytes());
    EXPECT_EQ(m.I32(0), 106620);
    EXPECT_EQ(m.body.size(), 252u);
    ReplyFrame o = Call1(Head(106710, "V", h).bytes());
    EXPECT_EQ(o.I32(0), 106720);
    EXPECT_EQ(o.body.size(), 488u);
  }
  BuildFullView("V", h);
  ExpectOk(Batch(106310, "V", h,
                 {{1, Body().Text("T2", 162).Text("Z", 68).I16(0).I16(4).I16(0).bytes()}}),
           106320);
  ReplyFrame m = Call1(Head(106610, "V", h).bytes());
  ASSERT_EQ(m.I32(12), 2);
  // The entries start at offset 16, 234 bytes each (162+68+2+2). The write record's third 16-bit
  // value is not echoed.
  EXPECT_EQ(m.body.size(), 234u * 2 + 18);
  EXPECT_EQ(m.body.substr(16, 234),
            Body().Text("T1", 162).Text("A", 68).I16(1).I16(0).bytes());
  EXPECT_EQ(m.body.substr(250, 234),
            Body().Text("T2", 162).Text("Z", 68).I16(0).I16(4).bytes());
  ReplyFrame o = Call1(Head(106710, "V", h).bytes());
  ASSERT_EQ(o.I32(12), 2);
  EXPECT_EQ(o.body.size(), 472u * 2 + 16);
  // Each relation object is two qualified names, 2*236 = 472 bytes, starting at offset 16.
  EXPECT_EQ(o.body.substr(16, 472), Qualified("T1", "T2") + Qualified("T1", "A"));
  EXPECT_EQ(o.body.substr(488, 472), Qualified("T1", "T2") + Qualified("T2", "K"));
}

TEST_F(ViewServicesTest, ExportImportCopyAndDelete) {
  Start();
  int32_t h = Open("V");
  BuildFullView("V", h);
  // The export request names the source view in 294 bytes and the target in 297. The exported text
  // has every section renamed from DS.V to DS.W.
  ReplyFrame e = Call1(Body().I32(100810).Text("DS", 33).Text("V", 294).Text("W", 297)
                           .I32(h).bytes());
  ASSERT_EQ(e.I32(0), 100820) << std::hex << e.U16(8);
  // The column with an empty qualifier appears as ".B", the colours come back as BkColor=001:015,
  // and the text has no SQL line.
  const std::string want =
      "[DS.W]\t\tSecurity=5:7:0\t\tGroup=2\t\tBkColor=001:015\r\n"
      "@ Select List=:T1.A:.B:\r\n"
      "@ Select Table List=:T1:\r\n"
      "@ Condition List=:条件1:\r\n"
      "@ Expression List=:E1:\r\n"
      "@ Relation List=:T1.T2:\r\n"
      "[Select.DS.W.T1]\t\tColumn List=:A:\r\n"
      "[Select.DS.W.T1.A]\t\tSort=1\r\n"
      "[Condition.DS.W.条件1]\t\tCondition Code=2\t\tLeft Token ID=4\t\tLeft Token=T1:A\t\t"
      "Right1 Token ID=2\t\tRight1 Token='x'\t\tOpen Code=1\t\tClose Code=0\r\n"
      "[Expression.DS.W.E1]\t\tOperation Code1=3\t\tItem1 Token ID=3\t\tItem1 Token=abc\t\t"
      "Item2 Token ID=1\r\n"
      "[Relation.DS.W.T1.T2]\t\tColor=4\t\tJoin=1\r\n"
      "@ Relation Object List=:T1.A:T2.K:\r\n";
  // The text length is at 12 and the text starts at 16, followed by five zero bytes, so the body
  // is the text length plus 21.
  EXPECT_EQ(e.I32(12), static_cast<int32_t>(want.size()));
  EXPECT_EQ(e.body.size(), want.size() + 21);
  EXPECT_EQ(e.body.substr(16, want.size()), want);
  EXPECT_EQ(e.body.substr(16 + want.size()), std::string(5, '\0'));

  // Import over an existing view replaces all of it.
  int32_t hw = Open("W");
  ExpectOk(Batch(106410, "W", hw, {{1, ConditionBytes(7, 7)}}), 106420);
  // The import replaces all of W. Condition 7, written just before, is gone, and only the imported
  // condition 1 reads back.
  ExpectOk(Head(100910, "W", hw).I32(static_cast<int32_t>(want.size())).Bytes(want).bytes(),
           100920);
  EXPECT_EQ(WorkingCopy().find("条件7"), std::string::npos);
  auto conds = Call(*c_, Head(102810, "W", hw).bytes(), 2);
  EXPECT_EQ(conds[0].I32(12), 1);
  EXPECT_EQ(conds[1].body.substr(4, 804), ConditionBytes(1, 2));

  // Copy to a third name within the data source.
  int32_t hx = Open("X");
  // The copy request has its own layout: the data source in 36 bytes, then the source handle and
  // name, then the target handle and name, each name in 296 bytes.
  ExpectOk(Body().I32(100710).Text("DS", 36).I32(h).Text("V", 296).I32(hx).Text("X", 296)
               .bytes(),
           100720);
  auto x = Call(*c_, Head(101010, "X", hx).bytes(), 7);
  EXPECT_EQ(x[0].I32(12), 5);
  // The SQL slot at 4178 is empty in the copy.
  EXPECT_EQ(x[0].U16(4178), 0) << "a copy has no SQL";
  EXPECT_EQ(x[6].body.substr(4, 236), Qualified("T1", "T2"));

  // Delete cascades over every part of V; W and X stay.
  ExpectOk(Head(100610, "V", h).bytes(), 100620);
  // No V header and no V sub-section remain, while W and X still count as two views.
  const std::string text = WorkingCopy();
  for (const char* gone : {"[DS.V]", ".DS.V."})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
  auto views = Call(*c_, Head(100110, "", 0).bytes(), 2);
  EXPECT_EQ(views[0].I32(12), 2);
}

TEST_F(ViewServicesTest, ViewLimits) {
  std::string list, sections;
  // With 201 names in the view list, the list request fails with 0x7108, and writing a header for
  // a further view fails with 0x9013.
  for (int i = 0; i < 201; ++i) list += ":V" + std::to_string(i);
  StoreText("[View Information]\t\tData Source List=:DS:\n[DS]\t\tView List=" + list + ":\n");
  Start();
  ExpectError(Call1(Head(100110, "", 0).bytes()), 0x7108);
  Reconnect();
  int32_t h = Open("NEW");
  ExpectError(Call1(HeaderWrite("NEW", h, 1, 1, {}, "")), 0x9013);
}

TEST_F(ViewServicesTest, ClosingTheChangedViewCommitsTheStoredFile) {
  StoreText("[View Information]\n");
  Start();
  int32_t h = Open("V", 1);
  // Only the working copy changes here. The stored file is written when the handle closes.
  ExpectOk(HeaderWrite("V", h, 1, 2, {}, "SELECT x"), 103820);
  const std::string work = testutil::ReadFile(StorePath(kPathViewWork));
  EXPECT_EQ(Call1(Head(100310, "", h).bytes()).I32(0), 100320);
  const std::string stored = testutil::ReadFile(zirure_ + "QDBVIW.DAT");
  // The stored file after the close is exactly the complemented working copy.
  EXPECT_EQ(stored, Decode(work));
  // The close also adds the data-source and view-list sections. The space in the SQL is stored as
  // ';'.
  EXPECT_EQ(Decode(stored),
            "[View Information]\t\tData Source List=:DS:\r\n"
            "[DS]\t\tView List=:V:\r\n"
            "[DS.V]\t\tSecurity=1:2:0\t\tGroup=2\t\tSQL=SELECT;x\r\n");
  // Exactly one .bak file is made, and it holds the stored file as it was before the commit.
  int backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(zirure_)) {
    if (entry.path().extension() != ".bak") continue;
    ++backups;
    EXPECT_EQ(Decode(testutil::ReadFile(entry.path().string())), "[View Information]\r\n");
  }
  EXPECT_EQ(backups, 1);
}

// A close whose commit fails (disk full) answers the commit's status and
// keeps the handle with its exclusive lock; the same close goes through once
// there is room.
TEST_F(ViewServicesTest, AFailedCommitFailsTheCloseAndKeepsTheViewLocked) {
  StoreText("[View Information]\n");
  Start();
  int32_t h = Open("V", 1);
  ExpectOk(HeaderWrite("V", h, 1, 2, {}, "SELECT x"), 103820);
  const std::string work = testutil::ReadFile(StorePath(kPathViewWork));
  const std::string stored = testutil::ReadFile(zirure_ + "QDBVIW.DAT");
  // ScopedEnv routes the server's file access through env for this scope. The server runs
  // in-process, so the fault reaches it.
  platform::FaultEnv env;
  platform::ScopedEnv use(&env);
  // A limit of 0 makes every write to the stored file's temporary file fail, so the commit cannot
  // complete.
  env.LimitWrites(0, "QDBVIW.$S$");
  ExpectError(Call1(Head(100310, "", h).bytes()), 0x9024);
  EXPECT_TRUE(h_.WaitPane("定義ファイル更新　異常終了 <" + zirure_ + "QDBVIW.DAT> ディスク容量不足"));
  EXPECT_EQ(testutil::ReadFile(zirure_ + "QDBVIW.DAT"), stored);
  Reconnect();
  // The handle survives the failed close and its session, so its exclusive lock still refuses a
  // new open.
  ExpectError(Call1(OpenBody("V", 1)), 0x9007);
  env.Clear();
  Reconnect();
  // The same handle closes from a new session once writes work again, and the stored file then
  // matches the complemented working copy.
  EXPECT_EQ(Call1(Head(100310, "", h).bytes()).I32(0), 100320);
  EXPECT_EQ(testutil::ReadFile(zirure_ + "QDBVIW.DAT"), Decode(work));
}

TEST_F(ViewServicesTest, HostileRequestsAreRefusedAndTheServerGoesOn) {
  Start();
  int32_t h = Open("V");
  // Every hostile body must leave the working copy exactly as it is now. This includes a batch
  // whose first record is valid, unlike the failing-record batches, where earlier records are
  // written.
  const std::string before = WorkingCopy();
  struct Hostile {
    const char* what;
    std::string body;
  } cases[] = {
      {"batch count 2^31-1", Head(106110, "V", h).I32(0x7FFFFFFF).I32(1).bytes()},
      {"negative batch count", Head(106410, "V", h).I32(-1).bytes()},
      {"unterminated view name",
       Body().I32(106210).Text("DS", 33).Bytes(std::string(295, 'v')).I32(h).I32(0).bytes()},
      {"unterminated table in an order batch",
       Batch(106210, "V", h, {{3, Body().Text("A", 164).bytes()},
                              {3, Body().Bytes(std::string(164, 'b')).bytes()}})},
      {"unterminated name in a record",
       Batch(106110, "V", h, {{1, Qualified("T", "A")},
                              {1, Body().I32(0).Bytes(std::string(162, 't')).Text("A", 70)
                                      .bytes()}})},
      {"import length beyond the body", Head(100910, "V", h).I32(1000).Bytes("[X]\r\n").bytes()},
      {"negative import length", Head(100910, "V", h).I32(-5).bytes()},
      {"head cut short", Body().I32(101010).Text("DS", 33).bytes()},
      {"SQL without its end", Head(103810, "V", h).Bytes(std::string(4200, '\x01')).bytes()},
      {"colour count beyond the colours",
       HeaderWrite("V", h, 1, 1, {}, "").replace(352, 4, Body().I32(5000).bytes())},
      {"select table order too long",
       [&] {
         // 450 distinct names of 151 to 153 characters, each fitting its 164-byte field with room
         // for its end. Only together do they make the order long.
         std::vector<std::pair<int32_t, std::string>> recs;
         for (int i = 0; i < 450; ++i)
           recs.push_back({3, Body().Text(std::string(150, 'o') + std::to_string(i), 164)
                                  .bytes()});
         return Batch(106210, "V", h, recs);
       }()},
  };
  for (const Hostile& k : cases) {
    // A fresh session for each case, because the refusal ends the session it came on.
    Reconnect();
    ReplyFrame r = Call1(k.body);
    EXPECT_EQ(r.I32(0), kErrorTelid) << k.what;
    EXPECT_NE(r.U16(8), 0) << k.what;
    EXPECT_EQ(WorkingCopy(), before) << k.what;
  }
  Reconnect();
  // After all the refusals, a normal seven-frame read still works.
  EXPECT_EQ(Call(*c_, Head(101010, "V", h).bytes(), 7).size(), 7u);
}

TEST_F(ViewServicesTest, DiskFullDuringAViewWriteLeavesEverythingAsItWas) {
  StoreText("[View Information]\n");
  Start();
  int32_t h = Open("V");
  BuildFullView("V", h);
  const std::string before = testutil::ReadFile(StorePath(kPathViewWork));
  const std::string stored = testutil::ReadFile(zirure_ + "QDBVIW.DAT");
  platform::FaultEnv env;
  platform::ScopedEnv use(&env);
  // Writes to any file whose name contains "$S$" stop after 64 bytes, so writing the working
  // copy's temporary file fails partway.
  env.LimitWrites(64, "$S$");
  ExpectError(Call1(HeaderWrite("V", h, 9, 9, {3}, "SELECT z")), 0x901E);
  env.Clear();
  EXPECT_EQ(testutil::ReadFile(StorePath(kPathViewWork)), before);
  EXPECT_EQ(testutil::ReadFile(zirure_ + "QDBVIW.DAT"), stored);
  // The partial temporary file is not left beside the working copy.
  EXPECT_FALSE(testutil::FileExists(std::string(StorePath(kPathViewWork)) + ".$S$"));
}

}  // namespace

// A view read whose working copy opens but cannot be read is answered
// with the error reply 0x9020; nothing is changed, and the server serves the
// same read on a new session once the disk reads again.
TEST_F(ViewServicesTest, AFailingReadOfTheViewFileAnswers9020) {
  StoreText("[View Information]\n");
  Start();
  int32_t h = Open("V");
  BuildFullView("V", h);
  const std::string work = testutil::ReadFile(StorePath(kPathViewWork));
  {
    platform::FaultEnv env;
    platform::ScopedEnv use(&env);
    // Every read of the working copy fails with EIO, while opening it still succeeds.
    env.FailAll(platform::FaultOp::kRead, EIO, StorePath(kPathViewWork));
    auto r = Call(*c_, Head(101010, "V", h).bytes(), 7);
    // Call stops at the error frame, so only one of the seven frames arrives.
    ASSERT_EQ(r.size(), 1u);
    ExpectError(r[0], 0x9020);
    // A positive count shows that the server actually attempted the failing read.
    EXPECT_GT(env.Count(platform::FaultOp::kRead), 0);
  }
  EXPECT_EQ(testutil::ReadFile(StorePath(kPathViewWork)), work);
  // The error ended the session, but the handle is still valid on a new session once the fault
  // scope has ended.
  Reconnect();
  auto r = Call(*c_, Head(101010, "V", h).bytes(), 7);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[2].body.substr(4, 236), Qualified("T1", "A"));
}
