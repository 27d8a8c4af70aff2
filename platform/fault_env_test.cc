#include "platform/fault_env.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "tests/util/test_util.h"

namespace platform {
namespace {

OsError WriteVia(Env* env, const std::string& path, const std::string& data) {
  std::unique_ptr<WritableFile> f;
  OsError e = env->NewWritableFile(path, false, &f);
  if (e != 0) return e;
  e = f->Append(data.data(), data.size());
  OsError c = f->Close();
  return e != 0 ? e : c;
}

TEST(FaultEnvTest, NthCallFailsOnceAndStickyRulesStay) {
  testutil::TempDir dir;
  FaultEnv env;
  env.FailNth(FaultOp::kWrite, 2, ENOSPC);
  EXPECT_EQ(WriteVia(&env, dir.path() + "a", "1"), 0);
  EXPECT_EQ(WriteVia(&env, dir.path() + "b", "2"), ENOSPC);
  EXPECT_EQ(WriteVia(&env, dir.path() + "c", "3"), 0);
  env.FailNth(FaultOp::kRename, 1, EIO, "only", /*sticky=*/true);
  EXPECT_EQ(env.RenameFile(dir.path() + "a", dir.path() + "a2"), 0);
  EXPECT_EQ(env.RenameFile(dir.path() + "b", dir.path() + "only"), EIO);
  EXPECT_EQ(env.RenameFile(dir.path() + "b", dir.path() + "only"), EIO);
  env.Clear();
  EXPECT_EQ(env.RenameFile(dir.path() + "b", dir.path() + "only"), 0);
  EXPECT_EQ(env.Count(FaultOp::kRename), 4);
}

TEST(FaultEnvTest, AFullDiskTakesWhatFitsThenRefuses) {
  testutil::TempDir dir;
  FaultEnv env;
  env.LimitWrites(3);
  EXPECT_EQ(WriteVia(&env, dir.path() + "f", "abcdef"), ENOSPC);
  EXPECT_EQ(testutil::ReadFile(dir.path() + "f"), "abc");
  EXPECT_EQ(WriteVia(&env, dir.path() + "g", "x"), ENOSPC);
}

// A file that opened fine and then cannot be read: the open succeeds, every
// read (sequential or at an offset) reports the error, and the file reads
// again once the rule is gone.
TEST(FaultEnvTest, ReadsOfAnOpenFileFail) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "D.DAT";
  testutil::WriteFile(path, "contents");
  FaultEnv env;
  env.FailAll(FaultOp::kRead, EIO, "D.DAT");
  std::unique_ptr<SequentialFile> f;
  ASSERT_EQ(env.NewSequentialFile(path, &f), 0);
  char buf[16];
  size_t got = 99;
  EXPECT_EQ(f->Read(buf, sizeof buf, &got), EIO);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(f->ReadAt(2, buf, sizeof buf, &got), EIO);
  std::string all;
  EXPECT_EQ(ReadWholeFile(f.get(), &all), EIO);
  env.Clear();
  EXPECT_EQ(ReadWholeFile(f.get(), &all), 0);
  EXPECT_EQ(all, "contents");
  EXPECT_EQ(env.Count(FaultOp::kRead), 5);  // the last whole read took two
}

// LockFile's locks bind other openers of the file (here a non-blocking
// probe): a shared one keeps an exclusive one out until Unlock, and a rule
// on kLock refuses the open and lock together.
TEST(FaultEnvTest, LocksHoldUntilUnlockAndCanBeRefused) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "H.reg";
  testutil::WriteFile(path, "x");
  FaultEnv env;
  std::unique_ptr<SequentialFile> a, b;
  ASSERT_EQ(env.LockFile(path, LockMode::kShared, &a), 0);
  ASSERT_EQ(env.LockFile(path, LockMode::kShared, &b), 0);
  FileLock probe;
  EXPECT_FALSE(probe.TryLock(path));
  a->Unlock();
  EXPECT_FALSE(probe.TryLock(path));
  b.reset();
  EXPECT_TRUE(probe.TryLock(path));
  probe.Unlock();
  std::string all;
  EXPECT_EQ(ReadWholeFile(a.get(), &all), 0);  // still open after Unlock
  EXPECT_EQ(all, "x");

  env.FailNth(FaultOp::kLock, 1, ENOLCK, "H.reg");
  std::unique_ptr<SequentialFile> c;
  EXPECT_EQ(env.LockFile(path, LockMode::kExclusive, &c), ENOLCK);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(env.LockFile(path, LockMode::kExclusive, &c), 0);
  EXPECT_FALSE(probe.TryLock(path));
}

TEST(FaultEnvTest, ScopedEnvPutsThePreviousOneBack) {
  FaultEnv env;
  {
    ScopedEnv use(&env);
    EXPECT_EQ(Env::Current(), &env);
  }
  EXPECT_EQ(Env::Current(), Env::Posix());
}

// The one replacement: a failed rename keeps the target and removes the
// temporary file; a backup is the old content.
TEST(ReplaceFileTest, ReplacesKeepsABackupAndFailsCleanly) {
  testutil::TempDir dir;
  const std::string target = dir.path() + "T.DAT", temp = dir.path() + "T.tmp";
  testutil::WriteFile(target, "old");
  testutil::WriteFile(temp, "new");
  FaultEnv env;
  {
    ScopedEnv use(&env);
    env.FailAll(FaultOp::kRename, ENOSPC);
    ReplaceOptions o;
    o.backup = dir.path() + "T.bak";
    EXPECT_EQ(ReplaceFile(temp, target, o), ENOSPC);
    EXPECT_EQ(testutil::ReadFile(target), "old");
    EXPECT_FALSE(testutil::FileExists(temp));

    env.Clear();
    env.FailAll(FaultOp::kLink, EPERM);  // a file system without hard links
    testutil::WriteFile(temp, "new");
    std::remove(o.backup.c_str());
    o.sync_file = o.sync_dir = true;
    EXPECT_EQ(ReplaceFile(temp, target, o), 0);
  }
  EXPECT_EQ(testutil::ReadFile(target), "new");
  EXPECT_EQ(testutil::ReadFile(dir.path() + "T.bak"), "old");
  EXPECT_FALSE(testutil::FileExists(temp));
}

}  // namespace
}  // namespace platform
