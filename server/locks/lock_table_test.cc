// The lock table on a real store: registry and definition folder in a
// temporary folder, working copies made by the store's start.
#include "server/locks/lock_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/random.h"
#include "server/core/event_log.h"
#include "server/core/server_state.h"
#include "server/store/definition_store.h"
#include "server/engine/thread_context.h"
#include "server/core/settings.h"
#include "tests/util/test_util.h"

namespace {

// The lock table reads this clock once SetUp installs FakeNow. Tests only add to it and nothing
// resets it, so each test reasons in steps from whatever value it finds.
int64_t g_fake_now = 1700000000;
int64_t FakeNow() { return g_fake_now; }

class LockTableTest : public ::testing::Test {
 protected:
  // Each step feeds the next. The registry variable must be set before the registry is prepared.
  // The public path stored there is what CheckStartSettings checks, and zirure_ is built from the
  // same folder. The encoded QDBDSC.DAT must exist before StartDefinitionStore runs, since the
  // data-source working copy is made from it.
  void SetUp() override {
    ::setenv("VANDRO_REGISTRY", (dir_.path() + "reg").c_str(), 1);
    PrepareRegistryOnFirstRun();
    Status st;
    ASSERT_EQ(SetTextSetting(kSettingPubPath, dir_.path().c_str(), &st), 0);
    ASSERT_EQ(CheckStartSettings(&st), 0) << std::hex << st;
    zirure_ = dir_.path() + "ZIRURE/";
    // Only the data-source file is seeded and no QDBVIW.DAT is written, which the empty-copy test
    // relies on when it expects that file still to be absent.
    testutil::WriteFile(zirure_ + "QDBDSC.DAT", "\x9E\x9D\x9C");  // "abc"
    ASSERT_EQ(MutexCreate(&ServerMutex), 0);
    ASSERT_EQ(PendingLinesInit(&st), 0);
    ASSERT_EQ(StartDefinitionStore(&st), 0) << std::hex << st;
    ASSERT_EQ(OpenThreadContext(&st), 0);
    // Installed last, so every lock a test takes is timed on g_fake_now.
    SetLockClockForTesting(FakeNow);
  }
  // The test hooks (clock, handle limit, injected Env) are cleared first so none carries into the
  // next test. Then everything SetUp opened is closed in the reverse order of its creation.
  void TearDown() override {
    SetLockClockForTesting(nullptr);
    SetLockHandleLimitForTesting(0);
    platform::Env::SetCurrentForTesting(nullptr);
    Status st;
    CloseThreadContext(&st);
    StopDefinitionStore(&st);
    PendingLinesFree();
    MutexClose(ServerMutex);
    ServerMutex = nullptr;
    ::unsetenv("VANDRO_REGISTRY");
  }

  // A failure is only recorded by EXPECT, so the test goes on with whatever h holds: -1 unless
  // LockHandleNew wrote it.
  int32_t NewHandle() {
    int32_t h = -1;
    Status st;
    EXPECT_EQ(LockHandleNew(&h, &st), 0);
    return h;
  }
  // Returns bare file names ending in .bak, so callers prefix zirure_ to read them.
  std::vector<std::string> Backups() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(zirure_))
      if (e.path().extension() == ".bak") out.push_back(e.path().filename().string());
    return out;
  }
  // Taking the lines also consumes them, as the exact counts after a discarded call show. Tests
  // call it and drop the result to clear lines left by earlier steps.
  std::vector<std::string> PaneLines() {
    std::unique_ptr<uint8_t, MemDeleter> copy;
    Status st;
    PendingLinesTake(&copy, &st);
    std::vector<std::string> out;
    for (int i = 0; i < PendingLineCount(copy.get()); ++i) out.push_back(PendingLine(copy.get(), i));
    return out;
  }

  testutil::TempDir dir_;
  std::string zirure_;
};

// Ten handles fill the first block, and the eleventh grows the table to 20 slots and lands in slot
// 10. After slot 2 is freed, the next handle goes to slot 2 rather than to one of the never-used
// slots 11 to 19.
TEST_F(LockTableTest, TableGrowsByTenAndReusesFreedSlotsFirst) {
  std::vector<int32_t> handles;
  for (int i = 0; i < 10; ++i) handles.push_back(NewHandle());
  LockEntry slots[40];
  // The count returned is the number of slots, not of handles in use: 10 and then 20 here, with 10
  // and then 11 handles.
  EXPECT_EQ(LockTableSnapshot(slots, 40), 10);
  int32_t eleventh = NewHandle();
  ASSERT_EQ(LockTableSnapshot(slots, 40), 20);
  EXPECT_EQ(slots[10].handle, eleventh);
  EXPECT_EQ(slots[10].inUse, 1);

  Status st;
  ASSERT_EQ(LockHandleFree(handles[2], &st), 0);
  int32_t again = NewHandle();
  LockTableSnapshot(slots, 40);
  EXPECT_EQ(slots[2].handle, again);
  // Handle numbers are drawn at random, so the test checks that no two match instead of expecting
  // particular values.
  std::set<int32_t> unique(handles.begin(), handles.end());
  EXPECT_EQ(unique.size(), handles.size());
}

// Each slot holds one data-source name and one view name, so a handle taking a second data-source
// name moves its lock there. View locks are kept apart from data-source locks, so b's shared X
// does not stop a's exclusive V.
TEST_F(LockTableTest, SharedAndExclusiveCompatibility) {
  int32_t a = NewHandle(), b = NewHandle();
  Status st;
  ASSERT_EQ(DsLockShared(a, "X", &st), 0);
  EXPECT_EQ(DsLockExclusive(b, "X", &st), -1);
  EXPECT_EQ(st, kStatusLockConflict);
  EXPECT_EQ(DsLockShared(b, "X", &st), 0);
  // An upgrade to exclusive fails while any other handle shares the name.
  EXPECT_EQ(DsLockExclusive(a, "X", &st), -1) << "b holds X shared";
  EXPECT_EQ(st, kStatusLockConflict);
  EXPECT_EQ(DsLockExclusive(a, "Y", &st), 0) << "another name";

  ASSERT_EQ(ViewLockExclusive(a, "V", &st), 0);
  EXPECT_EQ(ViewLockShared(b, "V", &st), -1);
  EXPECT_EQ(st, kStatusLockConflict);
  EXPECT_EQ(ViewLockExclusive(a, "V", &st), 0) << "re-taking one's own lock";

  uint16_t busy = 0;
  // a holds exclusive locks on Y and V, so the answer is 1.
  ASSERT_EQ(LockAnyExclusive(&busy, &st), 0);
  EXPECT_EQ(busy, 1);
}

TEST_F(LockTableTest, UnknownHandlesAreRefused) {
  int32_t issued = NewHandle();
  // Only one handle has been issued, so the next number cannot be in use, and the modulo keeps it
  // below 32768.
  int32_t never = (issued + 1) % 32768;
  Status st;
  // 0 is what every free slot holds; a number never issued or freed is unknown.
  for (int32_t h : {never, issued == 0 ? 1 : 0}) {
    EXPECT_EQ(DsLockShared(h, "X", &st), -1);
    EXPECT_EQ(st, kStatusUnknownHandle);
    EXPECT_EQ(ViewLockExclusive(h, "V", &st), -1);
    EXPECT_EQ(st, kStatusUnknownHandle);
    EXPECT_EQ(LockHandleCheck(h, &st), -1);
    EXPECT_EQ(st, kStatusUnknownHandle);
  }
  ASSERT_EQ(LockHandleFree(issued, &st), 0);
  EXPECT_EQ(LockHandleCheck(issued, &st), -1);
  EXPECT_EQ(st, kStatusUnknownHandle);
  // Releases keep their old answers for unknown handles.
  EXPECT_EQ(DsUnlock(never, &st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ViewUnlock(never, &st), -1);
  EXPECT_EQ(st, 0);
}

// Both threads seed with 42, so the test only passes if LockHandleNew checks each candidate
// against the table instead of trusting the draw, giving ten distinct numbers.
TEST_F(LockTableTest, SameSeedNeverGivesOutAHandleInUse) {
  std::vector<int32_t> drawn;
  std::mutex mu;
  auto draw = [&] {
    platform::SeedThreadRandom(42);
    for (int i = 0; i < 5; ++i) {
      int32_t h;
      Status st;
      // A failing ASSERT here only returns from the lambda: the thread ends early and the set
      // check still runs on what was drawn.
      ASSERT_EQ(LockHandleNew(&h, &st), 0);
      std::lock_guard<std::mutex> lk(mu);
      drawn.push_back(h);
    }
  };
  std::thread t1(draw), t2(draw);
  t1.join();
  t2.join();
  EXPECT_EQ(std::set<int32_t>(drawn.begin(), drawn.end()).size(), drawn.size());
}

// Names longer than their fields keep 32 bytes for the data source and 293 for the view. b asks
// with the full 40-byte name and still conflicts, so requests are compared after the same cut.
TEST_F(LockTableTest, LongNamesAreCutToTheirFields) {
  int32_t a = NewHandle(), b = NewHandle();
  std::string ds(40, 'd'), view(300, 'v');
  Status st;
  ASSERT_EQ(DsLockExclusive(a, ds.c_str(), &st), 0);
  ASSERT_EQ(ViewLockExclusive(a, view.c_str(), &st), 0);
  LockEntry slots[10];
  LockTableSnapshot(slots, 10);
  EXPECT_EQ(std::string(slots[0].dsName), ds.substr(0, 32));
  EXPECT_EQ(std::string(slots[0].viewName), view.substr(0, 293));
  EXPECT_EQ(DsLockShared(b, ds.c_str(), &st), -1);
  EXPECT_EQ(st, kStatusLockConflict);
}

// Shared locks of either kind idle longer than 10800 seconds are dropped together with their
// handle, which then checks as unknown, and one timeout line is added per dropped lock. An
// exclusive lock survives any idle time.
TEST_F(LockTableTest, SweepDropsIdleSharedLocksOnly) {
  int32_t shared = NewHandle(), exclusive = NewHandle(), view = NewHandle();
  Status st;
  ASSERT_EQ(DsLockShared(shared, "S", &st), 0);
  ASSERT_EQ(DsLockExclusive(exclusive, "E", &st), 0);
  ASSERT_EQ(ViewLockShared(view, "VIEW1", &st), 0);
  // Clears lines from earlier steps so the count below covers only the sweep.
  PaneLines();
  // At exactly 10800 seconds the shared lock is kept, so the limit is strictly greater, and the +1
  // below crosses it.
  g_fake_now += 10800;
  ASSERT_EQ(LockSweep(&st), 0);
  EXPECT_EQ(LockHandleCheck(shared, &st), 0) << "exactly three hours is not yet idle";
  g_fake_now += 1;
  ASSERT_EQ(LockSweep(&st), 0);
  EXPECT_EQ(LockHandleCheck(shared, &st), -1);
  EXPECT_EQ(LockHandleCheck(view, &st), -1);
  EXPECT_EQ(LockHandleCheck(exclusive, &st), 0);
  auto lines = PaneLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("データソース定義操作　タイムアウト <S>"), std::string::npos);
  EXPECT_NE(lines[1].find("読み込み仕様定義操作　タイムアウト <VIEW1>"), std::string::npos);
  // A jump far past the limit shows that age alone never drops an exclusive lock.
  g_fake_now += 100000;
  ASSERT_EQ(LockSweep(&st), 0);
  EXPECT_EQ(LockHandleCheck(exclusive, &st), 0);
}

// The commit waits for the last exclusive data-source holder. Releasing a while b still holds Y
// exclusive leaves the stored file as it was, and b's downgrade to shared then writes it. The
// previous stored bytes go into one .bak named after the stored file with a fixed-width stamp in
// parentheses, and no $S$ staging file is left afterwards.
TEST_F(LockTableTest, LastExclusiveReleaseCommitsWithADatedBackup) {
  std::string work = StorePath(kPathDsWork);
  EXPECT_EQ(testutil::ReadFile(work), "abc") << "the working copy is the decoded file";
  // Overwriting the working copy after start gives the commit a change to write.
  testutil::WriteFile(work, "[DS]\r\n");
  int32_t a = NewHandle(), b = NewHandle();
  Status st;
  ASSERT_EQ(DsLockExclusive(a, "X", &st), 0);
  ASSERT_EQ(DsLockExclusive(b, "Y", &st), 0);
  ASSERT_EQ(DsUnlock(a, &st), 0);
  EXPECT_EQ(testutil::ReadFile(zirure_ + "QDBDSC.DAT"), "\x9E\x9D\x9C")
      << "another exclusive holder remains";
  ASSERT_EQ(DsLockShared(b, "Y", &st), 0) << "the downgrade of the last one commits";
  EXPECT_EQ(st, 0);
  EXPECT_EQ(testutil::ReadFile(zirure_ + "QDBDSC.DAT"), "\xA4\xBB\xAC\xA2\xF2\xF5");
  auto backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  // Only the length and prefix are compared, so the check holds for any stamp value.
  EXPECT_EQ(backups[0].size(), std::string("QDBDSC(20240131-235959).bak").size());
  EXPECT_EQ(backups[0].substr(0, 7), "QDBDSC(");
  EXPECT_EQ(testutil::ReadFile(zirure_ + backups[0]), "\x9E\x9D\x9C");
  EXPECT_FALSE(testutil::FileExists(zirure_ + "QDBDSC.$S$"));
}

// An empty view working copy makes the release write nothing: it succeeds with status 0 and
// creates neither QDBVIW.DAT nor a backup.
TEST_F(LockTableTest, EmptyWorkingCopyCommitsNothing) {
  testutil::WriteFile(StorePath(kPathViewWork), "");
  int32_t a = NewHandle();
  Status st;
  ASSERT_EQ(ViewLockExclusive(a, "V", &st), 0);
  ASSERT_EQ(ViewUnlock(a, &st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(testutil::FileExists(zirure_ + "QDBVIW.DAT"));
  EXPECT_TRUE(Backups().empty());
}

// Each case makes the commit fail inside the release, either through a failing rename or through
// limited writes to the $S$ staging file, and reaches it by unlock or by downgrade. The release
// returns -1 with the case's status and the stored file is unchanged. No staging file is left and
// the handle keeps its exclusive lock. One line names the stored file and the reason, and
// LockUncommittedWork reports the failure and the name.
TEST_F(LockTableTest, FailedCommitFailsTheReleaseAndKeepsTheLockForARetry) {
  const std::string edits = "[DS]\r\nkey=value\r\n";
  testutil::WriteFile(StorePath(kPathDsWork), edits);
  const std::string stored = testutil::ReadFile(zirure_ + "QDBDSC.DAT");
  std::string committed = edits;
  // The expected stored bytes are the edits with every bit flipped.
  for (char& ch : committed) ch = static_cast<char>(~ch);
  struct Case {
    bool rename, writes, downgrade;
    Status want;
    const char* reason;
  } cases[] = {
      {true, false, false, kStatusRenameStaging, "置き換えできません"},
      {false, true, false, kStatusStagingDiskFull, "ディスク容量不足"},
      {false, true, true, kStatusStagingDiskFull, "ディスク容量不足"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The previous case's retry committed the edits, so the original stored bytes are put back
    // first.
    testutil::WriteFile(zirure_ + "QDBDSC.DAT", stored);
    platform::FaultEnv env;
    if (c.rename) env.FailAll(platform::FaultOp::kRename, EIO);
    if (c.writes) env.LimitWrites(2, "$S$");
    int32_t a = NewHandle();
    Status st;
    ASSERT_EQ(DsLockExclusive(a, "X", &st), 0);
    // Clears lines from earlier cases so exactly one line comes from this failure.
    PaneLines();
    auto release = [&] { return c.downgrade ? DsLockShared(a, "X", &st) : DsUnlock(a, &st); };
    {
      // Faults apply only inside this block. The retry below runs after it on the normal Env,
      // which is how the cause goes away.
      platform::ScopedEnv use(&env);
      EXPECT_EQ(release(), -1);
    }
    EXPECT_EQ(st, c.want);
    EXPECT_EQ(testutil::ReadFile(zirure_ + "QDBDSC.DAT"), stored);
    EXPECT_FALSE(testutil::FileExists(zirure_ + "QDBDSC.$S$"));
    LockEntry slots[10];
    LockTableSnapshot(slots, 10);
    // Slot 0 is a's, since each case frees its handle at the end and the lowest free slot is taken
    // again.
    EXPECT_EQ(slots[0].dsState, kLockExclusive) << "the lock stays until a commit succeeds";
    auto lines = PaneLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(zirure_ + "QDBDSC.DAT"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    UncommittedWork work;
    ASSERT_EQ(LockUncommittedWork(kKindDataSources, &work, &st), 0);
    EXPECT_TRUE(work.commit_failed);
    EXPECT_EQ(work.exclusive_names, std::vector<std::string>{"X"});

    // Once the cause is gone the same release goes through.
    ASSERT_EQ(release(), 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(testutil::ReadFile(zirure_ + "QDBDSC.DAT"), committed);
    ASSERT_EQ(LockUncommittedWork(kKindDataSources, &work, &st), 0);
    EXPECT_FALSE(work.commit_failed);
    EXPECT_TRUE(work.exclusive_names.empty());
    // Frees a so the next case starts from an empty slot 0 and no uncommitted work.
    ASSERT_EQ(LockHandleFree(a, &st), 0);
  }
}

// With a limit of 25, the 26th request fails at once with kStatusIfmNoMemory even though the table
// has five never-used slots. Freeing slot 17 and then slot 4 and drawing again shows that the
// lowest free slot is reused, not the last one freed.
TEST_F(LockTableTest, AFullTableRefusesAtOnceAndReusesTheLowestFreeSlot) {
  SetLockHandleLimitForTesting(25);
  std::vector<int32_t> handles;
  for (int i = 0; i < 25; ++i) handles.push_back(NewHandle());
  int32_t h = -1;
  Status st;
  EXPECT_EQ(LockHandleNew(&h, &st), -1);
  EXPECT_EQ(st, kStatusIfmNoMemory);
  LockEntry slots[40];
  // 25 handles need three blocks of ten, so 30 slots.
  EXPECT_EQ(LockTableSnapshot(slots, 40), 30);
  ASSERT_EQ(LockHandleFree(handles[17], &st), 0);
  ASSERT_EQ(LockHandleFree(handles[4], &st), 0);
  int32_t again = NewHandle();
  LockTableSnapshot(slots, 40);
  EXPECT_EQ(slots[4].handle, again);
  EXPECT_EQ(slots[4].inUse, 1);
  EXPECT_EQ(slots[17].inUse, 0);
  EXPECT_EQ(LockHandleCheck(again, &st), 0);
}

TEST_F(LockTableTest, EveryHandleNumberCanBeInUseAtOnce) {
  // Drawing from one sequence until no number is left: each is issued once,
  // and then the table is full.
  platform::SeedThreadRandom(7);
  // With no limit set, the number space itself is the bound: kLockHandleValues draws from seed 7
  // give each value once, and the next request fails.
  std::vector<char> seen(kLockHandleValues, 0);
  Status st;
  for (int i = 0; i < kLockHandleValues; ++i) {
    int32_t h = -1;
    ASSERT_EQ(LockHandleNew(&h, &st), 0) << i;
    ASSERT_TRUE(h >= 0 && h < kLockHandleValues);
    ASSERT_EQ(seen[h], 0) << h;
    seen[h] = 1;
  }
  int32_t h = -1;
  EXPECT_EQ(LockHandleNew(&h, &st), -1);
  EXPECT_EQ(st, kStatusIfmNoMemory);
  // Every number is issued at this point, so 12345 is a live handle without knowing which draw
  // produced it.
  ASSERT_EQ(DsLockExclusive(12345, "LAST", &st), 0);
  uint16_t busy = 0;
  ASSERT_EQ(LockAnyExclusive(&busy, &st), 0);
  EXPECT_EQ(busy, 1);
  // After it is freed, 12345 is the only number left, so the next draw must return it.
  ASSERT_EQ(LockHandleFree(12345, &st), 0);
  ASSERT_EQ(LockHandleNew(&h, &st), 0);
  EXPECT_EQ(h, 12345) << "the one free number";
}

// The indexes beside the slots answer as a scan of the slots would: random
// locks, releases and frees on a few names, each compared with the rules
// applied to a snapshot of the table.
TEST_F(LockTableTest, LockAnswersMatchAScanOfTheSlots) {
  // Empty working copies make every release commit nothing, so the 3000 steps touch no stored
  // file.
  testutil::WriteFile(StorePath(kPathDsWork), "");
  testutil::WriteFile(StorePath(kPathViewWork), "");
  // A fixed seed makes a failing step reproducible from its printed number.
  std::mt19937 rng(20240131);
  std::vector<int32_t> handles;
  // Twelve handles grow the table to 20 slots, the snapshot size used below. Each replaced handle
  // takes the freed slot, so the table stays at 20.
  for (int i = 0; i < 12; ++i) handles.push_back(NewHandle());
  const char* names[] = {"A", "B", "C"};
  for (int step = 0; step < 3000; ++step) {
    int32_t h = handles[rng() % handles.size()];
    const char* name = names[rng() % 3];
    bool view = rng() % 2;
    int op = static_cast<int>(rng() % 7);
    LockEntry slots[20];
    int n = LockTableSnapshot(slots, 20);
    ASSERT_LE(n, 20);
    const LockEntry* self = nullptr;
    int other_shared = 0, other_exclusive = 0;
    for (int i = 0; i < n; ++i) {
      const LockEntry& e = slots[i];
      if (!e.inUse) continue;
      int16_t state = view ? e.viewState : e.dsState;
      const char* held = view ? e.viewName : e.dsName;
      // The handle's own slot is set aside before the name test, so its own lock never counts
      // against it; this lets a sole sharer upgrade.
      if (e.handle == h) {
        self = &e;
        continue;
      }
      if (std::string(held) != name) continue;
      if (state == kLockShared) ++other_shared;
      if (state == kLockExclusive) ++other_exclusive;
    }
    ASSERT_NE(self, nullptr);
    int16_t own = view ? self->viewState : self->dsState;
    bool same = std::string(view ? self->viewName : self->dsName) == name;
    Status st;
    int r;
    int want;
    // Ops 0 to 2 ask for shared, 3 to 5 for exclusive, and 6 releases. A shared request fails only
    // when another handle holds the name exclusive and the caller does not already hold that name.
    if (op < 3) {
      r = view ? ViewLockShared(h, name, &st) : DsLockShared(h, name, &st);
      want = (!same && other_exclusive > 0) ? -1 : 0;
    } else if (op < 6) {
      r = view ? ViewLockExclusive(h, name, &st) : DsLockExclusive(h, name, &st);
      // Re-taking one's own exclusive lock always succeeds; otherwise any other holder of the name
      // refuses it.
      bool already = same && own == kLockExclusive;
      want = (!already && other_shared + other_exclusive > 0) ? -1 : 0;
    } else {
      r = view ? ViewUnlock(h, &st) : DsUnlock(h, &st);
      // With empty working copies no commit can fail, so a release always returns 0.
      want = 0;
    }
    ASSERT_EQ(r, want) << "step " << step << " op " << op << " " << name;
    if (r != 0) {
      EXPECT_EQ(st, kStatusLockConflict);
    }
    // After every step, LockAnyExclusive must match a scan for an exclusive state of either kind.
    Status ignored;
    uint16_t busy = 0;
    ASSERT_EQ(LockAnyExclusive(&busy, &ignored), 0);
    n = LockTableSnapshot(slots, 20);
    int any = 0;
    for (int i = 0; i < n; ++i)
      if (slots[i].inUse && (slots[i].dsState == kLockExclusive ||
                             slots[i].viewState == kLockExclusive))
        any = 1;
    ASSERT_EQ(busy, any);
    if (step % 500 == 499) {
      // A freed handle takes its locks with it.
      size_t i = rng() % handles.size();
      // The replacement gets a fresh number in the freed slot, and the freed handle's locks no
      // longer appear in later scans.
      ASSERT_EQ(LockHandleFree(handles[i], &ignored), 0);
      handles[i] = NewHandle();
    }
  }
}

}  // namespace
