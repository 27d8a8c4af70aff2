#include "platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// Both are asked for on every log line: ask the system once per thread.
uint32_t CurrentThreadId() {
  thread_local const uint32_t tid = static_cast<uint32_t>(::syscall(SYS_gettid));
  return tid;
}
uint32_t CurrentProcessId() {
  static const uint32_t pid = static_cast<uint32_t>(::getpid());
  return pid;
}

void SleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

bool ThreadSlot::Alloc() {
  if (allocated_) return false;
  pthread_key_t key;
  if (::pthread_key_create(&key, nullptr) != 0) return false;
  key_ = key;
  allocated_ = true;
  return true;
}

bool ThreadSlot::Free() {
  if (!allocated_) return false;
  allocated_ = false;
  return ::pthread_key_delete(key_) == 0;
}

void* ThreadSlot::Get() const {
  return allocated_ ? ::pthread_getspecific(key_) : nullptr;
}

bool ThreadSlot::Set(void* value) {
  return allocated_ && ::pthread_setspecific(key_, value) == 0;
}

}  // namespace platform
