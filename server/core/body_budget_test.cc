#include "server/core/body_budget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class GrowingFrameTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetBodyBudget();
    SetMemAllocFailAboveForTesting(0);
  }
  static void Header(uint32_t body_length, uint8_t* out) {
    StoreLE32(out, 0);
    StoreLE32(out + 4, body_length);
  }
  // Puts n bytes of c into the frame through Room, as receives would.
  static bool Put(GrowingFrame& f, size_t n, char c) {
    while (n > 0) {
      size_t room = 0;
      uint8_t* to = f.Room(&room);
      if (to == nullptr) return false;
      size_t now = room < n ? room : n;
      std::memset(to, c, now);
      f.Filled(now);
      n -= now;
    }
    return true;
  }
};

// The charge follows the buffer, which follows the bytes received: nothing
// before the first, then room that doubles as it fills, at most the
// announced length; the whole frame comes out exactly as it was sent.
TEST_F(GrowingFrameTest, TheChargeGrowsWithTheBytesReceived) {
  const uint32_t announced = 1u << 20;
  uint8_t header[8];
  Header(announced, header);
  BodyReservation held;
  GrowingFrame f(header, announced, &held);
  EXPECT_FALSE(f.started());
  EXPECT_EQ(held.held(), 0u);
  struct Step {
    size_t total;    // body bytes received so far
    uint64_t held;   // charged afterwards
  } steps[] = {
      {1, kFirstBodyRoom},
      {kFirstBodyRoom, kFirstBodyRoom},
      {kFirstBodyRoom + 1, 2 * kFirstBodyRoom},
      {100000, 8 * kFirstBodyRoom},
      {announced, announced},
  };
  size_t sent = 0;
  for (const Step& s : steps) {
    ASSERT_TRUE(Put(f, s.total - sent, static_cast<char>('a' + s.total % 26)));
    sent = s.total;
    EXPECT_EQ(held.held(), s.held) << sent;
    EXPECT_EQ(BodyBytesInFlight(), static_cast<int64_t>(s.held)) << sent;
  }
  ASSERT_TRUE(f.whole());
  Frame frame = f.Take();
  ASSERT_TRUE(frame);
  EXPECT_EQ(FrameBodyLength(frame.get()), announced);
  EXPECT_EQ(FrameBody(frame.get())[0], 'b');                 // the first byte
  EXPECT_EQ(FrameBody(frame.get())[announced - 1], 'a' + announced % 26);
  held.Release();
  EXPECT_EQ(BodyBytesInFlight(), 0);
}

TEST_F(GrowingFrameTest, AGrowthTheBudgetOrTheHeapRefusesFailsAndHoldsWhatItHad) {
  uint8_t header[8];
  Header(100000, header);
  {
    SetBodyBudgetForTesting(3 * kFirstBodyRoom);  // 16K, 32K fit; 64K does not
    BodyReservation held;
    GrowingFrame f(header, 100000, &held);
    EXPECT_TRUE(Put(f, 2 * kFirstBodyRoom, 'x'));
    EXPECT_FALSE(Put(f, 1, 'x'));
    EXPECT_EQ(held.held(), 2 * kFirstBodyRoom);
    ResetBodyBudget();
  }
  {
    SetMemAllocFailAboveForTesting(8 + 2 * kFirstBodyRoom);
    BodyReservation held;
    GrowingFrame f(header, 100000, &held);
    EXPECT_TRUE(Put(f, kFirstBodyRoom, 'x'));
    EXPECT_FALSE(Put(f, 1, 'x'));
    SetMemAllocFailAboveForTesting(0);
  }
  EXPECT_EQ(BodyBytesInFlight(), 0);
  // A body of nothing is a frame of its header alone.
  Header(0, header);
  BodyReservation held;
  GrowingFrame empty(header, 0, &held);
  ASSERT_TRUE(empty.whole());
  Frame frame = empty.Take();
  ASSERT_TRUE(frame);
  EXPECT_EQ(FrameBodyLength(frame.get()), 0u);
  EXPECT_EQ(held.held(), 0u);
}

}  // namespace
