// Thread and process identity, pauses and the process-wide thread-local slot.
// Threads themselves are started through Env::StartThread (platform/env.h).
#ifndef PLATFORM_THREAD_H_
#define PLATFORM_THREAD_H_

#include <cstdint>

namespace platform {

uint32_t CurrentThreadId();
uint32_t CurrentProcessId();
void SleepMs(int ms);

// A wake-up for threads that otherwise wait out a time-out. It is a level,
// not a pulse: Set wakes every wait at once, and waits return at once until
// Reset. Set may be called from any thread, also with locks held (it never
// blocks); the waits are the platform's waits that take a WakeEvent.
class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits at most timeout_ms for Set; true when it is set.
  bool Wait(int timeout_ms) const;
  // For the platform's own waits that watch it beside something else.
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One thread-local storage slot: every thread sees its own value, null until
// the thread sets one. Alloc and Free are called while no other thread uses
// the slot.
class ThreadSlot {
 public:
  bool Alloc();
  bool Free();
  bool allocated() const { return allocated_; }
  void* Get() const;
  bool Set(void* value);

 private:
  unsigned key_ = 0;
  bool allocated_ = false;
};

}  // namespace platform

#endif  // PLATFORM_THREAD_H_
