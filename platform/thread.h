// Thread and process identity, pauses and the process-wide thread-local slot.
// Threads themselves are started through Env::StartThread (platform/env.h).
#ifndef PLATFORM_THREAD_H_
#define PLATFORM_THREAD_H_

#include <cstdint>

namespace platform {

uint32_t CurrentThreadId();
uint32_t CurrentProcessId();
void SleepMs(int ms);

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
