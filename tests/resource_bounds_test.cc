// Bounds on what one client, or many, can hold of the running server: a
// request that trickles in loses its session at the time limit, and request
// bodies in flight stay within the server-wide budget.
#include <gtest/gtest.h>

#include <string>

#include "platform/thread.h"
#include "server/core/body_budget.h"
#include "server/core/intervals.h"
#include "server/core/settings.h"
#include "tests/util/client.h"
#include "tests/util/server_harness.h"

namespace {

using testutil::Body;
using testutil::Client;
using testutil::ReplyFrame;

std::string Frame(const std::string& body) {
  return Body().I32(0).I32(static_cast<int32_t>(body.size())).bytes() + body;
}

// A protocol-level request padded to body_length bytes; the server answers
// it whatever the padding holds.
std::string PaddedProbe(size_t body_length) {
  std::string body = Body().I32(600110).bytes();
  body.resize(body_length, 'p');
  return Frame(body);
}

bool AnsweredWithLevel(Client& c) {
  ReplyFrame r;
  return c.Recv(&r, 10000) && r.I32(0) == 600120 && r.I32(12) == 3001;
}

bool WaitInFlight(int64_t bytes) {
  for (int waited = 0; waited < 10000; waited += 5) {
    if (BodyBytesInFlight() == bytes) return true;
    platform::SleepMs(5);
  }
  return false;
}

// One byte now and then, each well inside the idle limit, used to hold a
// session for ever; now the request must be whole within the idle limit
// from its first byte. The same request in a few quick pieces, after an
// idle pause shorter than the limit, is still answered.
TEST(ResourceBoundsTest, ATricklingClientLosesItsSessionAtTheLimit) {
  testutil::ServerHarness h;
  Intervals iv = testutil::FastIntervals();
  iv.idle_limit_ms = 500;
  SetIntervalsForTesting(iv);
  ASSERT_TRUE(h.StartAndWait());
  const std::string probe = PaddedProbe(4);

  Client quick(h.port());
  platform::SleepMs(300);
  for (size_t at = 0; at < probe.size(); at += 5) {
    ASSERT_TRUE(quick.SendRaw(probe.substr(at, 5)));
    platform::SleepMs(50);
  }
  EXPECT_TRUE(AnsweredWithLevel(quick));
  quick.Close();
  ASSERT_TRUE(h.WaitSessions(0));

  Client trickle(h.port());
  ASSERT_TRUE(h.WaitSessions(1));
  bool dropped = false;
  // 12 bytes, one every 150 ms: 1.8 s for a request the limit gives 0.5 s.
  for (size_t at = 0; at < probe.size() && !dropped; ++at) {
    trickle.SendRaw(probe.substr(at, 1));
    dropped = trickle.ClosedWithoutData(150);
  }
  EXPECT_TRUE(dropped || trickle.ClosedWithoutData(5000))
      << "the trickled request was answered or kept its session";
  EXPECT_TRUE(h.WaitSessions(0));
  EXPECT_TRUE(h.StopAndWait());
}

// Bodies announced by all sessions together stay within the budget: the
// request that would exceed it is refused with 0x8101 before its body is
// allocated, and the budget comes back once a request is answered. The
// budget comes from BODY_BUDGET_MB at service start, or from a test.
TEST(ResourceBoundsTest, BodiesInFlightStayWithinTheBudget) {
  for (bool from_registry : {true, false}) {
    SCOPED_TRACE(from_registry ? "BODY_BUDGET_MB 1" : "budget fixed by the test");
    testutil::ServerHarness h;
    Status st;
    if (from_registry)
      ASSERT_EQ(SetIntSetting(kSettingBodyBudget, 1, &st), 0);
    else
      SetBodyBudgetForTesting(int64_t{1} << 20);
    ASSERT_TRUE(h.StartAndWait());
    EXPECT_EQ(BodyBudget(), int64_t{1} << 20);

    const size_t body = 600 << 10;  // two of them do not fit one MiB
    const std::string first = PaddedProbe(body);
    Client holder(h.port());
    ASSERT_TRUE(holder.SendRaw(first.substr(0, 1000)));
    ASSERT_TRUE(WaitInFlight(static_cast<int64_t>(body)));

    Client refused(h.port());
    ASSERT_TRUE(refused.SendRaw(PaddedProbe(body).substr(0, 8)));
    ReplyFrame r;
    ASSERT_TRUE(refused.Recv(&r, 10000));
    EXPECT_EQ(r.I32(0), 900000);
    EXPECT_EQ(r.I32(4), -1);
    EXPECT_EQ(r.U16(8), 0x8101);
    EXPECT_TRUE(refused.ClosedWithoutData());

    ASSERT_TRUE(holder.SendRaw(first.substr(1000)));
    EXPECT_TRUE(AnsweredWithLevel(holder));
    ASSERT_TRUE(WaitInFlight(0));
    Client later(h.port());
    ASSERT_TRUE(later.SendRaw(PaddedProbe(body)));
    EXPECT_TRUE(AnsweredWithLevel(later));
    EXPECT_TRUE(h.StopAndWait());
    ResetBodyBudget();
  }
}

}  // namespace
