/*
 * Tests the thread context lifecycle against a real slot and SectionMutex. Each test starts with
 * both created, and TearDown closes any leftover context before undoing them in reverse order. The
 * tests cover a zero-filled open, the release of every block on failure and on close, and the
 * no-context status from each section operation. They also cover the seed taken from the clock,
 * the slot errors, and IfmRealloc's growth and failure behaviour.
 */
#include "server/engine/thread_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "platform/random.h"
#include "server/engine/file_ops.h"
#include "server/engine/ifm_heap.h"
#include "server/engine/section_file.h"
#include "server/engine/section_update.h"
#include "tests/util/test_util.h"

namespace {

class ThreadContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status st;
    ASSERT_EQ(ContextSlotAlloc(&st), 0);
    ASSERT_EQ(SectionMutexCreate(&st), 0);
  }
  void TearDown() override {
    // Called with 0 before the teardown calls, since some tests end with an allocation failure
    // armed.
    FailIfmAllocForTesting(0);
    Status st;
    // Its result is ignored, because most tests have already closed their context or never opened
    // one.
    CloseThreadContext(&st);
    SectionMutexClose(&st);
    ContextSlotFree(&st);
  }
};

TEST_F(ThreadContextTest, OpenGivesEmptyCacheAndZeroedBuffers) {
  Status st = 1;
  ASSERT_EQ(OpenThreadContext(&st), 0);
  EXPECT_EQ(st, 0);
  IfmThreadContext* ctx = nullptr;
  ASSERT_EQ(GetThreadContext(&ctx, &st), 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->CachePath[0], '\0');
  EXPECT_EQ(ctx->CacheSection[0], '\0');
  EXPECT_EQ(ctx->RewriteSource, nullptr);
  EXPECT_EQ(ctx->RewriteTemp, nullptr);
  // ASSERT inside the loop stops at the first nonzero byte instead of reporting thousands of
  // failures.
  for (size_t i = 0; i < kValueBufferSize; ++i) ASSERT_EQ(ctx->ValueBuffer[i], 0);
  for (size_t i = 0; i < kLineBufferSize; ++i) ASSERT_EQ(ctx->LineBuffer[i], 0);
  for (size_t i = 0; i < kCacheTextSize; ++i) ASSERT_EQ(ctx->CacheText[i], 0);

  ASSERT_EQ(CloseThreadContext(&st), 0);
  EXPECT_EQ(GetThreadContext(&ctx, &st), -1);
  EXPECT_EQ(st, kStatusNoContext);
  EXPECT_EQ(ctx, nullptr);
}

// The context, then the value, line and cache-text buffers are allocated in
// that order; whichever fails, everything obtained before is released.
TEST_F(ThreadContextTest, FailedAllocationReleasesEverything) {
  // nth picks which IfmAlloc call in OpenThreadContext fails: 1 the record, 2 the value buffer, 3
  // the line buffer, 4 the cache text. Each case must leave the live-block count unchanged and no
  // context installed.
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    const int64_t live = IfmLiveBlocksForTesting();
    FailIfmAllocForTesting(nth);
    Status st = 0;
    EXPECT_EQ(OpenThreadContext(&st), -1);
    EXPECT_EQ(st, kStatusIfmNoMemory);
    EXPECT_EQ(IfmLiveBlocksForTesting(), live);
    IfmThreadContext* ctx = nullptr;
    EXPECT_EQ(GetThreadContext(&ctx, &st), -1);
    EXPECT_EQ(st, kStatusNoContext);
  }
}

TEST_F(ThreadContextTest, CloseReleasesAllFourBlocks) {
  const int64_t live = IfmLiveBlocksForTesting();
  Status st;
  ASSERT_EQ(OpenThreadContext(&st), 0);
  // Four blocks: the record and its three buffers.
  EXPECT_EQ(IfmLiveBlocksForTesting(), live + 4);
  ASSERT_EQ(CloseThreadContext(&st), 0);
  EXPECT_EQ(IfmLiveBlocksForTesting(), live);
}

TEST_F(ThreadContextTest, ThreadWithoutContextGetsNoContextFromEveryOperation) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "F.TXT";
  testutil::WriteFile(path, "[S]\t\tK=v\r\n@L=:a:\r\n");
  // A fresh thread has never opened a context, so every call must fail with kStatusNoContext.
  std::thread([&] {
    Status st = 0;
    char value[68];
    int16_t n;
    EXPECT_EQ(SecLoad(path.c_str(), "S", &st), -1);
    EXPECT_EQ(st, kStatusNoContext);
    EXPECT_EQ(SecGetStr(path.c_str(), "S", "K", value, sizeof value, &st), -1);
    EXPECT_EQ(st, kStatusNoContext);
    EXPECT_EQ(SecGetShort(path.c_str(), "S", "K", &n, &st), -1);
    EXPECT_EQ(st, kStatusNoContext);
    EXPECT_EQ(SecPut(path.c_str(), "S", "@L", ":b:", &st), -1);
    EXPECT_EQ(st, kStatusNoContext);
    EXPECT_EQ(SecBegin(path.c_str(), "S", &st), -1);
    EXPECT_EQ(st, kStatusNoContext);
    EXPECT_EQ(SecCommit(path.c_str(), "S", &st), -1);
    EXPECT_EQ(st, kStatusNoContext);
    EXPECT_EQ(SecAbort(&st), -1);
    EXPECT_EQ(st, kStatusNoContext);
    EXPECT_EQ(CloseThreadContext(&st), -1);
    EXPECT_EQ(st, kStatusNoContext);
  }).join();
  // Nothing was left holding SectionMutex, and the file is untouched.
  Status st;
  // A zero-byte append must succeed here, and the content check that follows compares against the
  // text written above.
  ASSERT_EQ(FileAppend(path.c_str(), "", 0, &st), 0);
  EXPECT_EQ(testutil::ReadFile(path), "[S]\t\tK=v\r\n@L=:a:\r\n");
}

// Two sessions that open in the same second draw the same handle sequence.
TEST_F(ThreadContextTest, OpenSeedsTheGeneratorWithTheCurrentSecond) {
  // Repeats until the open and the three draws fall within one second, so the seed is known to
  // equal before.
  for (;;) {
    const int64_t before = platform::NowSeconds();
    Status st;
    ASSERT_EQ(OpenThreadContext(&st), 0);
    int drawn[3];
    for (int& d : drawn) d = platform::NextThreadRandom();
    ASSERT_EQ(CloseThreadContext(&st), 0);
    if (platform::NowSeconds() != before) continue;  // crossed a second; again
    // Reseeding with that same second must replay the same three values.
    platform::SeedThreadRandom(static_cast<uint32_t>(before));
    for (int d : drawn) EXPECT_EQ(d, platform::NextThreadRandom());
    break;
  }
}

TEST_F(ThreadContextTest, SlotFailures) {
  Status st = 0;
  EXPECT_EQ(ContextSlotAlloc(&st), -1);  // already allocated by SetUp
  EXPECT_EQ(st, kStatusSlotAlloc);
  ASSERT_EQ(ContextSlotFree(&st), 0);
  EXPECT_EQ(ContextSlotFree(&st), -1);
  EXPECT_EQ(st, kStatusSlotFree);
  // With the slot freed, open gets as far as Set and fails there, giving kStatusSlotSet rather
  // than a memory status.
  EXPECT_EQ(OpenThreadContext(&st), -1);
  EXPECT_EQ(st, kStatusSlotSet);
  // Reallocated so that TearDown's free still matches.
  ASSERT_EQ(ContextSlotAlloc(&st), 0);
}

TEST(IfmHeapTest, ReallocZeroFillsGrowthAndKeepsBlockOnFailure) {
  auto* p = static_cast<unsigned char*>(IfmAlloc(__FILE__, __LINE__, 8));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 8);
  // Arms the next IfmAlloc call to fail, so the grow to 64 bytes returns null and p keeps its
  // bytes.
  FailIfmAllocForTesting(1);
  EXPECT_EQ(IfmRealloc(__FILE__, __LINE__, p, 8, 64), nullptr);
  EXPECT_EQ(p[7], 0xAB);
  auto* q = static_cast<unsigned char*>(IfmRealloc(__FILE__, __LINE__, p, 8, 4096));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[7], 0xAB);
  // Growth from 8 to 4096 zero-fills every byte past the old size.
  for (size_t i = 8; i < 4096; ++i) ASSERT_EQ(q[i], 0);
  IfmFree(__FILE__, __LINE__, q);
  // Freeing a null pointer is accepted.
  IfmFree(__FILE__, __LINE__, nullptr);
}

}  // namespace
