#include "platform/mutex.h"

#include <chrono>

namespace platform {

TimedMutex::WaitResult TimedMutex::Wait(int timeout_ms) {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(mu_);
  if (depth_ > 0 && owner_ == me) {
    ++depth_;
    return WaitResult::kAcquired;
  }
  if (!cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                    [this] { return depth_ == 0; })) {
    return WaitResult::kTimedOut;
  }
  owner_ = me;
  depth_ = 1;
  return WaitResult::kAcquired;
}

bool TimedMutex::Release() {
  std::unique_lock<std::mutex> lk(mu_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    // Notified under the lock: once a waiter may go on, it may also close
    // the mutex, and nothing here touches it after that.
    cv_.notify_one();
  }
  return true;
}

bool TimedMutex::HeldByCaller() {
  std::lock_guard<std::mutex> lk(mu_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

}  // namespace platform
