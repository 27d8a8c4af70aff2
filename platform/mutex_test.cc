/*
 * Checks TimedMutex ownership in one sequence: the owner enters twice, another thread times out
 * and cannot release, one release still leaves it held, and only after the second release can
 * another thread acquire it.
 */
#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(TimedMutexTest, OwnerReentersOthersWaitAndTimeOut) {
  platform::TimedMutex m;
  ASSERT_EQ(m.Wait(10), platform::TimedMutex::WaitResult::kAcquired);
  ASSERT_EQ(m.Wait(10), platform::TimedMutex::WaitResult::kAcquired);
  std::thread other([&] {
    EXPECT_EQ(m.Wait(30), platform::TimedMutex::WaitResult::kTimedOut);
    EXPECT_FALSE(m.Release()) << "only the owner may release";
  });
  other.join();
  EXPECT_TRUE(m.Release());
  std::thread still([&] { EXPECT_EQ(m.Wait(30), platform::TimedMutex::WaitResult::kTimedOut); });
  still.join();
  EXPECT_TRUE(m.Release());
  EXPECT_FALSE(m.Release());
  std::thread now([&] {
    EXPECT_EQ(m.Wait(1000), platform::TimedMutex::WaitResult::kAcquired);
    EXPECT_TRUE(m.Release());
  });
  now.join();
}

}  // namespace
