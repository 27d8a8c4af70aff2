// The lock table on a real store: registry and definition folder in a
// temporary folder, working copies made by the store's start.
#include "server/services/lock_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/random.h"
#include "server/core/event_log.h"
#include "server/core/server_state.h"
#include "server/ifm/definition_store.h"
#include "server/ifm/thread_context.h"
#include "server/core/settings.h"
#include "tests/util/test_util.h"

namespace {

// Fake time in seconds, read through FakeNow. Tests advance it to age locks for the sweep without
// waiting.
int64_t g_fake_now = 1700000000;
int64_t FakeNow() { return g_fake_now; }

// Each test gets its own temporary registry and store folder. SetUp starts the definition store,
// which derives the working copies, then installs the fake clock. TearDown undoes those steps in
// reverse.
class LockTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANDRO_REGISTRY", (dir_.path() + "reg").c_str(), 1);
    PrepareRegistryOnFirstRun();
    Status st;
    ASSERT_EQ(SetTextSetting(kSettingPubPath, dir_.path().c_str(), &st), 0);
    ASSERT_EQ(CheckStartSettings(&st), 0) << std::hex << st;
    zirure_ = dir_.path() + "ZIRURE/";
    // The stored data-source file is seeded before the store starts, so the start derives the
    // working copy from these bytes.
    testutil::WriteFile(zirure_ + "QDBDSC.DAT", "\x9E\x9D\x9C");  // "abc"
    // ServerMutex and the pending event lines are created before the store starts. TearDown frees
    // them only after stopping it.
    ASSERT_EQ(MutexCreate(&ServerMutex), 0);
    ASSERT_EQ(PendingLinesInit(&st), 0);
    ASSERT_EQ(StartDefinitionStore(&st), 0) << std::hex << st;
    ASSERT_EQ(OpenThreadContext(&st), 0);
    // Installed last, so every lastTouched stamp in the tests comes from g_fake_now.
    SetLockClockForTesting(FakeNow);
  }
  void TearDown() override {
    SetLockClockForTesting(nullptr);
    // Also clears any fault environment a failed case may have left installed.
    platform::Env::SetCurrentForTesting(nullptr);
    Status st;
    CloseThreadContext(&st);
    StopDefinitionStore(&st);
    PendingLinesFree();
    MutexClose(ServerMutex);
    ServerMutex = nullptr;
    ::unsetenv("VANDRO_REGISTRY");
  }

  int32_t NewHandle() {
    // Starts at -1 so a failed issue that leaves h unwritten is visible to the caller.
    int32_t h = -1;
    Status st;
    EXPECT_EQ(LockHandleNew(&h, &st), 0);
    return h;
  }
  // Names of the .bak files in the store folder, which is where a commit keeps the previous stored
  // file.
  std::vector<std::string> Backups() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(zirure_))
      if (e.path().extension() == ".bak") out.push_back(e.path().filename().string());
    return out;
  }
  // Takes and empties the pending event lines, returning them as strings in queue order.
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

// The first ten handles fill the initial ten slots, and the eleventh grows the table to 20,
// landing at index 10. Freeing the handle in slot 2 then makes it the first free slot, so the next
// handle goes there rather than past index 10.
TEST_F(LockTableTest, TableGrowsByTenAndReusesFreedSlotsFirst) {
  std::vector<int32_t> handles;
  for (int i = 0; i < 10; ++i) handles.push_back(NewHandle());
  LockEntry slots[40];
  // The snapshot returns the slot count, not the number of slots in use.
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
  std::set<int32_t> unique(handles.begin(), handles.end());
  EXPECT_EQ(unique.size(), handles.size());
}

TEST_F(LockTableTest, SharedAndExclusiveCompatibility) {
  int32_t a = NewHandle(), b = NewHandle();
  Status st;
  ASSERT_EQ(DsLockShared(a, "X", &st), 0);
  EXPECT_EQ(DsLockExclusive(b, "X", &st), -1);
  EXPECT_EQ(st, kStatusLockConflict);
  EXPECT_EQ(DsLockShared(b, "X", &st), 0);
  // a's own shared hold is not what blocks it; b's shared hold on X is.
  EXPECT_EQ(DsLockExclusive(a, "X", &st), -1) << "b holds X shared";
  EXPECT_EQ(st, kStatusLockConflict);
  // An exclusive lock on another name does not meet the shared holds on X.
  EXPECT_EQ(DsLockExclusive(a, "Y", &st), 0) << "another name";

  ASSERT_EQ(ViewLockExclusive(a, "V", &st), 0);
  EXPECT_EQ(ViewLockShared(b, "V", &st), -1);
  EXPECT_EQ(st, kStatusLockConflict);
  // A handle asking again for the exclusive lock it already holds is not a conflict.
  EXPECT_EQ(ViewLockExclusive(a, "V", &st), 0) << "re-taking one's own lock";

  uint16_t busy = 0;
  // busy is 1 because a holds exclusive locks.
  ASSERT_EQ(LockAnyExclusive(&busy, &st), 0);
  EXPECT_EQ(busy, 1);
}

TEST_F(LockTableTest, UnknownHandlesAreRefused) {
  int32_t issued = NewHandle();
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
  // Once freed, the handle is refused just like one never issued.
  EXPECT_EQ(LockHandleCheck(issued, &st), -1);
  EXPECT_EQ(st, kStatusUnknownHandle);
  // Releases keep their old answers for unknown handles.
  EXPECT_EQ(DsUnlock(never, &st), 0);
  EXPECT_EQ(st, 0);
  // The two releases answer differently for an unknown handle, and neither sets the unknown-handle
  // status.
  EXPECT_EQ(ViewUnlock(never, &st), -1);
  EXPECT_EQ(st, 0);
}

// Both threads seed their random source identically and draw five handles each. Even if the draws
// repeat, a handle already in a slot is never given out again, so all ten stay distinct.
TEST_F(LockTableTest, SameSeedNeverGivesOutAHandleInUse) {
  std::vector<int32_t> drawn;
  std::mutex mu;
  auto draw = [&] {
    platform::SeedThreadRandom(42);
    for (int i = 0; i < 5; ++i) {
      int32_t h;
      Status st;
      ASSERT_EQ(LockHandleNew(&h, &st), 0);
      // Guards only the test's vector; the lock table locks its own slots.
      std::lock_guard<std::mutex> lk(mu);
      drawn.push_back(h);
    }
  };
  std::thread t1(draw), t2(draw);
  t1.join();
  t2.join();
  EXPECT_EQ(std::set<int32_t>(drawn.begin(), drawn.end()).size(), drawn.size());
}

// Names longer than their fields (40 > 32, 300 > 293) are stored cut to the field width. The same
// long name taken by a second handle still conflicts.
TEST_F(LockTableTest, LongNamesAreCutToTheirFields) {
  int32_t a = NewHandle(), b = NewHandle();
  std::string ds(40, 'd'), view(300, 'v');
  Status st;
  ASSERT_EQ(DsLockExclusive(a, ds.c_str(), &st), 0);
  ASSERT_EQ(ViewLockExclusive(a, view.c_str(), &st), 0);
  LockEntry slots[10];
  LockTableSnapshot(slots, 10);
  // Slot 0 because a was the first handle issued into the fresh table.
  EXPECT_EQ(std::string(slots[0].dsName), ds.substr(0, 32));
  EXPECT_EQ(std::string(slots[0].viewName), view.substr(0, 293));
  EXPECT_EQ(DsLockShared(b, ds.c_str(), &st), -1);
  EXPECT_EQ(st, kStatusLockConflict);
}

// With the settings from SetUp, a shared lock idle exactly 10800 s is kept, and one second more
// drops it. The exclusive holder survives even 100000 s beyond that.
TEST_F(LockTableTest, SweepDropsIdleSharedLocksOnly) {
  int32_t shared = NewHandle(), exclusive = NewHandle(), view = NewHandle();
  Status st;
  ASSERT_EQ(DsLockShared(shared, "S", &st), 0);
  ASSERT_EQ(DsLockExclusive(exclusive, "E", &st), 0);
  ASSERT_EQ(ViewLockShared(view, "VIEW1", &st), 0);
  // Drops the lines queued during setup, so only the sweep's lines are counted below.
  PaneLines();
  g_fake_now += 10800;
  ASSERT_EQ(LockSweep(&st), 0);
  EXPECT_EQ(LockHandleCheck(shared, &st), 0) << "exactly three hours is not yet idle";
  g_fake_now += 1;
  ASSERT_EQ(LockSweep(&st), 0);
  EXPECT_EQ(LockHandleCheck(shared, &st), -1);
  // The view holder is dropped too: its shared view lock is just as idle.
  EXPECT_EQ(LockHandleCheck(view, &st), -1);
  EXPECT_EQ(LockHandleCheck(exclusive, &st), 0);
  auto lines = PaneLines();
  // One line per dropped handle, data-source line first, each naming the lock between angle
  // brackets.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("データソース定義操作　タイムアウト <S>"), std::string::npos);
  EXPECT_NE(lines[1].find("読み込み仕様定義操作　タイムアウト <VIEW1>"), std::string::npos);
  g_fake_now += 100000;
  ASSERT_EQ(LockSweep(&st), 0);
  EXPECT_EQ(LockHandleCheck(exclusive, &st), 0);
}

TEST_F(LockTableTest, LastExclusiveReleaseCommitsWithADatedBackup) {
  // The store's start left the working copy decoded from the file seeded in SetUp.
  std::string work = StorePath(kPathDsWork);
  EXPECT_EQ(testutil::ReadFile(work), "abc") << "the working copy is the decoded file";
  // The commit is what puts these bytes into the stored file, complemented.
  testutil::WriteFile(work, "[DS]\r\n");
  int32_t a = NewHandle(), b = NewHandle();
  Status st;
  ASSERT_EQ(DsLockExclusive(a, "X", &st), 0);
  ASSERT_EQ(DsLockExclusive(b, "Y", &st), 0);
  // b still holds the data-source kind exclusively, so a's release commits nothing.
  ASSERT_EQ(DsUnlock(a, &st), 0);
  EXPECT_EQ(testutil::ReadFile(zirure_ + "QDBDSC.DAT"), "\x9E\x9D\x9C")
      << "another exclusive holder remains";
  // Downgrading b to shared removes the last exclusive holder of the kind, which triggers the
  // commit before the downgrade.
  ASSERT_EQ(DsLockShared(b, "Y", &st), 0) << "the downgrade of the last one commits";
  EXPECT_EQ(st, 0);
  EXPECT_EQ(testutil::ReadFile(zirure_ + "QDBDSC.DAT"), "\xA4\xBB\xAC\xA2\xF2\xF5");
  auto backups = Backups();
  ASSERT_EQ(backups.size(), 1u);
  // Only the length and prefix are compared, since the stamp comes from the time of the commit.
  EXPECT_EQ(backups[0].size(), std::string("QDBDSC(20240131-235959).bak").size());
  EXPECT_EQ(backups[0].substr(0, 7), "QDBDSC(");
  EXPECT_EQ(testutil::ReadFile(zirure_ + backups[0]), "\x9E\x9D\x9C");
  // No staging file is left once the commit has replaced the stored file.
  EXPECT_FALSE(testutil::FileExists(zirure_ + "QDBDSC.$S$"));
}

TEST_F(LockTableTest, EmptyWorkingCopyCommitsNothing) {
  // An empty working copy: the release succeeds with status 0, yet no stored view file and no
  // backup appear.
  testutil::WriteFile(StorePath(kPathViewWork), "");
  int32_t a = NewHandle();
  Status st;
  ASSERT_EQ(ViewLockExclusive(a, "V", &st), 0);
  ASSERT_EQ(ViewUnlock(a, &st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(testutil::FileExists(zirure_ + "QDBVIW.DAT"));
  EXPECT_TRUE(Backups().empty());
}

// Two injected faults: every rename failing, and writes to the $S$ staging file capped at two.
// Each leaves the stored file unchanged, no staging file, the lock still exclusive, and its own
// status, while DsUnlock still answers 0.
TEST_F(LockTableTest, FailedCommitLeavesTheStoredFileAndTheLock) {
  testutil::WriteFile(StorePath(kPathDsWork), "[DS]\r\nkey=value\r\n");
  const std::string stored = testutil::ReadFile(zirure_ + "QDBDSC.DAT");
  struct Case {
    bool rename, writes;
    Status want;
  } cases[] = {{true, false, kStatusRenameStaging}, {false, true, kStatusStagingDiskFull}};
  for (const Case& c : cases) {
    platform::FaultEnv env;
    if (c.rename) env.FailAll(platform::FaultOp::kRename, EIO);
    if (c.writes) env.LimitWrites(2, "$S$");
    int32_t a = NewHandle();
    Status st;
    ASSERT_EQ(DsLockExclusive(a, "X", &st), 0);
    {
      // The faults apply only to the unlock; taking the lock and the later checks use the real
      // environment.
      platform::ScopedEnv use(&env);
      EXPECT_EQ(DsUnlock(a, &st), 0);
    }
    EXPECT_EQ(st, c.want);
    EXPECT_EQ(testutil::ReadFile(zirure_ + "QDBDSC.DAT"), stored);
    EXPECT_FALSE(testutil::FileExists(zirure_ + "QDBDSC.$S$"));
    LockEntry slots[10];
    LockTableSnapshot(slots, 10);
    // Slot 0 again in the second case, because the first case freed its handle at the end.
    EXPECT_EQ(slots[0].dsState, kLockExclusive) << "the lock stays until a commit succeeds";
    ASSERT_EQ(LockHandleFree(a, &st), 0);
  }
}

}  // namespace
