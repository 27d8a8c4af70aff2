/*
 * Implements the mutex calls over platform::TimedMutex: creation never throws, waits are bounded
 * by the configured mutex interval, and a null handle fails the other three.
 */
#include "server/core/sync.h"

#include <new>

#include "server/core/intervals.h"

int MutexCreate(MutexHandle* out) {
  *out = new (std::nothrow) platform::TimedMutex();
  return *out != nullptr ? 0 : -1;
}

int MutexClose(MutexHandle handle) {
  if (handle == nullptr) return -1;
  delete handle;
  return 0;
}

int MutexWait(MutexHandle handle, Status* status) {
  *status = 0;
  if (handle == nullptr) {
    *status = kStatusMutexFailed;
    return -1;
  }
  // Any result but acquired is reported as a timeout (0xC001).
  if (handle->Wait(GetIntervals().mutex_wait_ms) !=
      platform::TimedMutex::WaitResult::kAcquired) {
    *status = kStatusMutexTimeout;
    return -1;
  }
  return 0;
}

int MutexRelease(MutexHandle handle) {
  if (handle == nullptr) return -1;
  return handle->Release() ? 0 : -1;
}
