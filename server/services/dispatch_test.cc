/*
 * Drives the dispatchers through their public entry points with frames built from test bodies. It
 * checks each family's empty and unknown statuses, the telid ranges DispatcherFor refuses, listed
 * against unlisted samples, the protocol-level reply field by field, the ignored service, and lock
 * handlers refusing short bodies. Each request frame is a temporary that lives until the end of
 * the full expression holding the call.
 */
#include "server/services/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/util/client.h"

namespace {

// Allocates a frame whose body length is the string's size and copies the string in as the body.
Frame MakeRequest(const std::string& body) {
  uint8_t* p;
  Frame f = AllocFrame(static_cast<uint32_t>(body.size()), &p);
  std::memcpy(p, body.data(), body.size());
  return f;
}

struct FamilyCase {
  int32_t telid;        // routes the request to a family
  Status empty_status;  // body length 0
  Status unknown_status;
};

TEST(DispatchTest, FamiliesAnswerTheirStatusesForEmptyAndUnknownRequests) {
  // View and data source share the 0x71xx statuses and the other three the 0x21xx ones, matching
  // the Family definitions.
  const FamilyCase cases[] = {
      {100000, 0x7101, 0x7102}, {200000, 0x2101, 0x2102}, {300000, 0x7101, 0x7102},
      {500000, 0x2101, 0x2102}, {600000, 0x2101, 0x2102},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.telid);
    Dispatcher d = DispatcherFor(c.telid);
    ASSERT_NE(d, nullptr);
    ReplyList replies;
    Status st = 0;
    EXPECT_EQ(d(MakeRequest("").get(), &replies, &st), -1);
    EXPECT_EQ(st, c.empty_status);
    // c.telid + 99910 stays inside the family's range but in no table, e.g. 100000 gives 199910.
    EXPECT_EQ(d(MakeRequest(testutil::Body().I32(c.telid + 99910).bytes()).get(), &replies, &st),
              -1);
    EXPECT_EQ(st, c.unknown_status);
    // Too short to hold a telid.
    EXPECT_EQ(d(MakeRequest("\x01").get(), &replies, &st), -1);
    EXPECT_EQ(st, c.unknown_status);
    EXPECT_TRUE(replies.empty());
  }
  // 400110 and 400210 lie in the session-control range; 99999 and 700000 sit just outside the
  // first and last families.
  EXPECT_EQ(DispatcherFor(400110), nullptr);
  EXPECT_EQ(DispatcherFor(400210), nullptr);
  EXPECT_EQ(DispatcherFor(99999), nullptr);
  EXPECT_EQ(DispatcherFor(700000), nullptr);
}

TEST(DispatchTest, NotInTheTableSamplesAreRefused) {
  // Samples off every table: a gap in data sources, an info telid past its only entry, and a view
  // telid that is not a multiple of 10 offset.
  for (int32_t telid : {301010, 600210, 100120}) {
    ReplyList replies;
    Status st;
    EXPECT_EQ(DispatcherFor(telid)(MakeRequest(testutil::Body().I32(telid).bytes()).get(),
                                   &replies, &st),
              -1);
    // The division picks the family digit: 6 expects 0x2102, while 3 and 1 expect 0x7102.
    EXPECT_EQ(st, telid / 100000 == 6 ? 0x2102 : 0x7102);
    EXPECT_FALSE(IsKnownService(telid));
  }
  EXPECT_TRUE(IsKnownService(106910));
  EXPECT_TRUE(IsKnownService(302510));
  EXPECT_TRUE(IsKnownService(500610));
}

TEST(DispatchTest, ProtocolLevelIs3001WhateverTheBodyHolds) {
  // An empty tail and 100 bytes of 0xFF give the same reply, so the handler reads nothing past the
  // telid.
  for (const std::string& rest : {std::string(), std::string(100, '\xFF')}) {
    ReplyList replies;
    // st starts non-zero to show the dispatcher resets it to 0.
    Status st = 1;
    ASSERT_EQ(DispatchInfoService(MakeRequest(testutil::Body().I32(600110).bytes() + rest).get(),
                                  &replies, &st),
              0);
    EXPECT_EQ(st, 0);
    ASSERT_EQ(replies.size(), 1u);
    const uint8_t* f = replies[0].get();
    EXPECT_EQ(LoadLE32(f), 0u);
    // 16 bytes: the reply telid, two zero words, then the level.
    ASSERT_EQ(FrameBodyLength(f), 16u);
    EXPECT_EQ(LoadLE32(FrameBody(f)), 600120u);
    EXPECT_EQ(LoadLE32(FrameBody(f) + 4), 0u);
    EXPECT_EQ(LoadLE32(FrameBody(f) + 8), 0u);
    EXPECT_EQ(LoadLE32(FrameBody(f) + 12), 3001u);
  }
}

TEST(DispatchTest, IgnoredServiceSucceedsWithoutReplies) {
  ReplyList replies;
  Status st;
  EXPECT_EQ(DispatchViewService(MakeRequest(testutil::Body().I32(100510).bytes()).get(),
                                &replies, &st),
            0);
  EXPECT_TRUE(replies.empty());
}

TEST(DispatchTest, LockServicesRefuseBodiesShorterThanTheirFields) {
  for (int32_t telid : {300110, 300210, 300310}) {
    ReplyList replies;
    Status st;
    // The body ends right after the name text, so the refusal is the data-source family's
    // empty-request status, not unknown-service.
    std::string body = testutil::Body().I32(telid).Text("DS", 36).bytes();  // no handle
    EXPECT_EQ(DispatchDataSourceService(MakeRequest(body).get(), &replies, &st), -1);
    EXPECT_EQ(st, 0x7101);
    EXPECT_TRUE(replies.empty());
  }
}

}  // namespace
