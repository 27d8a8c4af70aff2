// A definition file that opens but cannot be read (a disk going bad under
// it): every reader of the engine answers 0x9020, leaves the file as it was,
// and reads it correctly again once the disk does.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "server/core/status.h"
#include "server/engine/section_file.h"
#include "server/engine/section_update.h"
#include "server/engine/thread_context.h"
#include "tests/util/test_util.h"

namespace {

std::string ToDisk(const std::string& text) {
  std::string disk;
  for (char c : text) {
    if (c == '\n') disk += '\r';
    disk += c;
  }
  return disk;
}

class ReadFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status st;
    ASSERT_EQ(ContextSlotAlloc(&st), 0);
    ASSERT_EQ(SectionMutexCreate(&st), 0);
    ASSERT_EQ(OpenThreadContext(&st), 0);
    path_ = dir_.path() + "QDBDSC.WRK";
  }
  void TearDown() override {
    platform::Env::SetCurrentForTesting(nullptr);
    Status st;
    CloseThreadContext(&st);
    SectionMutexClose(&st);
    ContextSlotFree(&st);
  }
  void Write(const std::string& text) { testutil::WriteFile(path_, ToDisk(text)); }
  std::string Disk() { return testutil::ReadFile(path_); }
  // The value, or "!" and the status in hex; a failure must leave the
  // buffer zero-filled.
  std::string Get(const char* section, const char* key) {
    char buf[256];
    std::memset(buf, 'x', sizeof buf);
    Status st = 0;
    if (SecGetStr(path_.c_str(), section, key, buf, sizeof buf, &st) != 0) {
      for (char c : buf) EXPECT_EQ(c, 0) << "a failed read left bytes";
      char hex[16];
      std::snprintf(hex, sizeof hex, "!%04x", st);
      return hex;
    }
    return buf;
  }

  testutil::TempDir dir_;
  std::string path_;
};

// Every read of the open file fails: each kind of reader answers 0x9020 and
// nothing is written; the cached header line still answers from the cache.
TEST_F(ReadFailureTest, EveryReaderAnswers9020) {
  Write("[A]\t\tH=cached\n@ K=a1\n[B]\n@ N=7\n");
  Status st = 0;
  ASSERT_EQ(SecLoad(path_.c_str(), "A", &st), 0);
  const std::string before = Disk();
  platform::FaultEnv env;
  platform::Env::SetCurrentForTesting(&env);
  env.FailAll(platform::FaultOp::kRead, EIO, "QDBDSC.WRK");

  EXPECT_EQ(Get("A", "@ K"), "!9020");
  EXPECT_EQ(Get("A", "H"), "cached");
  int16_t n = 99;
  st = 0;
  EXPECT_EQ(SecGetShort(path_.c_str(), "B", "@ N", &n, &st), -1);
  EXPECT_EQ(st, kStatusReadError);
  EXPECT_EQ(n, 99);
  st = 0;
  EXPECT_EQ(SecLoad(path_.c_str(), "B", &st), -1);
  EXPECT_EQ(st, kStatusReadError);
  st = 0;
  EXPECT_EQ(SecPut(path_.c_str(), "B", "@ N", "8", &st), -1);
  EXPECT_EQ(st, kStatusReadError);
  st = 0;
  EXPECT_EQ(SecBegin(path_.c_str(), "B", &st), -1);
  EXPECT_EQ(st, kStatusReadError);
  EXPECT_GT(env.Count(platform::FaultOp::kRead), 0);
  EXPECT_EQ(Disk(), before);
  EXPECT_FALSE(testutil::FileExists(path_ + ".$S$"));

  env.Clear();
  EXPECT_EQ(Get("A", "@ K"), "a1");
  st = 0;
  ASSERT_EQ(SecBegin(path_.c_str(), "B", &st), 0);  // nothing was left held
  ASSERT_EQ(SecCommit(path_.c_str(), "B", &st), 0);
  EXPECT_EQ(Get("B", "@ N"), "7");
}

// One read failing at any point of a lookup or of a rewrite of a file of
// many blocks (the section index, the line cursor, the copy of the rest of
// the file): 0x9020, the old file byte for byte, no temporary file, and a
// half-built index is not trusted afterwards.
TEST_F(ReadFailureTest, AReadFailingMidwayAnywhereAnswers9020) {
  std::string text;
  for (int i = 0; i < 6000; ++i) {
    text += "[DS" + std::to_string(i) + "]\t\tSecurity=1,2\n@ Select List=:T.C" +
            std::to_string(i) + ":\n";
  }
  Write(text);
  const std::string before = Disk();
  ASSERT_GT(before.size(), size_t{200000});
  platform::FaultEnv env;
  platform::Env::SetCurrentForTesting(&env);

  // How many reads the operations take when nothing fails.
  Status st = 0;
  const int reads0 = env.Count(platform::FaultOp::kRead);
  ASSERT_EQ(Get("DS5999", "@ Select List"), ":T.C5999:");
  const int lookup_reads = env.Count(platform::FaultOp::kRead) - reads0;
  const int put0 = env.Count(platform::FaultOp::kRead);
  ASSERT_EQ(SecPut(path_.c_str(), "DS10", "@ Select List", ":X:", &st), 0);
  const int put_reads = env.Count(platform::FaultOp::kRead) - put0;
  ASSERT_EQ(SecPut(path_.c_str(), "DS10", "@ Select List", ":T.C10:", &st), 0);
  ASSERT_TRUE(Disk() == before);
  ASSERT_GE(lookup_reads, 2);  // a file of many blocks
  ASSERT_GE(put_reads, 3);

  for (int n = 1; n <= put_reads; ++n) {
    SCOPED_TRACE("rewrite, read " + std::to_string(n));
    env.FailNth(platform::FaultOp::kRead, n, EIO, "QDBDSC.WRK");
    st = 0;
    EXPECT_EQ(SecPut(path_.c_str(), "DS10", "@ Select List", ":X:", &st), -1);
    EXPECT_EQ(st, kStatusReadError);
    env.Clear();
    EXPECT_TRUE(Disk() == before);
    EXPECT_FALSE(testutil::FileExists(path_ + ".$S$"));
  }
  // The file's index built anew (as after a change) fails at each of its
  // reads in turn.
  for (int n = 1; n <= lookup_reads; ++n) {
    SCOPED_TRACE("lookup, read " + std::to_string(n));
    NoteFileChanged(path_);
    env.FailNth(platform::FaultOp::kRead, n, EIO, "QDBDSC.WRK");
    EXPECT_EQ(Get("DS5999", "@ Select List"), "!9020");
    env.Clear();
    EXPECT_EQ(Get("DS5999", "@ Select List"), ":T.C5999:");
    EXPECT_EQ(Get("DS3000", "Security"), "!9019");  // a header entry, not a key line
  }
}

}  // namespace
