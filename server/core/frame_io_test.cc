// Frames through a real loopback connection: the server side is read with
// RecvFrame in the test thread, the client side is a plain socket.
#include "server/core/frame_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/socket.h"
#include "platform/thread.h"
#include "server/core/intervals.h"
#include "server/core/server_state.h"
#include "tests/util/client.h"
#include "tests/util/server_harness.h"

namespace {

class FrameIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Intervals iv = testutil::FastIntervals();
    iv.idle_limit_ms = 300;
    SetIntervalsForTesting(iv);
    ASSERT_EQ(MutexCreate(&ServerMutex), 0);
    ServerState = kStateRunning;
    listener_ = platform::SocketCreateTcp();
    ASSERT_TRUE(platform::SocketBindAny(listener_, 0));
    ASSERT_TRUE(platform::SocketListen(listener_, 4));
    client_ = std::make_unique<testutil::Client>(platform::SocketLocalPort(listener_));
    ASSERT_TRUE(client_->connected());
    std::string peer;
    server_ = platform::SocketAccept(listener_, &peer);
    ASSERT_NE(server_, platform::kInvalidSocket);
    ASSERT_TRUE(platform::SocketSetNonBlocking(server_, true));
  }
  void TearDown() override {
    platform::SocketClose(server_);
    platform::SocketClose(listener_);
    client_.reset();
    ServerState = kStateStopped;
    ResetBodyBudget();
    MutexClose(ServerMutex);
    ServerMutex = nullptr;
    ResetIntervals();
  }

  platform::SocketHandle listener_ = platform::kInvalidSocket;
  platform::SocketHandle server_ = platform::kInvalidSocket;
  std::unique_ptr<testutil::Client> client_;
  BodyReservation held_;
};

std::string Header(uint32_t body_length) {
  return testutil::Body().I32(0).I32(static_cast<int32_t>(body_length)).bytes();
}

TEST_F(FrameIoTest, HeaderInPiecesIsAssembled) {
  std::string frame = Header(8) + testutil::Body().I32(600110).I32(7).bytes();
  std::thread sender([&] {
    client_->SendRaw(frame.substr(0, 3));
    platform::SleepMs(50);
    client_->SendRaw(frame.substr(3, 5));
    platform::SleepMs(50);
    client_->SendRaw(frame.substr(8));
  });
  Frame f;
  Status st = 1;
  EXPECT_EQ(RecvFrame(server_, &f, &held_, &st), 0);
  sender.join();
  EXPECT_EQ(st, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(FrameBodyLength(f.get()), 8u);
  EXPECT_EQ(LoadLE32(FrameBody(f.get())), 600110u);
  EXPECT_EQ(LoadLE32(FrameBody(f.get()) + 4), 7u);
}

TEST_F(FrameIoTest, ZeroBodyIsAWholeFrame) {
  client_->SendRaw(Header(0));
  Frame f;
  Status st;
  ASSERT_EQ(RecvFrame(server_, &f, &held_, &st), 0);
  EXPECT_EQ(FrameBodyLength(f.get()), 0u);
}

TEST_F(FrameIoTest, OversizedBodyIsRefusedWithoutAllocating) {
  TakeLargestMemAllocForTesting();
  client_->SendRaw(Header(kMaxBodyLength + 1));
  Frame f;
  Status st;
  EXPECT_EQ(RecvFrame(server_, &f, &held_, &st), -1);
  EXPECT_EQ(st, kStatusNoMemory);
  EXPECT_FALSE(f);
  EXPECT_LT(TakeLargestMemAllocForTesting(), size_t{1} << 20);
}

TEST_F(FrameIoTest, PeerClosingMidBodyEndsTheReceive) {
  client_->SendRaw(Header(100) + "abc");
  client_->Close();
  Frame f;
  Status st;
  EXPECT_EQ(RecvFrame(server_, &f, &held_, &st), 1);
  EXPECT_EQ(st, kStatusIdleOrLost);
  EXPECT_FALSE(f);
}

TEST_F(FrameIoTest, StalledBodyEndsAtTheIdleLimit) {
  client_->SendRaw(Header(100) + "abc");
  Frame f;
  Status st;
  EXPECT_EQ(RecvFrame(server_, &f, &held_, &st), 1);
  EXPECT_EQ(st, kStatusIdleOrLost);
}

// Each byte comes well within the idle limit, but the request as a whole
// does not: it ends at the limit counted from its first byte.
TEST_F(FrameIoTest, ATrickledRequestEndsAtTheLimitFromItsFirstByte) {
  const std::string frame = Header(4) + testutil::Body().I32(600110).bytes();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (size_t i = 0; i < frame.size() && !done; ++i) {
      client_->SendRaw(frame.substr(i, 1));
      platform::SleepMs(60);  // 12 bytes take 720 ms, the limit is 300 ms
    }
  });
  Frame f;
  Status st;
  EXPECT_EQ(RecvFrame(server_, &f, &held_, &st), 1);
  done = true;
  sender.join();
  EXPECT_EQ(st, kStatusIdleOrLost);
  EXPECT_FALSE(f);
  EXPECT_EQ(held_.held(), 0u);
}

// A body is counted against the server-wide budget as its buffer grows,
// until the caller lets it go; one whose room would exceed the budget is
// refused, and a refused or failed receive holds nothing. A header alone
// holds nothing: a large announced body costs only what has come of it.
TEST_F(FrameIoTest, BodiesInFlightAreHeldAgainstTheBudget) {
  SetBodyBudgetForTesting(100);
  client_->SendRaw(Header(60) + std::string(60, 'a'));
  Frame f;
  Status st;
  ASSERT_EQ(RecvFrame(server_, &f, &held_, &st), 0);
  EXPECT_EQ(held_.held(), 60u);
  EXPECT_EQ(BodyBytesInFlight(), 60);

  TakeLargestMemAllocForTesting();
  client_->SendRaw(Header(50));
  BodyReservation second;
  Frame g;
  EXPECT_EQ(RecvFrame(server_, &g, &second, &st), -1);
  EXPECT_EQ(st, kStatusNoMemory);
  EXPECT_FALSE(g);
  EXPECT_LT(TakeLargestMemAllocForTesting(), size_t{50});
  EXPECT_EQ(second.held(), 0u);
  EXPECT_EQ(BodyBytesInFlight(), 60);

  // A stalled body gives its share back when the receive ends.
  held_.Release();
  client_->SendRaw(Header(90) + "x");
  EXPECT_EQ(RecvFrame(server_, &g, &second, &st), 1);
  EXPECT_EQ(BodyBytesInFlight(), 0);

  // 64 MiB announced against a budget of 1 MiB, 10 bytes sent: not refused,
  // the body waits for the rest until the time limit.
  SetBodyBudgetForTesting(int64_t{1} << 20);
  client_->SendRaw(Header(kMaxBodyLength) + std::string(10, 'b'));
  RecvAhead ahead;
  EXPECT_EQ(RecvFrame(server_, &g, &second, &st, &ahead), 1);
  EXPECT_EQ(BodyBytesInFlight(), 0);
  ResetBodyBudget();
}

TEST_F(FrameIoTest, IdleClientIsDroppedWithoutReply) {
  Frame f;
  Status st;
  EXPECT_EQ(RecvFrame(server_, &f, &held_, &st), 1);
  EXPECT_EQ(st, kStatusIdleOrLost);
}

TEST_F(FrameIoTest, StopEndsHeaderAndBodyPhases) {
  for (const std::string& sent : {std::string(), Header(100) + "x"}) {
    client_->SendRaw(sent);
    ServerState = kStateStopping;
    Frame f;
    Status st;
    EXPECT_EQ(RecvFrame(server_, &f, &held_, &st), 1);
    EXPECT_EQ(st, kStatusServerStopping);
    ServerState = kStateRunning;
  }
}

TEST_F(FrameIoTest, ErrorReplyIsTwentyExactBytes) {
  ASSERT_EQ(SendErrorReply(server_, kStatusUnroutedTelid), 0);
  std::string got;
  ASSERT_TRUE(client_->RecvBytes(20, &got));
  const unsigned char want[20] = {0, 0, 0, 0, 12, 0, 0, 0, 0xA0, 0xBB, 0x0D, 0,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0x13, 0x81, 0, 0};
  EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(want), 20));
}

TEST_F(FrameIoTest, SeveralFramesGoInOrderAndWhole) {
  std::vector<Frame> frames;
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t* body;
    // Large enough that one send does not take it all.
    frames.push_back(AllocFrame(4 + i * 3000000, &body));
    StoreLE32(body, 100 + i);
  }
  std::thread reader([&] {
    for (uint32_t i = 0; i < 3; ++i) {
      testutil::ReplyFrame r;
      ASSERT_TRUE(client_->Recv(&r, 10000));
      EXPECT_EQ(r.body.size(), 4 + i * 3000000);
      EXPECT_EQ(r.I32(0), static_cast<int32_t>(100 + i));
    }
  });
  Status st;
  EXPECT_EQ(SendFrames(server_, frames, &st), 0);
  reader.join();
  EXPECT_EQ(SendFrames(server_, std::vector<Frame>(), &st), 0);
}

// A peer that does not read: the replies wait for it (up to the idle limit),
// but an error reply after such a send is tried once and gives up at once,
// so the session does not hold its slot for a second idle period.
TEST_F(FrameIoTest, ErrorReplyAfterAStalledSendDoesNotWaitAgain) {
  Intervals iv = testutil::FastIntervals();
  iv.idle_limit_ms = 600000;  // a wait would outlast the test's time-out
  SetIntervalsForTesting(iv);
  const std::string big(1 << 20, 'x');
  uint8_t* body = nullptr;
  Frame frame = AllocFrame(static_cast<uint32_t>(big.size()), &body);
  std::memcpy(body, big.data(), big.size());
  const uint8_t* frames[1] = {frame.get()};
  // Fill the socket with what the peer never reads, without waiting.
  Status st = 0;
  int full = 0;
  for (int i = 0; i < 64 && full == 0; ++i) full = SendFrames(server_, 1, frames, &st, false);
  ASSERT_EQ(full, -1) << "the peer's buffers never filled";
  EXPECT_EQ(st, kStatusSend);
  EXPECT_EQ(SendErrorReply(server_, 0x8111, /*wait_when_full=*/false), -1);
}

// Requests that arrive together are read together: each comes out whole and
// in order, a body larger than the read-ahead included, and what belongs to
// the next request waits for it.
TEST_F(FrameIoTest, RequestsArrivingTogetherComeOutWholeAndInOrder) {
  auto frame = [](int32_t telid, size_t extra) {
    std::string body = testutil::Body().I32(telid).bytes() + std::string(extra, 'b');
    return Header(static_cast<uint32_t>(body.size())) + body;
  };
  const std::string big = frame(3, RecvAhead::kSize * 2);
  std::string all = frame(1, 0) + frame(2, 100) + big + frame(4, 7);
  std::thread sender([&] {
    client_->SendRaw(all.substr(0, all.size() - 5));
    platform::SleepMs(50);
    client_->SendRaw(all.substr(all.size() - 5));  // the last one arrives in two parts
  });
  RecvAhead ahead;
  const size_t sizes[] = {4, 104, 4 + RecvAhead::kSize * 2, 11};
  for (int32_t telid = 1; telid <= 4; ++telid) {
    SCOPED_TRACE(telid);
    BodyReservation reserved;
    Frame f;
    Status st = 1;
    ASSERT_EQ(RecvFrame(server_, &f, &reserved, &st, &ahead), 0);
    EXPECT_EQ(FrameBodyLength(f.get()), sizes[telid - 1]);
    EXPECT_EQ(static_cast<int32_t>(LoadLE32(FrameBody(f.get()))), telid);
    EXPECT_EQ(FrameBody(f.get())[FrameBodyLength(f.get()) - 1], telid == 1 ? 0 : 'b');
  }
  sender.join();
  EXPECT_EQ(ahead.end - ahead.start, 0u);
}

}  // namespace
