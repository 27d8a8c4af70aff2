/*
 * Gives each thread its id, the process its id, interruption-proof sleeps, a wake-up flag built on
 * a non-blocking eventfd counter, and a thin wrapper around one pthread key. WakeEvent's Set
 * raises the counter, Reset drains it, and Wait and IsSet poll it. ThreadSlot keeps whether its
 * key exists, so Get and Set do nothing before Alloc or after Free.
 */
#include "platform/thread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// Both are asked for on every log line: ask the system once per thread.
uint32_t CurrentThreadId() {
  // thread_local makes the gettid syscall run once per thread; later calls return the cached
  // value.
  thread_local const uint32_t tid = static_cast<uint32_t>(::syscall(SYS_gettid));
  return tid;
}
uint32_t CurrentProcessId() {
  static const uint32_t pid = static_cast<uint32_t>(::getpid());
  return pid;
}

void SleepMs(int ms) {
  if (ms <= 0) return;
  // For example, 2500 ms gives {2 s, 500000000 ns}.
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep writes the time still left into ts, so a restart after EINTR sleeps only the rest.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// An eventfd: readable while set. Without one (no descriptors left) the
// waits fall back to their time-outs.
WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Set() {
  if (fd_ < 0) return;
  uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void WakeEvent::Reset() {
  if (fd_ < 0) return;
  uint64_t count;
  // One read returns the whole counter and zeroes it. When nothing is set, the non-blocking read
  // fails with EAGAIN and the loop ends.
  while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// A zero time-out makes poll answer at once without blocking.
bool WakeEvent::IsSet() const { return Wait(0); }

bool WakeEvent::Wait(int timeout_ms) const {
  if (fd_ < 0) {
    // Without a descriptor, the wait sleeps out its full time-out and reports not set.
    SleepMs(timeout_ms);
    return false;
  }
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  // 0 means the time-out passed, and a positive result means the counter is readable. Any other
  // poll error also gives false.
  return r > 0;
}

bool ThreadSlot::Alloc() {
  if (allocated_) return false;
  pthread_key_t key;
  // The key is created with no destructor, so values left in threads are not freed when the key
  // goes.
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
