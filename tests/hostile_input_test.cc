// Garbage from the network never takes the server down: random frames to
// every family, truncated requests and lying lengths, then a normal request.
#include <gtest/gtest.h>

#include <random>

#include "tests/util/client.h"
#include "tests/util/server_harness.h"

namespace {

using testutil::Body;
using testutil::Client;

TEST(HostileInputTest, RandomRequestsGetAnAnswerOrAClose) {
  testutil::ServerHarness h;
  ASSERT_TRUE(h.StartAndWait());
  std::mt19937 rng(12345);
  const int32_t families[] = {100000, 200000, 300000, 400000, 500000, 600000};
  for (int i = 0; i < 300; ++i) {
    Client c(h.port());
    ASSERT_TRUE(c.connected());
    int32_t telid = families[rng() % 6] + static_cast<int32_t>(rng() % 100) * 100 + 10;
    std::string body = Body().I32(telid).bytes();
    size_t extra = rng() % 64;
    for (size_t k = 0; k < extra; ++k) body.push_back(static_cast<char>(rng()));
    if (i % 3 == 0) {
      // The header claims more than is sent, then the client goes away.
      std::string frame = Body().I32(0).I32(static_cast<int32_t>(body.size() + 50)).bytes();
      c.SendRaw(frame + body);
      c.Close();
      continue;
    }
    c.Send(body);
    if (telid == 100510) continue;  // answered with nothing at all
    testutil::ReplyFrame r;
    // Either a reply (success or error reply) or a close; never a hang.
    if (c.Recv(&r, 5000)) {
      EXPECT_GE(r.body.size(), 4u);
    }
  }
  Client ok(h.port());
  ASSERT_TRUE(ok.Send(Body().I32(600110).bytes()));
  testutil::ReplyFrame r;
  ASSERT_TRUE(ok.Recv(&r));
  EXPECT_EQ(r.I32(12), 3001);
  EXPECT_TRUE(h.StopAndWait());
}

}  // namespace
