// Lock table: handles, the six lock operations, commits and the sweep.
//
// Sections: the table and its indexes; handles; locks and releases; the
// sweep and the queries; commits.
#include "server/locks/lock_table.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/random.h"
#include "platform/sjis.h"
#include "server/core/event_log.h"
#include "server/core/intervals.h"
#include "server/core/server_state.h"
#include "server/core/sync.h"
#include "server/engine/store_paths.h"
#include "server/engine/file_ops.h"
#include "server/locks/lock_texts.h"

namespace {

constexpr int kGrowBy = 10;
// Slots are stored in blocks so that growing never moves the slots already
// there (growing by 10 through realloc copied the whole table each time).
constexpr int kBlockSlots = 640;
constexpr int kMaxSlots = (kLockHandleValues + kGrowBy - 1) / kGrowBy * kGrowBy;
constexpr int kMaxBlocks = (kMaxSlots + kBlockSlots - 1) / kBlockSlots;

// A set of numbers below kMaxSlots whose lowest member is found in constant
// time: one bit per number and one summary bit per word that has any.
class NumberSet {
 public:
  void Add(int n) {
    words_[n / 64] |= uint64_t{1} << (n % 64);
    summary_[n / 4096] |= uint64_t{1} << (n / 64 % 64);
  }
  void Remove(int n) {
    uint64_t& w = words_[n / 64];
    w &= ~(uint64_t{1} << (n % 64));
    if (w == 0) summary_[n / 4096] &= ~(uint64_t{1} << (n / 64 % 64));
  }
  // The lowest member, or -1 when the set is empty.
  int Lowest() const {
    for (int s = 0; s < kSummaryWords; ++s) {
      if (summary_[s] == 0) continue;
      int w = s * 64 + std::countr_zero(summary_[s]);
      return w * 64 + std::countr_zero(words_[w]);
    }
    return -1;
  }

 private:
  static constexpr int kWords = (kMaxSlots + 63) / 64;
  static constexpr int kSummaryWords = (kWords + 63) / 64;
  uint64_t words_[kWords] = {};
  uint64_t summary_[kSummaryWords] = {};
};

// How many handles hold one name of one kind.
struct Holders {
  int shared = 0;
  int exclusive = 0;
};

struct Table {
  std::unique_ptr<LockEntry[]> blocks[kMaxBlocks];
  int slot_count = 0;
  int in_use = 0;
  int32_t slot_of[kLockHandleValues] = {};  // 1-based slot of a handle in use, 0: none
  NumberSet free_slots;                     // below slot_count and not in use
  NumberSet free_values;                    // handle numbers not in use
  // Per kind (0 data sources, 1 views): holders by the name as entries keep it.
  std::unordered_map<std::string, Holders> names[2];
  int exclusive[2] = {};
  bool commit_failed[2] = {};  // the kind's last commit failed
  uint64_t commits = 0;
  uint64_t failed_commits = 0;

  LockEntry& Slot(int i) { return blocks[i / kBlockSlots][i % kBlockSlots]; }
};

MutexHandle g_mutex = nullptr;
Table* g_table = nullptr;
std::atomic<LockClock> g_clock{nullptr};
std::atomic<int> g_handle_limit{0};

int64_t Now() {
  LockClock c = g_clock.load();
  return c ? c() : platform::NowSeconds();
}

int HandleLimit() {
  int limit = g_handle_limit.load();
  return limit > 0 && limit < kLockHandleValues ? limit : kLockHandleValues;
}

// Runs body under the table mutex with the usual wait and release rules.
template <typename Body>
int WithTable(Status* status, Body body) {
  *status = 0;
  // Whoever holds ServerMutex must not wait here: every session's poll and
  // the accept loop would wait behind a long commit.
  assert(ServerMutex == nullptr || !ServerMutex->HeldByCaller());
  if (MutexWait(g_mutex, status) != 0) return -1;
  int r = g_table != nullptr ? body(*g_table) : 0;
  if (MutexRelease(g_mutex) != 0) {
    *status = kStatusMutexRelease;
    return -1;
  }
  return r;
}

LockEntry* Entry(int32_t handle) {
  int i = LockFind(handle);
  return i == 0 ? nullptr : &g_table->Slot(i - 1);
}

// The name as the entry keeps it: cut to max bytes on a character boundary
// so that a long name never runs past the field.
std::string KeptName(const char* name, size_t max) {
  return std::string(name, platform::SjisCutLength(name, std::strlen(name), max));
}

struct KindFields {
  char* (*name)(LockEntry&);
  int16_t& (*state)(LockEntry&);
  size_t max;
  int index;  // into Table::names and Table::exclusive
  int kind;
};

const KindFields kDs{[](LockEntry& e) -> char* { return e.dsName; },
                     [](LockEntry& e) -> int16_t& { return e.dsState; }, kDsNameMax, 0,
                     kKindDataSources};
const KindFields kView{[](LockEntry& e) -> char* { return e.viewName; },
                       [](LockEntry& e) -> int16_t& { return e.viewState; }, kViewNameMax, 1,
                       kKindViews};

// Adds (delta 1) or takes away (-1) the entry's lock of a kind in the
// indexes. REQUIRES: the table mutex is held.
void Count(Table& t, const KindFields& k, LockEntry& e, int delta) {
  int16_t state = k.state(e);
  if (state == kLockNone) return;
  auto& names = t.names[k.index];
  Holders& h = names[k.name(e)];
  if (state == kLockExclusive) {
    h.exclusive += delta;
    t.exclusive[k.index] += delta;
  } else {
    h.shared += delta;
  }
  if (h.shared == 0 && h.exclusive == 0) names.erase(k.name(e));
}

// Sets the entry's lock of a kind, keeping the indexes in step.
void SetLock(Table& t, const KindFields& k, LockEntry& e, int16_t state, const std::string& kept) {
  Count(t, k, e, -1);
  std::memset(k.name(e), 0, k.max + 1);
  std::memcpy(k.name(e), kept.data(), kept.size());
  k.state(e) = state;
  Count(t, k, e, 1);
}

// Zeroes a slot in use and gives its slot and number back.
void FreeSlot(Table& t, LockEntry& e) {
  Count(t, kDs, e, -1);
  Count(t, kView, e, -1);
  int slot = t.slot_of[e.handle] - 1;
  t.slot_of[e.handle] = 0;
  t.free_values.Add(e.handle);
  std::memset(&e, 0, sizeof e);
  t.free_slots.Add(slot);
  --t.in_use;
}

// Holders of a name other than e itself.
Holders OthersHolding(Table& t, const KindFields& k, LockEntry& e, const std::string& kept) {
  auto it = t.names[k.index].find(kept);
  Holders h = it == t.names[k.index].end() ? Holders{} : it->second;
  if (std::strcmp(k.name(e), kept.c_str()) == 0) {
    if (k.state(e) == kLockExclusive) --h.exclusive;
    if (k.state(e) == kLockShared) --h.shared;
  }
  return h;
}

int ExclusiveCountHeld(const KindFields& k) {
  return g_table != nullptr ? g_table->exclusive[k.index] : 0;
}

}  // namespace

void SetLockClockForTesting(LockClock clock) { g_clock = clock; }
void SetLockHandleLimitForTesting(int limit) { g_handle_limit = limit; }

// ---------------------------------------------------------------------------
// The table and its handles

int LockTableInit(Status* status) {
  *status = 0;
  if (MutexCreate(&g_mutex) != 0) {
    *status = kStatusMutexCreate;
    return -1;
  }
  Table* t = new (std::nothrow) Table;
  if (t != nullptr) t->blocks[0].reset(new (std::nothrow) LockEntry[kBlockSlots]());
  if (t == nullptr || !t->blocks[0]) {
    delete t;
    *status = kStatusIfmNoMemory;
    if (MutexClose(g_mutex) != 0) *status = kStatusMutexClose;
    g_mutex = nullptr;
    return -1;
  }
  for (int i = 0; i < kGrowBy; ++i) t->free_slots.Add(i);
  for (int v = 0; v < kLockHandleValues; ++v) t->free_values.Add(v);
  t->slot_count = kGrowBy;
  g_table = t;
  return 0;
}

int LockTableTerm(Status* status) {
  *status = 0;
  int r = 0;
  Status ignored;
  // Anyone still inside an operation finishes before the slots go.
  bool held = g_mutex != nullptr && MutexWait(g_mutex, &ignored) == 0;
  delete g_table;
  g_table = nullptr;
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

int LockFind(int32_t handle) {
  if (g_table == nullptr || handle < 0 || handle >= kLockHandleValues) return 0;
  return g_table->slot_of[handle];
}

int LockHandleCheck(int32_t handle, Status* status) {
  return WithTable(status, [&](Table&) {
    if (LockEntry* e = Entry(handle)) {
      e->lastUsed = Now();
      return 0;
    }
    *status = kStatusUnknownHandle;
    return -1;
  });
}

int LockHandleNew(int32_t* handle, Status* status) {
  return WithTable(status, [&](Table& t) {
    if (t.in_use >= HandleLimit()) {
      *status = kStatusIfmNoMemory;
      return -1;
    }
    int slot = t.free_slots.Lowest();
    if (slot < 0) {
      int block = t.slot_count / kBlockSlots;
      if (t.slot_count % kBlockSlots == 0 && !t.blocks[block]) {
        t.blocks[block].reset(new (std::nothrow) LockEntry[kBlockSlots]());
        if (!t.blocks[block]) {
          *status = kStatusIfmNoMemory;
          return -1;
        }
      }
      slot = t.slot_count;
      for (int i = 0; i < kGrowBy; ++i) t.free_slots.Add(t.slot_count + i);
      t.slot_count += kGrowBy;
    }
    // Two sessions seeded in the same second draw the same sequence; skip
    // numbers that a slot in use already holds so that handles stay unique.
    // Each try is one look-up; a sequence that keeps hitting numbers in use
    // gives way to the lowest free number.
    int32_t value = -1;
    for (int tries = 0; tries < kLockHandleValues && value < 0; ++tries) {
      int32_t v = platform::NextThreadRandom();
      if (t.slot_of[v] == 0) value = v;
    }
    if (value < 0) value = t.free_values.Lowest();
    t.free_slots.Remove(slot);
    t.free_values.Remove(value);
    t.slot_of[value] = slot + 1;
    ++t.in_use;
    LockEntry& e = t.Slot(slot);
    e.inUse = 1;
    e.handle = value;
    e.lastUsed = Now();
    *handle = value;
    return 0;
  });
}

int LockHandleFree(int32_t handle, Status* status) {
  return WithTable(status, [&](Table& t) {
    if (LockEntry* e = Entry(handle)) FreeSlot(t, *e);
    return 0;
  });
}

// ---------------------------------------------------------------------------
// Locks and releases

namespace {

int LockSharedHeld(Table& t, const KindFields& k, int32_t handle, const char* name,
                   Status* status) {
  LockEntry* e = Entry(handle);
  if (e == nullptr) {
    *status = kStatusUnknownHandle;
    return -1;
  }
  std::string kept = KeptName(name, k.max);
  bool same = platform::SjisCompare(k.name(*e), kept.c_str()) == 0;
  if (same && k.state(*e) == kLockExclusive) {
    // Downgrading the last exclusive lock commits the working copy first; a
    // failed commit keeps the exclusive lock so the changes are not orphaned,
    // and the client learns that they are not stored yet.
    if (ExclusiveCountHeld(k) <= 1 && CommitWorkCopy(k.kind, status) != 0) return -1;
  } else if (!same && OthersHolding(t, k, *e, kept).exclusive > 0) {
    *status = kStatusLockConflict;
    return -1;
  }
  SetLock(t, k, *e, kLockShared, kept);
  e->lastTouched = e->lastUsed = Now();
  return 0;
}

int LockExclusiveHeld(Table& t, const KindFields& k, int32_t handle, const char* name,
                      Status* status) {
  LockEntry* e = Entry(handle);
  if (e == nullptr) {
    *status = kStatusUnknownHandle;
    return -1;
  }
  std::string kept = KeptName(name, k.max);
  bool already = k.state(*e) == kLockExclusive &&
                 platform::SjisCompare(k.name(*e), kept.c_str()) == 0;
  if (!already) {
    Holders others = OthersHolding(t, k, *e, kept);
    if (others.shared + others.exclusive > 0) {
      *status = kStatusLockConflict;
      return -1;
    }
  }
  SetLock(t, k, *e, kLockExclusive, kept);
  e->lastTouched = e->lastUsed = Now();
  return 0;
}

// not_found_result: what an unknown handle gives (0 for data sources, -1
// with status 0 for views, as clients have always seen it).
int UnlockHeld(Table& t, const KindFields& k, int32_t handle, int not_found_result,
               Status* status) {
  LockEntry* e = Entry(handle);
  if (e == nullptr) return not_found_result;
  if (k.state(*e) == kLockExclusive && ExclusiveCountHeld(k) <= 1 &&
      CommitWorkCopy(k.kind, status) != 0) {
    return -1;  // the entry keeps its lock; the status tells why
  }
  SetLock(t, k, *e, kLockNone, std::string());
  e->lastTouched = 0;
  e->lastUsed = Now();
  return 0;
}

}  // namespace

int DsLockShared(int32_t handle, const char* name, Status* status) {
  return WithTable(status, [&](Table& t) { return LockSharedHeld(t, kDs, handle, name, status); });
}
int DsLockExclusive(int32_t handle, const char* name, Status* status) {
  return WithTable(status,
                   [&](Table& t) { return LockExclusiveHeld(t, kDs, handle, name, status); });
}
int DsUnlock(int32_t handle, Status* status) {
  return WithTable(status, [&](Table& t) { return UnlockHeld(t, kDs, handle, 0, status); });
}
int ViewLockShared(int32_t handle, const char* name, Status* status) {
  return WithTable(status,
                   [&](Table& t) { return LockSharedHeld(t, kView, handle, name, status); });
}
int ViewLockExclusive(int32_t handle, const char* name, Status* status) {
  return WithTable(status,
                   [&](Table& t) { return LockExclusiveHeld(t, kView, handle, name, status); });
}
int ViewUnlock(int32_t handle, Status* status) {
  return WithTable(status, [&](Table& t) { return UnlockHeld(t, kView, handle, -1, status); });
}

int DsExclusiveCount() { return ExclusiveCountHeld(kDs); }
int ViewExclusiveCount() { return ExclusiveCountHeld(kView); }

// ---------------------------------------------------------------------------
// The sweep and the queries

int LockSweep(Status* status) {
  return WithTable(status, [&](Table& t) {
    int64_t now = Now();
    double limit = static_cast<double>(GetIntervals().lock_timeout_s);
    for (int i = 0; i < t.slot_count; ++i) {
      LockEntry& e = t.Slot(i);
      if (!e.inUse) continue;
      bool shared = (e.dsState == kLockShared && e.viewState != kLockExclusive) ||
                    e.viewState == kLockShared;
      if (!shared || static_cast<double>(now - e.lastTouched) <= limit) continue;
      if (e.dsState == kLockShared)
        EventLine(Format(kTxtDsLockTimeout, e.dsName).c_str());
      else
        EventLine(Format(kTxtViewLockTimeout, e.viewName).c_str());
      FreeSlot(t, e);
    }
    return 0;
  });
}

int LockAnyExclusive(uint16_t* busy, Status* status) {
  *busy = 0;
  return WithTable(status, [&](Table& t) {
    if (t.exclusive[0] > 0 || t.exclusive[1] > 0) *busy = 1;
    return 0;
  });
}

int LockUncommittedWork(int kind, UncommittedWork* out, Status* status) {
  *out = UncommittedWork();
  *status = 0;
  if (g_mutex == nullptr) return 0;
  const KindFields& k = kind == kKindDataSources ? kDs : kView;
  return WithTable(status, [&](Table& t) {
    out->commit_failed = t.commit_failed[k.index];
    for (const auto& [name, holders] : t.names[k.index])
      if (holders.exclusive > 0) out->exclusive_names.push_back(name);
    std::sort(out->exclusive_names.begin(), out->exclusive_names.end());
    return 0;
  });
}

int LockTableStatsGet(LockTableStats* out, Status* status) {
  *out = LockTableStats();
  return WithTable(status, [&](Table& t) {
    out->in_use = t.in_use;
    out->slots = t.slot_count;
    out->commits = t.commits;
    out->failed_commits = t.failed_commits;
    return 0;
  });
}

int LockHandleBreak(int32_t handle, RollBackObjectFn roll_back, LockEntry* before,
                    bool discarded[2], Status* status) {
  std::memset(before, 0, sizeof *before);
  discarded[0] = discarded[1] = false;
  return WithTable(status, [&](Table& t) {
    LockEntry* e = Entry(handle);
    if (e == nullptr) {
      *status = kStatusUnknownHandle;
      return -1;
    }
    *before = *e;
    // The edits go before the locks: once the lock is gone another client
    // could take the object and see them.
    if (e->dsState == kLockExclusive &&
        roll_back(kKindDataSources, e->dsName, &discarded[0], status) != 0)
      return -1;
    if (e->viewState == kLockExclusive &&
        roll_back(kKindViews, e->viewName, &discarded[1], status) != 0)
      return -1;
    if (UnlockHeld(t, kView, handle, 0, status) != 0) return -1;
    if (UnlockHeld(t, kDs, handle, 0, status) != 0) return -1;
    FreeSlot(t, *e);
    return 0;
  });
}

int LockTableSnapshot(LockEntry* out, int max) {
  Status st;
  int count = 0;
  WithTable(&st, [&](Table& t) {
    count = t.slot_count;
    for (int i = 0; i < t.slot_count && i < max; ++i) out[i] = t.Slot(i);
    return 0;
  });
  return count;
}

// ---------------------------------------------------------------------------
// Commit

namespace {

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

// The words of the event line for a failed commit.
const char* CommitFailureReason(Status s) {
  switch (s) {
    case kStatusStagingDiskFull: return kTxtReasonDiskFull;
    case kStatusStagingCreate: return kTxtReasonCreate;
    case kStatusStagingClose: return kTxtReasonClose;
    case kStatusReadError: return kTxtReasonRead;
    case kStatusRemoveLive:
    case kStatusRenameStaging: return kTxtReasonReplace;
    default: return kTxtReasonWrite;
  }
}

// The commit itself: 0, or the status of the step that failed with the
// staging file removed and the stored file as it was.
Status Commit(const char* work, const std::string& live) {
  platform::Env* env = platform::Env::Current();
  std::string staging = StagingPath(live);
  Status copy_status = 0;
  if (FileCopyComplemented(work, staging.c_str(), &copy_status) != 0) {
    env->RemoveFile(staging);
    return MapCopyStatus(copy_status);
  }
  // The staging file reaches the disk before it replaces the stored file, so
  // a crash leaves either the old file or the whole new one.
  std::unique_ptr<platform::WritableFile> f;
  platform::OsError e = env->NewWritableFile(staging, true, &f);
  if (e == 0) e = f->Sync();
  if (e == 0) e = f->Close();
  if (e != 0) {
    env->RemoveFile(staging);
    return platform::IsNoSpace(e) ? kStatusStagingDiskFull : kStatusStagingWrite;
  }
  // The previous stored file stays as the dated backup; one of the same
  // second already there is kept as it is.
  platform::ReplaceOptions options;
  options.sync_dir = true;
  options.backup = DatedPath(live, ".bak");
  if (platform::ReplaceFile(staging, live, options) != 0) return kStatusRenameStaging;
  return 0;
}

}  // namespace

int CommitWorkCopy(int kind, Status* status) {
  *status = 0;
  const char* work = StorePath(WorkSlot(kind));
  const char* live = StorePath(StoredSlot(kind));
  uint64_t size = 0;
  int index = kind == kKindDataSources ? 0 : 1;
  if (work[0] == '\0' || live[0] == '\0' ||
      platform::Env::Current()->GetFileSize(work, &size) != 0 || size == 0) {
    if (g_table != nullptr) g_table->commit_failed[index] = false;
    return 0;
  }
  *status = Commit(work, live);
  if (g_table != nullptr) {
    g_table->commit_failed[index] = *status != 0;
    ++(*status == 0 ? g_table->commits : g_table->failed_commits);
  }
  if (*status == 0) return 0;
  // The client hears the status; whoever looks after the server reads here
  // which file stayed as it was and why.
  EventLine(Format(kTxtCommitFail, live, CommitFailureReason(*status),
                   static_cast<unsigned short>(*status)).c_str());
  return -1;
}
