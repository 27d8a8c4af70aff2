// The store's start and stop on real folders: a registry, a public folder
// and a temporary folder of their own, shared with a file of "another
// server".
#include "server/store/definition_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/fault_env.h"
#include "server/core/event_log.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/store/work_files.h"
#include "server/locks/lock_table.h"
#include "tests/util/test_util.h"

namespace {

using testutil::Complemented;
using testutil::FileExists;
using testutil::ListDir;
using testutil::ReadFile;
using testutil::WriteFile;

// Each test gets its own registry, public folder and temporary folder under a fresh directory,
// with TMP pointing at the temporary folder so that working copies land there. TearDown stops the
// store whatever state a test left it in, so a failed test does not pass a taken slot or mutex on
// to the next one.
class DefinitionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANDRO_REGISTRY", (dir_.path() + "reg").c_str(), 1);
    tmp_ = dir_.path() + "tmp/";
    std::filesystem::create_directories(tmp_);
    ::setenv("TMP", tmp_.c_str(), 1);
    PrepareRegistryOnFirstRun();
    pub_ = dir_.path() + "pub/";
    std::filesystem::create_directories(pub_);
    Status st;
    ASSERT_EQ(SetTextSetting(kSettingPubPath, pub_.c_str(), &st), 0);
    ASSERT_EQ(CheckStartSettings(&st), 0) << std::hex << st;
    // The tests expect the stored definition files (QDBDSC.DAT and its staging file) in this
    // folder.
    zirure_ = pub_ + "ZIRURE/";
    ASSERT_EQ(MutexCreate(&ServerMutex), 0);
    // Start and stop write their event lines to the pending-line buffer, which PaneLines reads, so
    // it must exist before either runs.
    ASSERT_EQ(PendingLinesInit(&st), 0);
  }
  void TearDown() override {
    Status st;
    StopDefinitionStore(&st);
    PendingLinesFree();
    MutexClose(ServerMutex);
    ServerMutex = nullptr;
    ::unsetenv("TMP");
    ::unsetenv("VANDRO_REGISTRY");
  }
  // Taking the lines leaves the buffer empty; the tests count on this when they call it only to
  // drop earlier lines before a step.
  std::vector<std::string> PaneLines() {
    std::unique_ptr<uint8_t, MemDeleter> copy;
    Status st;
    PendingLinesTake(&copy, &st);
    std::vector<std::string> out;
    for (int i = 0; i < PendingLineCount(copy.get()); ++i) out.push_back(PendingLine(copy.get(), i));
    return out;
  }
  // Matches by substring, so whatever the event log puts around the text does not matter.
  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // The data-source copy comes first because start makes it first, and the list is compared in
  // this order.
  std::vector<std::string> WorkCopies() { return {StorePath(kPathDsWork), StorePath(kPathViewWork)}; }

  testutil::TempDir dir_;
  std::string tmp_, pub_, zirure_;
};

TEST_F(DefinitionStoreTest, StartRemovesWhatAnEarlierRunLeftAndNothingElse) {
  // What a killed run leaves: its two working copies (one with its rewrite
  // file) in the shared temporary folder, and a commit's staging file.
  WriteFile(tmp_ + "qltsAAAAAA", "[A]\r\n");
  WriteFile(tmp_ + "qltsAAAAAA.$S$", "[A");
  WriteFile(tmp_ + "qltsBBBBBB", "[B]\r\n");
  WriteFile(zirure_ + "QDBDSC.$S$", "partial");
  // Another server's working copy and a file the list must never reach.
  WriteFile(tmp_ + "qltsOTHERS", "theirs");
  WriteFile(tmp_ + "precious", "mine");
  WriteFile(WorkListPath(pub_), tmp_ + "qltsAAAAAA\n" + tmp_ + "qltsBBBBBB\n" + tmp_ +
                                    "precious\n" + tmp_ + "qltsOTH");  // cut by the crash
  Status st;
  ASSERT_EQ(StartDefinitionStore(&st), 0) << std::hex << st;
  auto lines = PaneLines();
  for (const char* gone : {"qltsAAAAAA", "qltsAAAAAA.$S$", "qltsBBBBBB"}) {
    EXPECT_FALSE(FileExists(tmp_ + gone)) << gone;
    EXPECT_TRUE(Has(lines, "前回の作業ファイル　削除 <" + tmp_ + gone + ">")) << gone;
  }
  EXPECT_FALSE(FileExists(zirure_ + "QDBDSC.$S$"));
  EXPECT_TRUE(Has(lines, "前回の作業ファイル　削除 <" + zirure_ + "QDBDSC.$S$>"));
  // Three leftovers in the temporary folder plus the staging file; nothing is logged for the two
  // files that are spared.
  EXPECT_EQ(lines.size(), 4u) << "one line per file";
  EXPECT_EQ(ReadFile(tmp_ + "qltsOTHERS"), "theirs");
  EXPECT_EQ(ReadFile(tmp_ + "precious"), "mine");
  // Each working copy goes on the list before it is created, so after the start the list names
  // exactly the two new copies.
  EXPECT_EQ(WorkListRead(pub_), WorkCopies()) << "the list holds this run's copies only";

  ASSERT_EQ(StopDefinitionStore(&st), 0);
  // Stop removes both working copies and, with the list then empty, the list file too.
  EXPECT_EQ(ListDir(tmp_), (std::vector<std::string>{"precious", "qltsOTHERS"}));
  EXPECT_FALSE(FileExists(WorkListPath(pub_))) << "an orderly stop leaves no list";
}

// Handle a holds both exclusive locks; b and c hold only shared ones, so exactly two discard lines
// are expected.
TEST_F(DefinitionStoreTest, StopNamesTheExclusiveChangesItDiscards) {
  Status st;
  ASSERT_EQ(StartDefinitionStore(&st), 0);
  int32_t a = -1, b = -1, c = -1;
  ASSERT_EQ(LockHandleNew(&a, &st), 0);
  ASSERT_EQ(LockHandleNew(&b, &st), 0);
  ASSERT_EQ(LockHandleNew(&c, &st), 0);
  ASSERT_EQ(DsLockExclusive(a, "SALES", &st), 0);
  ASSERT_EQ(ViewLockExclusive(a, "MONTHLY", &st), 0);
  ASSERT_EQ(DsLockShared(b, "STOCK", &st), 0);
  ASSERT_EQ(ViewLockShared(c, "READ", &st), 0);
  // Real edits in the working copy, which the stop discards without committing.
  WriteFile(StorePath(kPathDsWork), "[SALES]\r\n");
  PaneLines();
  ASSERT_EQ(StopDefinitionStore(&st), 0);
  auto lines = PaneLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Has(lines, "データソース定義操作　未反映の変更を破棄 <SALES>"));
  EXPECT_TRUE(Has(lines, "読み込み仕様定義操作　未反映の変更を破棄 <MONTHLY>"));
  EXPECT_TRUE(ListDir(tmp_).empty());
  EXPECT_FALSE(FileExists(zirure_ + "QDBDSC.DAT")) << "nothing committed";
}

// A stop after a failed commit keeps the changes beside the stored file in
// its stored form; when even that copy fails, the working copy stays where
// it is, and the next start leaves it alone.
TEST_F(DefinitionStoreTest, StopAfterAFailedCommitKeepsTheChanges) {
  const std::string edits = "[DS]\r\nkey=value\r\n";
  // Round one lets the dated .wrk copy succeed; round two keeps writes failing, so the working
  // copy itself must stay.
  for (bool copy_fails : {false, true}) {
    SCOPED_TRACE(copy_fails);
    WriteFile(zirure_ + "QDBDSC.DAT", Complemented("[OLD]\r\n"));
    Status st;
    ASSERT_EQ(StartDefinitionStore(&st), 0);
    std::string work = StorePath(kPathDsWork);
    WriteFile(work, edits);
    int32_t h = -1;
    ASSERT_EQ(LockHandleNew(&h, &st), 0);
    ASSERT_EQ(DsLockExclusive(h, "DS", &st), 0);
    platform::FaultEnv env;
    // With no writes allowed, the commit on unlock fails at staging, which marks the data-source
    // kind as having a failed commit.
    env.LimitWrites(0);
    {
      platform::ScopedEnv use(&env);
      ASSERT_EQ(DsUnlock(h, &st), -1);
    }
    EXPECT_EQ(st, kStatusStagingDiskFull);
    PaneLines();
    {
      platform::ScopedEnv use(&env);
      if (!copy_fails) env.Clear();
      ASSERT_EQ(StopDefinitionStore(&st), 0);
    }
    auto lines = PaneLines();
    EXPECT_EQ(ReadFile(zirure_ + "QDBDSC.DAT"), Complemented("[OLD]\r\n"));
    std::vector<std::string> kept;
    for (const auto& name : ListDir(zirure_))
      if (name.size() > 4 && name.substr(name.size() - 4) == ".wrk") kept.push_back(name);
    if (!copy_fails) {
      ASSERT_EQ(kept.size(), 1u);
      // Only the length is compared, because the name carries the date and time of the stop.
      EXPECT_EQ(kept[0].size(), std::string("QDBDSC(20240131-235959).wrk").size());
      // The kept copy is in stored form, so its bytes are the complement of the edits.
      EXPECT_EQ(ReadFile(zirure_ + kept[0]), Complemented(edits));
      EXPECT_TRUE(Has(lines, "未反映の作業ファイル　保存 <" + zirure_ + kept[0] + ">"));
      EXPECT_FALSE(FileExists(work));
      std::filesystem::remove(zirure_ + kept[0]);
    } else {
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(ReadFile(work), edits);
      EXPECT_TRUE(Has(lines, "未反映の作業ファイル　保存 <" + work + ">"));
      // The stop took the kept working copy off the list, so this start's leftover removal does
      // not touch it.
      ASSERT_EQ(StartDefinitionStore(&st), 0);
      EXPECT_EQ(ReadFile(work), edits) << "a start never removes kept changes";
      ASSERT_EQ(StopDefinitionStore(&st), 0);
      std::filesystem::remove(work);
    }
    EXPECT_FALSE(Has(lines, "未反映の変更を破棄")) << "nothing of it is discarded";
    EXPECT_TRUE(ListDir(tmp_).empty());
  }
}

TEST_F(DefinitionStoreTest, AStartThatFailsSaysWhyAndLeavesNothing) {
  WriteFile(zirure_ + "QDBDSC.DAT", Complemented("[DS]\r\n"));
  struct Case {
    platform::FaultOp op;
    const char* part;
    int err;
    Status want;
    const char* why;
  } cases[] = {
      {platform::FaultOp::kWrite, "qlts", ENOSPC, kStatusDiskFull, "the disk is full [0x901e]"},
      {platform::FaultOp::kOpenWrite, "QLTSWORK", ENOSPC, kStatusDiskFull,
       "QLTSWORK.LST cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    platform::FaultEnv env;
    env.FailAll(c.op, c.err, c.part);
    Status st;
    {
      platform::ScopedEnv use(&env);
      EXPECT_EQ(StartDefinitionStore(&st), -1);
    }
    EXPECT_EQ(st, c.want) << std::hex << st;
    EXPECT_NE(DefinitionStoreStartError().find(c.why), std::string::npos)
        << DefinitionStoreStartError();
    // Teardown removed whatever the failed start made and took it off the list, so neither files
    // nor a list file remain.
    EXPECT_TRUE(ListDir(tmp_).empty());
    EXPECT_FALSE(FileExists(WorkListPath(pub_)));
    // A second start in the same process succeeds only if the teardown freed the slot, the mutex
    // and the lock table; it also clears the stored error text.
    ASSERT_EQ(StartDefinitionStore(&st), 0) << "the next start begins clean";
    EXPECT_EQ(DefinitionStoreStartError(), "");
    ASSERT_EQ(StopDefinitionStore(&st), 0);
  }
}

}  // namespace
