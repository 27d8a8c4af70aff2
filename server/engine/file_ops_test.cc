/*
 * Exercises FileAppend and FileCopyComplemented against real files in a temporary directory, with
 * FaultEnv in place of the environment where writes must fail. Each test gets a fresh
 * SectionMutex, and TearDown restores the default environment before closing it.
 */
#include "server/engine/file_ops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "server/engine/section_file.h"
#include "tests/util/test_util.h"

namespace {

// Reference complement of each byte, against which the copies are checked.
std::string Complement(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
  return out;
}

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status st;
    ASSERT_EQ(SectionMutexCreate(&st), 0);
  }
  void TearDown() override {
    platform::Env::SetCurrentForTesting(nullptr);
    Status st;
    SectionMutexClose(&st);
  }
  std::string Path(const char* name) { return dir_.path() + name; }
  testutil::TempDir dir_;
};

TEST_F(FileOpsTest, ComplementedCopyInvertsEveryByte) {
  std::string all_bytes;
  // All 256 byte values plus CR/LF mixes show that no byte is translated.
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  struct Case {
    const char* name;
    std::string source;
  } cases[] = {
      {"abc", "abc"},
      {"empty", ""},
      {"one block", std::string(1024, 'x')},
      {"all byte values with CR LF", all_bytes + "\r\n\n\r"},
      {"several big blocks", std::string(3 * 65536 + 7, '\0')},
  };
  // The last case spans three full copy blocks and a 7-byte remainder, so the read loop runs
  // several times.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteFile(Path("src"), c.source);
    // Status starts nonzero to prove that a success clears it.
    Status st = 1;
    ASSERT_EQ(FileCopyComplemented(Path("src").c_str(), Path("dst").c_str(), &st), 0);
    EXPECT_EQ(st, 0);
    EXPECT_TRUE(testutil::ReadFile(Path("dst")) == Complement(c.source));
    // Copying the complement back must give the source again.
    ASSERT_EQ(FileCopyComplemented(Path("dst").c_str(), Path("back").c_str(), &st), 0);
    EXPECT_TRUE(testutil::ReadFile(Path("back")) == c.source);
  }
  EXPECT_EQ(Complement("abc"), "\x9E\x9D\x9C");
}

TEST_F(FileOpsTest, MissingSourceGivesAnEmptyTarget) {
  // The old content must be truncated even though there is no source.
  testutil::WriteFile(Path("dst"), "old content");
  Status st = 1;
  ASSERT_EQ(FileCopyComplemented(Path("none").c_str(), Path("dst").c_str(), &st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(testutil::FileExists(Path("dst")));
  EXPECT_EQ(testutil::ReadFile(Path("dst")), "");
}

TEST_F(FileOpsTest, CopyFailures) {
  testutil::WriteFile(Path("src"), "abc");
  Status st = 0;
  EXPECT_EQ(FileCopyComplemented(Path("src").c_str(), Path("no/dir/dst").c_str(), &st), -1);
  EXPECT_EQ(st, kStatusCopyCreate);

  {
    platform::FaultEnv env;
    // FaultEnv limited to zero writes makes the copy report kStatusCopyDiskFull.
    env.LimitWrites(0);
    platform::ScopedEnv use(&env);
    EXPECT_EQ(FileCopyComplemented(Path("src").c_str(), Path("dst").c_str(), &st), -1);
    EXPECT_EQ(st, kStatusCopyDiskFull);
  }
  // SectionMutex was released on the way out.
  EXPECT_EQ(FileCopyComplemented(Path("src").c_str(), Path("dst").c_str(), &st), 0);
}

TEST_F(FileOpsTest, AppendPassesBytesUnchanged) {
  const std::string path = Path("work");
  Status st = 1;
  ASSERT_EQ(FileAppend(path.c_str(), "", 0, &st), 0);  // creates the file
  EXPECT_EQ(st, 0);
  EXPECT_TRUE(testutil::FileExists(path));
  EXPECT_EQ(testutil::ReadFile(path), "");
  // Built with an explicit length of 12 so the embedded NUL and the 0xFF byte stay in the block.
  const std::string block("[S]\nK=v\r\n\0\xff", 12);
  ASSERT_EQ(FileAppend(path.c_str(), block.data(), block.size(), &st), 0);
  ASSERT_EQ(FileAppend(path.c_str(), block.data(), 3, &st), 0);
  // A zero length appends nothing even with a non-null block.
  ASSERT_EQ(FileAppend(path.c_str(), "x", 0, &st), 0);
  EXPECT_EQ(testutil::ReadFile(path), block + "[S]");
}

TEST_F(FileOpsTest, AppendFailures) {
  Status st = 0;
  EXPECT_EQ(FileAppend(Path("no/dir/work").c_str(), "x", 1, &st), -1);
  EXPECT_EQ(st, kStatusCreateTemp);

  testutil::WriteFile(Path("work"), "keep");
  {
    platform::FaultEnv env;
    env.LimitWrites(0);
    platform::ScopedEnv use(&env);
    EXPECT_EQ(FileAppend(Path("work").c_str(), "more", 4, &st), -1);
    EXPECT_EQ(st, kStatusDiskFull);
  }
  // A failed append leaves the earlier content intact.
  EXPECT_EQ(testutil::ReadFile(Path("work")), "keep");
  EXPECT_EQ(FileAppend(Path("work").c_str(), "more", 4, &st), 0);
}

TEST_F(FileOpsTest, WithoutSectionMutexNothingHappens) {
  Status st;
  // Closing the mutex first makes the wait fail, so the file is never opened or created.
  ASSERT_EQ(SectionMutexClose(&st), 0);
  EXPECT_EQ(FileAppend(Path("work").c_str(), "x", 1, &st), -1);
  EXPECT_EQ(st, kStatusMutexFailed);
  EXPECT_FALSE(testutil::FileExists(Path("work")));
  // Recreated so TearDown has a mutex to close.
  ASSERT_EQ(SectionMutexCreate(&st), 0);
}

}  // namespace
