// The table-lock manager: lock handles, shared and exclusive locks on data
// sources and views, commits of the working copies, and the idle sweep.
//
// One process-wide table guarded by one mutex. Beside the slots it keeps what
// makes every operation independent of how full the table is: the slot of
// each handle number, the free slots and free numbers (lowest first), and per
// kind and name how many handles hold it shared and exclusively. Issuing,
// finding and freeing a handle, a lock or an unlock, the exclusive counts and
// the stop's exclusive query take constant or logarithmic time; only the
// sweep visits every slot.
//
// Lock order (docs/architecture.md):
//
//   1  the table mutex      taken by sessions, the timer's sweep and the
//                           stop command's query; never while the caller
//                           holds ServerMutex
//   2  SectionMutex         taken by the file copy inside a commit
//   3  ServerMutex          event lines written inside a commit or a sweep
//   4  the debug-log mutex  a leaf
//
// Per handle and kind: none -> shared | exclusive -> none. When the last
// exclusive holder of a kind releases or downgrades, that kind's working copy
// is committed to its stored file first; a commit that fails leaves the entry
// as it was (still exclusive) and the release or downgrade fails with the
// commit's status, so the client can try again.
#ifndef SERVER_LOCKS_LOCK_TABLE_H_
#define SERVER_LOCKS_LOCK_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/core/status.h"
#include "server/engine/store_paths.h"

enum LockState : int16_t { kLockNone = 0, kLockShared = 1, kLockExclusive = 2 };

constexpr int kDsNameMax = 32;
constexpr int kViewNameMax = 293;

// Handle numbers lie in 0..32767, so at most this many handles are in use.
constexpr int kLockHandleValues = 32768;

struct LockEntry {
  uint8_t inUse;
  int32_t handle;
  int64_t lastTouched;  // seconds since 1970; 0 after a release
  char dsName[kDsNameMax + 1];
  int16_t dsState;
  char viewName[kViewNameMax + 1];
  int16_t viewState;
  int64_t lastUsed;  // seconds since 1970: issued, locked, or checked by a request
};

int LockTableInit(Status* status);
int LockTableTerm(Status* status);

// A new handle in the first free slot (growing the table by 10 when full).
// Never equal to the handle of a slot in use. A full table (every handle
// number in use) fails at once with 0x9001.
int LockHandleNew(int32_t* handle, Status* status);
// Forgets the handle; an unknown handle is no error.
int LockHandleFree(int32_t handle, Status* status);
// 1-based index of the in-use slot holding handle, 0 when none.
// REQUIRES: the table mutex is held.
int LockFind(int32_t handle);
// The definition store's handle check: 0, or -1 with 0x9011 when no slot in
// use holds the handle. Takes the table mutex. A handle found counts as used
// now (lastUsed), which the operator's lock list shows as its idle time.
int LockHandleCheck(int32_t handle, Status* status);

// The shared locks: a downgrade of the handle's own last exclusive lock
// commits first; when that commit fails the entry stays exclusive and the
// result is -1 with the commit's status.
int DsLockShared(int32_t handle, const char* name, Status* status);
int DsLockExclusive(int32_t handle, const char* name, Status* status);
// The releases: the last exclusive holder's release commits first; when that
// commit fails the entry keeps its lock and the result is -1 with the
// commit's status (0x9020, 0x9023-0x9026, 0x901B, 0x901C). An unknown handle
// gives 0 for data sources and -1 with status 0 for views, as always.
int DsUnlock(int32_t handle, Status* status);
int ViewLockShared(int32_t handle, const char* name, Status* status);
int ViewLockExclusive(int32_t handle, const char* name, Status* status);
int ViewUnlock(int32_t handle, Status* status);

// REQUIRES: the table mutex is held.
int DsExclusiveCount();
int ViewExclusiveCount();

// Drops entries whose shared locks have been idle longer than the lock
// time-out, each with an event line.
// REQUIRES: the caller does not hold ServerMutex (the timer releases it
// before it sweeps).
int LockSweep(Status* status);
// *busy = 1 when any handle holds an exclusive lock.
// REQUIRES: the caller does not hold ServerMutex.
int LockAnyExclusive(uint16_t* busy, Status* status);

// What a stop would lose of a kind: the names held exclusively, and whether
// the kind's last commit failed (its working copy then holds changes that a
// client asked to commit). Empty and false when the table does not exist.
struct UncommittedWork {
  std::vector<std::string> exclusive_names;
  bool commit_failed = false;
};
int LockUncommittedWork(int kind, UncommittedWork* out, Status* status);

// Replaces the kind's stored file with the complemented working copy and
// keeps the previous one as NAME(YYYYMMDD-HHMMSS).bak. The stored file is
// replaced in one step, so it is never missing. A failure writes an event
// line with the stored file and the reason, and leaves the stored file as it
// was.
// REQUIRES: the table mutex is held.
int CommitWorkCopy(int kind, Status* status);

// The operator's figures of the table since the service started.
struct LockTableStats {
  int in_use = 0;  // handles
  int slots = 0;   // the table's size
  uint64_t commits = 0;
  uint64_t failed_commits = 0;
};
int LockTableStatsGet(LockTableStats* out, Status* status);

// The operator's unlock of a handle a client left behind. roll_back drops
// the uncommitted edits of one object (the definition store's, handed down
// as a callback): the handle's exclusive locks are rolled back first; then
// its locks are released as the client's own release would (view first; the
// last exclusive holder's release commits what others changed meanwhile)
// and the handle is freed. All of it under the table mutex, so no client
// takes the object in between. *before is the entry as it was and
// discarded[0] / [1] tell whether the data-source and view roll-backs
// dropped anything. Unknown handle: -1 with 0x9011. A failed roll-back or
// commit leaves the handle in the table, -1 with its status.
// REQUIRES: the caller does not hold ServerMutex.
using RollBackObjectFn = int (*)(int kind, const std::string& name, bool* discarded,
                                 Status* status);
int LockHandleBreak(int32_t handle, RollBackObjectFn roll_back, LockEntry* before,
                    bool discarded[2], Status* status);

// A copy of the table's slots, for tests and diagnostics. Returns the slot
// count and copies at most max entries.
int LockTableSnapshot(LockEntry* out, int max);

// The clock of lastTouched and the sweep; tests replace it.
using LockClock = int64_t (*)();
void SetLockClockForTesting(LockClock clock);  // null restores the real one
// At most this many handles in use (1..kLockHandleValues); 0 restores the
// full range. Tests fill a short table instead of 32,768 handles.
void SetLockHandleLimitForTesting(int limit);

#endif  // SERVER_LOCKS_LOCK_TABLE_H_
