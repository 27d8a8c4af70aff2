/*
 * Tests RequestReader's bounds checks, the single failure rule and buffer layout of Replies, and
 * RunBatch's check-then-apply order. Requests are built by copying a test body into a freshly
 * allocated frame. Replies go into a local ReplyList that the tests inspect directly. Allocation
 * failures are forced by capping allocation size and resetting the cap right after each use.
 */
#include "server/services/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/util/client.h"

namespace {

// The frame's body length is body.size(), so the reader's bounds are exactly the test body.
Frame MakeRequest(const std::string& body) {
  uint8_t* p;
  Frame f = AllocFrame(static_cast<uint32_t>(body.size()), &p);
  std::memcpy(p, body.data(), body.size());
  return f;
}

TEST(RequestReaderTest, FieldsInsideTheBodyAreRead) {
  // Eight bytes of two integers, then "ab", a zero byte and "cd" at offsets 8 to 12.
  std::string body = testutil::Body().I32(100110).I32(-7).bytes() + std::string("ab\0cd", 5);
  Frame f = MakeRequest(body);
  RequestReader r(f.get(), 0x7101);
  EXPECT_EQ(r.I32(0), 100110);
  EXPECT_EQ(r.I32(4), -7);
  char name[6];
  // The terminator at offset 10 lies inside the 5-byte field, so the name is "ab".
  EXPECT_TRUE(r.Name(8, 5, name));
  EXPECT_STREQ(name, "ab");
  EXPECT_TRUE(r.Text(11, 2, name));  // no terminator: cut at the field
  EXPECT_STREQ(name, "cd");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.status(), 0);
}

TEST(RequestReaderTest, AnythingBeyondTheBodyFailsTheRequest) {
  // The body is 11 bytes. I32 at 8 needs four but three remain, and I16 at 11 starts at the end.
  // Text needs offsets 8 to 11, and Name fits but "xyz" has no terminator. The huge offset lies
  // past the body.
  const std::string body = testutil::Body().I32(1).I32(2).bytes() + "xyz";  // 11 bytes
  struct Case {
    const char* what;
    bool (*read)(RequestReader&);
  } cases[] = {
      {"I32 across the end", [](RequestReader& r) { return r.I32(8) != 0; }},
      {"I16 past the end", [](RequestReader& r) { return r.I16(11) != 0; }},
      {"text wider than the rest",
       [](RequestReader& r) {
         char out[8];
         return r.Text(8, 4, out);
       }},
      {"name without terminator",
       [](RequestReader& r) {
         char out[4];
         return r.Name(8, 3, out);
       }},
      {"bytes at a huge offset",
       [](RequestReader& r) { return r.Bytes(0xFFFFFFF0u, 32) != nullptr; }},
      {"records that do not fit",
       [](RequestReader& r) {
         int32_t n;
         return r.Records(4, 8, 2, &n);  // 2 records of 2 bytes need 4, 3 remain
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame f = MakeRequest(body);
    RequestReader r(f.get(), 0x2101);
    c.read(r);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status(), 0x2101);
    // After any failure even an in-bounds read gives 0.
    EXPECT_EQ(r.I32(0), 0) << "a failed reader reads nothing more";
  }
}

TEST(RequestReaderTest, NegativeCountsAreRefused) {
  const std::string body = testutil::Body().I32(-1).I32(0).bytes();
  Frame f = MakeRequest(body);
  RequestReader r(f.get(), 0x7101);
  int32_t n;
  // A count of -1 fits its field but is refused as impossible, with the family's status.
  EXPECT_FALSE(r.Records(0, 4, 4, &n));
  EXPECT_EQ(r.status(), 0x7101);
}

TEST(RequestReaderTest, HugeCountsDoNotWrapAround) {
  const std::string body = testutil::Body().I32(0x7FFFFFFF).bytes() + std::string(64, 'r');
  Frame f = MakeRequest(body);
  RequestReader r(f.get(), 0x7101);
  int32_t n = -1;
  // The count times the record size is computed in 64 bits (about 2^61), so it cannot wrap into
  // something that fits 64 bytes; the count is reset to 0.
  EXPECT_FALSE(r.Records(0, 4, 0x40000000u, &n));
  EXPECT_EQ(n, 0);
  RequestReader fits(f.get(), 0x7101);
  EXPECT_FALSE(fits.Records(0, 4, 1, &n));  // 2^31-1 one-byte records, 64 there
}

// One failure rule: whatever fails a request, the replies built before it
// are freed and the status tells why.
TEST(RepliesTest, AFailureFreesEveryReplyBuiltSoFar) {
  struct Case {
    const char* what;
    int (*fail)(Replies&);
    Status status;
  } cases[] = {
      {"a later buffer that cannot be allocated",
       [](Replies& out) {
         // Allocations above 1000 bytes fail, so the 2000-byte continuation fails after the two
         // smaller replies exist.
         SetMemAllocFailAboveForTesting(1000);
         bool added = out.AddContinuation(100122, 2000) != nullptr;
         SetMemAllocFailAboveForTesting(0);
         return added ? 0 : -1;
       },
       0x7103},
      {"a list whose second buffer cannot be allocated",
       [](Replies& out) {
         uint8_t *head, *list;
         SetMemAllocFailAboveForTesting(1000);
         // The head with 8 data bytes fits under the cap, but the 2000-byte list does not; the
         // head just pushed is freed with the rest.
         bool added = out.AddList(102821, 8, 2000, &head, &list);
         SetMemAllocFailAboveForTesting(0);
         return added ? 0 : -1;
       },
       0x7103},
      {"a buffer of another family's status",
       [](Replies& out) { return out.Add(300520, uint64_t{1} << 33, 0x2103) != nullptr ? 0 : -1; },
       0x2103},
      {"a store call that failed",
       [](Replies& out) {
         *out.status() = 0x9011;
         return out.Fail();
       },
       0x9011},
      {"a limit", [](Replies& out) { return out.Fail(0x7106); }, 0x7106},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyList list;
    // Starts nonzero to show that the constructor clears it.
    Status status = 0xFFFF;
    Replies out(&list, &status, 0x7103);
    EXPECT_EQ(status, 0);
    ASSERT_NE(out.Add(101021, 100), nullptr);
    ASSERT_NE(out.AddContinuation(101022, 324), nullptr);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(c.fail(out), -1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(status, c.status);
  }
}

TEST(RepliesTest, BuffersCarryTheirHeadsAndZeroedData) {
  ReplyList list;
  Status status;
  Replies out(&list, &status, 0x2103);
  uint8_t *head = nullptr, *records = nullptr;
  ASSERT_TRUE(out.AddList(300421, 8, 168, &head, &records));
  ASSERT_EQ(out.HeadOnly(300620), 0);
  ASSERT_EQ(list.size(), 3u);
  // 12-byte head plus 8 data bytes gives 20. The continuation is 4 + 168 = 172 bytes, and HeadOnly
  // is the 12-byte head alone.
  EXPECT_EQ(FrameBodyLength(list[0].get()), 20u);
  EXPECT_EQ(LoadLE32(FrameBody(list[0].get())), 300421u);
  EXPECT_EQ(head, FrameBody(list[0].get()) + 12);
  EXPECT_EQ(FrameBodyLength(list[1].get()), 172u);
  EXPECT_EQ(LoadLE32(FrameBody(list[1].get())), 300422u);
  EXPECT_EQ(records, FrameBody(list[1].get()) + 4);
  EXPECT_EQ(FrameBodyLength(list[2].get()), 12u);
  // Everything after the id is zero: result, status, padding and data.
  for (uint32_t i = 4; i < 20; ++i) EXPECT_EQ(FrameBody(list[0].get())[i], 0) << i;
}

// Every record is checked before any is applied; the first failing record
// ends the batch with the ones before it applied.
TEST(RunBatchTest, ChecksAllThenAppliesInOrderUpToTheFirstFailure) {
  // Records of 8 bytes: operation code, then a value.
  std::string records;
  // Four 8-byte records with values 10, 40, 20 and 10; value 20 is the third record, op 2.
  for (int32_t op : {1, 4, 2, 1}) records += testutil::Body().I32(op).I32(op * 10).bytes();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(records.data());
  struct Case {
    const char* what;
    int32_t refuse_value;  // check refuses the record with this value
    int32_t fail_value;    // apply fails on the record with this value
    int result;
    Status status;
    std::vector<int32_t> applied;
  } cases[] = {
      {"all applied", -1, -1, 0, 0, {1, 4, 2, 1}},
      {"a refused record: none applied", 20, -1, -1, 0x9002, {}},
      {"a failing record: those before stay", -1, 20, -1, 0x9008, {1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> applied;
    Status status = 0;
    int r = RunBatch(
        p, 4, 8,
        [&](const uint8_t* rec) -> Status {
          return static_cast<int32_t>(LoadLE32(rec + 4)) == c.refuse_value ? 0x9002 : 0;
        },
        [&](int32_t op, const uint8_t* rec, Status* st) {
          if (static_cast<int32_t>(LoadLE32(rec + 4)) == c.fail_value) {
            *st = 0x9008;
            return -1;
          }
          applied.push_back(op);
          return 0;
        },
        &status);
    // Refusing value 20 in check means apply never runs. Failing it in apply leaves ops 1 and 4
    // applied, and RunBatch stops there.
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(applied, c.applied);
  }
}

}  // namespace
