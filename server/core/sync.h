// Unnamed mutexes with the 30-second wait (re-entrant for their owner).
//
// Lock order, always: lock-table mutex -> SectionMutex -> ServerMutex ->
// debug-log mutex. ServerMutex is held only for short work on the shared
// state and the pending lines: nobody waits for the lock table or
// SectionMutex while holding it. The debug-log mutex is a leaf, nothing is
// taken while it is held (docs/architecture.md).
#ifndef SERVER_CORE_SYNC_H_
#define SERVER_CORE_SYNC_H_

#include "platform/mutex.h"
#include "server/core/status.h"

using MutexHandle = platform::TimedMutex*;

// Creates an unowned mutex. 0 or -1.
int MutexCreate(MutexHandle* out);
// Destroys it; a null handle fails. 0 or -1.
int MutexClose(MutexHandle handle);
// Waits at most the mutex interval (30 s). Acquired: 0. Timed out: -1 with
// 0xC001. A null handle: -1 with 0xC002.
int MutexWait(MutexHandle handle, Status* status);
// 0, or -1 when the caller does not own it.
int MutexRelease(MutexHandle handle);

// Holds a mutex for a scope; ok() tells whether the wait succeeded.
class MutexLock {
 public:
  explicit MutexLock(MutexHandle handle) : handle_(handle) {
    ok_ = MutexWait(handle_, &status_) == 0;
  }
  ~MutexLock() {
    if (ok_) MutexRelease(handle_);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  bool ok() const { return ok_; }
  Status status() const { return status_; }
  // Releases early; returns what MutexRelease returned (0 when not held).
  int Release() {
    if (!ok_) return 0;
    ok_ = false;
    return MutexRelease(handle_);
  }

 private:
  MutexHandle handle_;
  Status status_ = 0;
  bool ok_ = false;
};

#endif  // SERVER_CORE_SYNC_H_
