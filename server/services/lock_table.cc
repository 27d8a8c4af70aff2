// Lock table: handles, the six lock operations, commits and the sweep.
#include "server/services/lock_table.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/random.h"
#include "platform/sjis.h"
#include "server/core/event_log.h"
#include "server/core/intervals.h"
#include "server/core/sync.h"
#include "server/ifm/store_paths.h"
#include "server/ifm/file_ops.h"
#include "server/services/service_texts.h"

namespace {

// The table starts with 10 slots and LockHandleNew adds 10 more when none is free; it never
// shrinks until LockTableTerm frees it.
constexpr int kGrowBy = 10;

// Guards g_slots and g_slot_count; the table operations reach the slots only inside WithTable.
MutexHandle g_mutex = nullptr;
LockEntry* g_slots = nullptr;
int g_slot_count = 0;
// Set by SetLockClockForTesting; while null, Now reads the platform clock in seconds.
std::atomic<LockClock> g_clock{nullptr};

int64_t Now() {
  LockClock c = g_clock.load();
  return c ? c() : platform::NowSeconds();
}

// Runs body under the table mutex with the usual wait and release rules.
template <typename Body>
int WithTable(Status* status, Body body) {
  *status = 0;
  if (MutexWait(g_mutex, status) != 0) return -1;
  int r = body();
  // A release failure overrides the body's result, even a success, with -1 and
  // kStatusMutexRelease.
  if (MutexRelease(g_mutex) != 0) {
    *status = kStatusMutexRelease;
    return -1;
  }
  return r;
}

LockEntry* Entry(int32_t handle) {
  int i = LockFind(handle);
  return i == 0 ? nullptr : &g_slots[i - 1];
}

// Copies name into a field of max + 1 bytes, cut to max bytes on a character
// boundary so that a long name never runs past the field.
void CopyName(char* field, size_t max, const char* name) {
  // SjisCutLength keeps whole characters, so a long name ends before a split character and the
  // terminator lands at most at field[max].
  size_t n = platform::SjisCutLength(name, std::strlen(name), max);
  std::memcpy(field, name, n);
  field[n] = '\0';
}

// The name as the entry would keep it, for comparisons with stored names.
std::string KeptName(const char* name, size_t max) {
  // Stored names were cut by CopyName, so an incoming name is cut the same way before comparing;
  // uncut, a long name would never match its own stored form.
  return std::string(name, platform::SjisCutLength(name, std::strlen(name), max));
}

// Field accessors and limits for one lock kind, so one body of lock code serves data sources and
// views. The name field holds max + 1 bytes; exclusive_count and kind feed the commit made when
// the last exclusive lock of the kind goes.
struct KindFields {
  char* (*name)(LockEntry&);
  int16_t& (*state)(LockEntry&);
  size_t max;
  int (*exclusive_count)();
  int kind;
};

const KindFields kDs{[](LockEntry& e) -> char* { return e.dsName; },
                     [](LockEntry& e) -> int16_t& { return e.dsState; }, kDsNameMax,
                     DsExclusiveCount, kKindDataSources};
const KindFields kView{[](LockEntry& e) -> char* { return e.viewName; },
                       [](LockEntry& e) -> int16_t& { return e.viewState; }, kViewNameMax,
                       ViewExclusiveCount, kKindViews};

// Gives the handle a shared lock on name: the same name held exclusively is downgraded, the same
// name held shared is only refreshed, and a different name is refused when another in-use entry
// holds it exclusively.
int LockSharedHeld(const KindFields& k, int32_t handle, const char* name, Status* status) {
  LockEntry* e = Entry(handle);
  if (e == nullptr) {
    *status = kStatusUnknownHandle;
    return -1;
  }
  std::string kept = KeptName(name, k.max);
  bool same = platform::SjisCompare(k.name(*e), kept.c_str()) == 0;
  // exclusive_count includes this entry, so a count of 1 means it is the last; a failed commit
  // returns 0, not -1, with the commit's status set.
  if (same && k.state(*e) == kLockExclusive) {
    // Downgrading the last exclusive lock commits the working copy first; a
    // failed commit keeps the exclusive lock so the changes are not orphaned.
    if (k.exclusive_count() <= 1 && CommitWorkCopy(k.kind, status) != 0) return 0;
  } else if (!same) {
    for (int i = 0; i < g_slot_count; ++i) {
      LockEntry& o = g_slots[i];
      if (&o == e || !o.inUse) continue;
      if (k.state(o) == kLockExclusive && platform::SjisCompare(k.name(o), kept.c_str()) == 0) {
        *status = kStatusLockConflict;
        return -1;
      }
    }
  }
  k.state(*e) = kLockShared;
  CopyName(k.name(*e), k.max, name);
  e->lastTouched = Now();
  return 0;
}

// Gives the handle an exclusive lock on name, refused while any other in-use entry holds that name
// shared or exclusive. Re-locking a name already held exclusively skips the scan; a shared lock on
// the same name is upgraded only when nobody else holds it.
int LockExclusiveHeld(const KindFields& k, int32_t handle, const char* name, Status* status) {
  LockEntry* e = Entry(handle);
  if (e == nullptr) {
    *status = kStatusUnknownHandle;
    return -1;
  }
  std::string kept = KeptName(name, k.max);
  bool already = k.state(*e) == kLockExclusive &&
                 platform::SjisCompare(k.name(*e), kept.c_str()) == 0;
  if (!already) {
    for (int i = 0; i < g_slot_count; ++i) {
      LockEntry& o = g_slots[i];
      if (&o == e || !o.inUse) continue;
      if (k.state(o) != kLockNone && platform::SjisCompare(k.name(o), kept.c_str()) == 0) {
        *status = kStatusLockConflict;
        return -1;
      }
    }
  }
  k.state(*e) = kLockExclusive;
  CopyName(k.name(*e), k.max, name);
  e->lastTouched = Now();
  return 0;
}

// not_found_result: what an unknown handle gives (0 for data sources, -1
// with status 0 for views, as clients have always seen it).
int UnlockHeld(const KindFields& k, int32_t handle, int not_found_result, Status* status) {
  // WithTable has already set the status to 0, so an unknown handle returns not_found_result with
  // status 0.
  LockEntry* e = Entry(handle);
  if (e == nullptr) return not_found_result;
  // Releasing the last exclusive lock of the kind commits the working copy first.
  if (k.state(*e) == kLockExclusive && k.exclusive_count() <= 1 &&
      CommitWorkCopy(k.kind, status) != 0) {
    return 0;  // the entry keeps its lock; the status tells why
  }
  // Clears the whole name field so later comparisons see an empty name; the handle itself stays in
  // use.
  std::memset(k.name(*e), 0, k.max + 1);
  k.state(*e) = kLockNone;
  e->lastTouched = 0;
  return 0;
}

}  // namespace

void SetLockClockForTesting(LockClock clock) { g_clock = clock; }

// Has to run before any other table call: it creates the mutex and 10 zeroed slots.
int LockTableInit(Status* status) {
  *status = 0;
  if (MutexCreate(&g_mutex) != 0) {
    *status = kStatusMutexCreate;
    return -1;
  }
  g_slots = static_cast<LockEntry*>(std::calloc(kGrowBy, sizeof(LockEntry)));
  if (g_slots == nullptr) {
    *status = kStatusIfmNoMemory;
    if (MutexClose(g_mutex) != 0) *status = kStatusMutexClose;
    g_mutex = nullptr;
    return -1;
  }
  g_slot_count = kGrowBy;
  return 0;
}

// Waits for the mutex so an operation in progress finishes before the slots are freed, then leaves
// the table empty and the mutex closed.
int LockTableTerm(Status* status) {
  *status = 0;
  int r = 0;
  Status ignored;
  // Anyone still inside an operation finishes before the slots go.
  bool held = g_mutex != nullptr && MutexWait(g_mutex, &ignored) == 0;
  std::free(g_slots);
  g_slots = nullptr;
  g_slot_count = 0;
  if (g_mutex != nullptr) {
    if (held) MutexRelease(g_mutex);
    if (MutexClose(g_mutex) != 0) {
      *status = kStatusMutexClose;
      r = -1;
    }
    g_mutex = nullptr;
  }
  return r;
}

// Returns the 1-based slot of the in-use entry with this handle, or 0. It takes no lock itself;
// every caller in this file runs it inside WithTable.
int LockFind(int32_t handle) {
  for (int i = 0; i < g_slot_count; ++i)
    if (g_slots[i].inUse && g_slots[i].handle == handle) return i + 1;
  return 0;
}

int LockHandleCheck(int32_t handle, Status* status) {
  return WithTable(status, [&] {
    if (LockFind(handle) != 0) return 0;
    *status = kStatusUnknownHandle;
    return -1;
  });
}

int LockHandleNew(int32_t* handle, Status* status) {
  return WithTable(status, [&] {
    int slot = -1;
    // The first free slot is taken, so freed slots are reused before the table grows.
    for (int i = 0; i < g_slot_count; ++i) {
      if (!g_slots[i].inUse) {
        slot = i;
        break;
      }
    }
    if (slot < 0) {
      void* grown = std::realloc(g_slots, sizeof(LockEntry) * (g_slot_count + kGrowBy));
      if (grown == nullptr) {
        *status = kStatusIfmNoMemory;
        return -1;
      }
      g_slots = static_cast<LockEntry*>(grown);
      // realloc leaves the added slots uninitialised, and they must read as not in use.
      std::memset(g_slots + g_slot_count, 0, sizeof(LockEntry) * kGrowBy);
      // Example: with 10 slots all in use, the table grows to 20 and slot 10 is taken.
      slot = g_slot_count;
      g_slot_count += kGrowBy;
    }
    // Two sessions seeded in the same second draw the same sequence; skip
    // numbers that a slot in use already holds so that handles stay unique.
    int32_t value = -1;
    for (int tries = 0; tries < 32768; ++tries) {
      int32_t v = platform::NextThreadRandom();
      if (LockFind(v) == 0) {
        value = v;
        break;
      }
    }
    // If every random draw collides, the smallest non-negative handle not in use is taken; only
    // when 0 to 32767 are all held does the call fail.
    for (int32_t v = 0; value < 0 && v < 32768; ++v)
      if (LockFind(v) == 0) value = v;
    if (value < 0) {
      *status = kStatusIfmNoMemory;
      return -1;
    }
    g_slots[slot].inUse = 1;
    g_slots[slot].handle = value;
    *handle = value;
    return 0;
  });
}

// Zeroing the entry frees its slot and drops both its locks; an unknown handle is still success.
int LockHandleFree(int32_t handle, Status* status) {
  return WithTable(status, [&] {
    if (LockEntry* e = Entry(handle)) std::memset(e, 0, sizeof *e);
    return 0;
  });
}

int DsLockShared(int32_t handle, const char* name, Status* status) {
  return WithTable(status, [&] { return LockSharedHeld(kDs, handle, name, status); });
}
int DsLockExclusive(int32_t handle, const char* name, Status* status) {
  return WithTable(status, [&] { return LockExclusiveHeld(kDs, handle, name, status); });
}
// An unknown handle is success here, while ViewUnlock returns -1 with status 0 for it.
int DsUnlock(int32_t handle, Status* status) {
  return WithTable(status, [&] { return UnlockHeld(kDs, handle, 0, status); });
}
int ViewLockShared(int32_t handle, const char* name, Status* status) {
  return WithTable(status, [&] { return LockSharedHeld(kView, handle, name, status); });
}
int ViewLockExclusive(int32_t handle, const char* name, Status* status) {
  return WithTable(status, [&] { return LockExclusiveHeld(kView, handle, name, status); });
}
int ViewUnlock(int32_t handle, Status* status) {
  return WithTable(status, [&] { return UnlockHeld(kView, handle, -1, status); });
}

int DsExclusiveCount() {
  int n = 0;
  for (int i = 0; i < g_slot_count; ++i)
    if (g_slots[i].inUse && g_slots[i].dsState == kLockExclusive) ++n;
  return n;
}

int ViewExclusiveCount() {
  int n = 0;
  for (int i = 0; i < g_slot_count; ++i)
    if (g_slots[i].inUse && g_slots[i].viewState == kLockExclusive) ++n;
  return n;
}

// Frees entries whose shared lock has gone untouched for longer than the lock timeout; an entry
// holding only exclusive locks is never expired.
int LockSweep(Status* status) {
  return WithTable(status, [&] {
    int64_t now = Now();
    double limit = static_cast<double>(GetIntervals().lock_timeout_s);
    for (int i = 0; i < g_slot_count; ++i) {
      LockEntry& e = g_slots[i];
      if (!e.inUse) continue;
      // A shared data-source lock counts only when the view is not held exclusively; any shared
      // view lock counts.
      bool shared = (e.dsState == kLockShared && e.viewState != kLockExclusive) ||
                    e.viewState == kLockShared;
      // Example: with a limit of 300 and lastTouched at 1000, the entry stays at now = 1300 and
      // goes at 1301.
      if (!shared || static_cast<double>(now - e.lastTouched) <= limit) continue;
      if (e.dsState == kLockShared)
        EventLine(Format(kTxtDsLockTimeout, e.dsName).c_str());
      else
        EventLine(Format(kTxtViewLockTimeout, e.viewName).c_str());
      // Zeroing drops the handle too, so the session's later lock calls get kStatusUnknownHandle.
      std::memset(&e, 0, sizeof e);
    }
    return 0;
  });
}

// busy is cleared before the wait, so a failed wait leaves it 0.
int LockAnyExclusive(uint16_t* busy, Status* status) {
  *busy = 0;
  return WithTable(status, [&] {
    for (int i = 0; i < g_slot_count; ++i) {
      const LockEntry& e = g_slots[i];
      if (e.inUse && (e.dsState == kLockExclusive || e.viewState == kLockExclusive)) *busy = 1;
    }
    return 0;
  });
}

// Returns the slot count even when it exceeds max, copying only the first max entries, so a caller
// can tell its buffer was short; a failed wait gives 0.
int LockTableSnapshot(LockEntry* out, int max) {
  Status st;
  int count = 0;
  WithTable(&st, [&] {
    count = g_slot_count;
    for (int i = 0; i < g_slot_count && i < max; ++i) out[i] = g_slots[i];
    return 0;
  });
  return count;
}

// ---------------------------------------------------------------------------
// Commit

namespace {

// "folder/NAME.EXT" -> "folder/NAME(YYYYMMDD-HHMMSS).bak".
std::string BackupName(const std::string& live) {
  size_t slash = live.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = live.rfind('.');
  // A dot before the last slash belongs to a directory, so a base name without extension gets the
  // stamp at its end.
  if (dot == std::string::npos || dot < base) dot = live.size();
  platform::LocalTime t = platform::LocalNow();
  return live.substr(0, dot) + Format("(%4d%02d%02d-%02d%02d%02d)", t.year, t.month, t.day,
                                      t.hour, t.minute, t.second) + ".bak";
}

// Turns the copy routine's statuses into the staging statuses the commit reports; any other status
// passes through.
Status MapCopyStatus(Status s) {
  switch (s) {
    case kStatusCopyClose: return kStatusStagingClose;
    case kStatusCopyCreate: return kStatusStagingCreate;
    case kStatusCopyRead: return kStatusReadError;
    case kStatusCopyWrite: return kStatusStagingWrite;
    case kStatusCopyDiskFull: return kStatusStagingDiskFull;
    default: return s;
  }
}

}  // namespace

// Copies the kind's working file to a staging file beside the stored one, syncs it, then replaces
// the stored file, keeping the previous one as a dated backup.
int CommitWorkCopy(int kind, Status* status) {
  *status = 0;
  const char* work = StorePath(WorkSlot(kind));
  const char* live_path = StorePath(StoredSlot(kind));
  platform::Env* env = platform::Env::Current();
  uint64_t size = 0;
  // Nothing to commit counts as success: a missing path, or a working copy that is absent or
  // empty, returns 0 without touching the stored file.
  if (work[0] == '\0' || live_path[0] == '\0' || env->GetFileSize(work, &size) != 0 || size == 0)
    return 0;
  std::string live = live_path;
  // The staging name swaps the path's last three characters for $S$, e.g. views.dat becomes
  // views.$S$; a shorter path gets $S$ appended.
  std::string staging = live.size() >= 3 ? live.substr(0, live.size() - 3) + "$S$" : live + "$S$";

  Status copy_status = 0;
  // A failed copy removes the partial staging file before reporting the mapped status.
  if (FileCopyComplemented(work, staging.c_str(), &copy_status) != 0) {
    *status = MapCopyStatus(copy_status);
    env->RemoveFile(staging);
    return -1;
  }
  // The staging file reaches the disk before it replaces the stored file, so
  // a crash leaves either the old file or the whole new one.
  std::unique_ptr<platform::WritableFile> f;
  platform::OsError e = env->NewWritableFile(staging, true, &f);
  if (e == 0) e = f->Sync();
  if (e == 0) e = f->Close();
  if (e != 0) {
    *status = platform::IsNoSpace(e) ? kStatusStagingDiskFull : kStatusStagingWrite;
    env->RemoveFile(staging);
    return -1;
  }
  // The previous stored file stays as the dated backup; one of the same
  // second already there is kept as it is.
  platform::ReplaceOptions options;
  options.sync_dir = true;
  options.backup = BackupName(live);
  if (platform::ReplaceFile(staging, live, options) != 0) {
    *status = kStatusRenameStaging;
    return -1;
  }
  return 0;
}
