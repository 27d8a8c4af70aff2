// The table-lock manager: lock handles, shared and exclusive locks on data
// sources and views, commits of the working copies, and the idle sweep.
//
// One process-wide table guarded by one mutex. Lock order: ServerMutex (when
// the caller holds it), then the table mutex, then SectionMutex (taken by the
// file copy inside a commit).
//
// Per handle and kind: none -> shared | exclusive -> none. When the last
// exclusive holder of a kind releases or downgrades, that kind's working copy
// is committed to its stored file first.
#ifndef SERVER_SERVICES_LOCK_TABLE_H_
#define SERVER_SERVICES_LOCK_TABLE_H_

#include <cstdint>

#include "server/core/status.h"
#include "server/ifm/store_paths.h"

enum LockState : int16_t { kLockNone = 0, kLockShared = 1, kLockExclusive = 2 };

constexpr int kDsNameMax = 32;
constexpr int kViewNameMax = 293;

struct LockEntry {
  uint8_t inUse;
  int32_t handle;
  int64_t lastTouched;  // seconds since 1970; 0 after a release
  char dsName[kDsNameMax + 1];
  int16_t dsState;
  char viewName[kViewNameMax + 1];
  int16_t viewState;
};

int LockTableInit(Status* status);
int LockTableTerm(Status* status);

// A new handle in the first free slot (growing the table by 10 when full).
// Never equal to the handle of a slot in use.
int LockHandleNew(int32_t* handle, Status* status);
// Forgets the handle; an unknown handle is no error.
int LockHandleFree(int32_t handle, Status* status);
// 1-based index of the in-use slot holding handle, 0 when none.
// REQUIRES: the table mutex is held.
int LockFind(int32_t handle);
// The definition store's handle check: 0, or -1 with 0x9011 when no slot in
// use holds the handle. Takes the table mutex.
int LockHandleCheck(int32_t handle, Status* status);

int DsLockShared(int32_t handle, const char* name, Status* status);
int DsLockExclusive(int32_t handle, const char* name, Status* status);
int DsUnlock(int32_t handle, Status* status);
int ViewLockShared(int32_t handle, const char* name, Status* status);
int ViewLockExclusive(int32_t handle, const char* name, Status* status);
int ViewUnlock(int32_t handle, Status* status);

// REQUIRES: the table mutex is held.
int DsExclusiveCount();
int ViewExclusiveCount();

// Drops entries whose shared locks have been idle longer than the lock
// time-out, each with an event line.
// REQUIRES: the caller holds ServerMutex (the timer thread does); the table
// mutex is taken inside, after it.
int LockSweep(Status* status);
// *busy = 1 when any handle holds an exclusive lock.
int LockAnyExclusive(uint16_t* busy, Status* status);

// Replaces the kind's stored file with the complemented working copy and
// keeps the previous one as NAME(YYYYMMDD-HHMMSS).bak. The stored file is
// replaced in one step, so it is never missing.
// REQUIRES: the table mutex is held.
int CommitWorkCopy(int kind, Status* status);

// A copy of the table's slots, for tests and diagnostics. Returns the slot
// count and copies at most max entries.
int LockTableSnapshot(LockEntry* out, int max);

// The clock of lastTouched and the sweep; tests replace it.
using LockClock = int64_t (*)();
void SetLockClockForTesting(LockClock clock);  // null restores the real one

#endif  // SERVER_SERVICES_LOCK_TABLE_H_
