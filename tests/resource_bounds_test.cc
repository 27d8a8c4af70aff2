// Bounds on what one client, or many, can hold of the running server: a
// request that trickles in loses its session at the time limit, and request
// bodies in flight stay within the server-wide budget.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Bodies in flight stay within the budget: what sessions hold of their
// bodies is counted together, a request whose body would take the count
// above the budget is refused with 0x8101, and the budget comes back once a
// request is answered. The budget comes from BODY_BUDGET_MB at service
// start, or from a test.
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

    // The holder sends all of a 900 KiB request but its last byte, which
    // the server must hold; a 600 KiB request does not fit beside it.
    const size_t body = 900 << 10;
    const std::string first = PaddedProbe(body);
    Client holder(h.port());
    ASSERT_TRUE(holder.SendRaw(first.substr(0, first.size() - 1)));
    for (int waited = 0; BodyBytesInFlight() < static_cast<int64_t>(body) - 1; waited += 5) {
      ASSERT_LT(waited, 10000) << "in flight: " << BodyBytesInFlight();
      platform::SleepMs(5);
    }

    Client refused(h.port());
    const std::string second = PaddedProbe(600 << 10);
    // The server stops reading when it refuses; what it has not read yet
    // may make the send fail, not the reply go missing.
    std::thread sender([&] { refused.SendRaw(second); });
    ReplyFrame r;
    ASSERT_TRUE(refused.Recv(&r, 10000));
    sender.join();
    EXPECT_EQ(r.I32(0), 900000);
    EXPECT_EQ(r.I32(4), -1);
    EXPECT_EQ(r.U16(8), 0x8101);

    ASSERT_TRUE(holder.SendRaw(first.substr(first.size() - 1)));
    EXPECT_TRUE(AnsweredWithLevel(holder));
    ASSERT_TRUE(WaitInFlight(0));
    Client later(h.port());
    ASSERT_TRUE(later.SendRaw(second));
    EXPECT_TRUE(AnsweredWithLevel(later));
    EXPECT_TRUE(h.StopAndWait());
    ResetBodyBudget();
  }
}

// Sixteen clients announce the largest body a request may have, sixteen
// times the budget together, and then trickle a byte now and then. Only
// what they have sent counts against the budget, so another client is
// served all along, small requests and large, and none of them is refused.
TEST(ResourceBoundsTest, TricklingClientsDoNotStarveTheOthers) {
  testutil::ServerHarness h;
  const int64_t budget = int64_t{64} << 20;
  SetBodyBudgetForTesting(budget);
  ASSERT_TRUE(h.StartAndWait());
  const uint32_t announced = 64u << 20;  // the most a request may announce
  std::vector<std::unique_ptr<Client>> tricklers;
  for (int i = 0; i < 16; ++i) {
    tricklers.push_back(std::make_unique<Client>(h.port()));
    ASSERT_TRUE(tricklers.back()->SendRaw(
        Body().I32(0).I32(static_cast<int32_t>(announced)).I32(600110).bytes()));
  }
  ASSERT_TRUE(h.WaitSessions(16));
  EXPECT_GT(int64_t{16} * announced, budget);

  Client served(h.port());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (auto& t : tricklers) ASSERT_TRUE(t->SendRaw("p"));
    ASSERT_TRUE(served.SendRaw(PaddedProbe(4)));
    EXPECT_TRUE(AnsweredWithLevel(served));
    ASSERT_TRUE(served.SendRaw(PaddedProbe(1 << 20)));
    EXPECT_TRUE(AnsweredWithLevel(served));
  }
  // A trickler that had been refused would find its error reply waiting.
  for (auto& t : tricklers) {
    ReplyFrame r;
    EXPECT_FALSE(t->Recv(&r, 20)) << "a trickler was answered " << std::hex << r.U16(8);
  }
  tricklers.clear();
  EXPECT_TRUE(h.StopAndWait());
  ResetBodyBudget();
}

}  // namespace
