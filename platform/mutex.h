// A re-entrant mutex with a timed wait, in place of the original platform's
// unnamed kernel mutex: the owner may take it again, and only the owner may
// release it (a release by another thread fails instead of corrupting it).
#ifndef PLATFORM_MUTEX_H_
#define PLATFORM_MUTEX_H_

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

class TimedMutex {
 public:
  enum class WaitResult { kAcquired, kTimedOut };

  TimedMutex() = default;
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  // Waits at most timeout_ms for the mutex; the owner gets it at once.
  WaitResult Wait(int timeout_ms);
  // Releases one level of ownership; false when the caller is not the owner.
  bool Release();
  // True when the calling thread owns the mutex.
  bool HeldByCaller();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread::id owner_;
  int depth_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_MUTEX_H_
