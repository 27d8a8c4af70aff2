// Killing the store mid-commit: a child process starts the store, writes a
// new version of a data-source file of a few MB into its working copy and
// commits it; the parent kills it with SIGKILL at a random moment. After
// every kill the stored file is the old version or the new one, whole, and
// the next start succeeds and leaves no stray file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <random>

#include "platform/clock.h"

#include "server/core/settings.h"
#include "server/store/definition_store.h"
#include "server/store/work_files.h"
#include "server/locks/lock_table.h"
#include "tests/util/test_util.h"

namespace {

using testutil::Complemented;
using testutil::ListDir;
using testutil::ReadFile;

constexpr int kKills = 20;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Sanitized copies run many times slower; what they check does not depend
// on the size.
constexpr size_t kVersionBytes = 256 << 10;
#else
constexpr size_t kVersionBytes = 3 << 20;
#endif

// Version n of the definitions: section text of about kVersionBytes.
const std::string& Version(int n) {
  static std::map<int, std::string> made;
  std::string& text = made[n];
  if (!text.empty()) return text;
  text.reserve(kVersionBytes + 64);
  for (int s = 0; text.size() < kVersionBytes; ++s)
    text += "[TABLE" + std::to_string(s) + "]\r\nVERSION=" + std::to_string(n) +
            "\r\nCOLUMNS=A:B:C:D:E:F:G:H\r\n";
  return text;
}

// The child's part, in the program started again with its version in the
// environment: start the store, write the new version into the working
// copy, commit it through the lock table, stop. Exit code 0 when all of it
// went through. It runs as the tests' environment is set up, before any
// test, and never returns.
class ChildRole : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* version = std::getenv("QL_CRASH_CHILD_VERSION");
    const char* ready = std::getenv("QL_CRASH_CHILD_READY_FD");
    if (version == nullptr || ready == nullptr) return;
    const std::string& text = Version(std::atoi(version));
    int fd = std::atoi(ready);
    if (::write(fd, "r", 1) != 1) ::_exit(9);
    ::close(fd);
    Status st;
    if (StartDefinitionStore(&st) != 0) ::_exit(10);
    testutil::WriteFile(StorePath(kPathDsWork), text);
    int32_t h = -1;
    if (LockHandleNew(&h, &st) != 0 || DsLockExclusive(h, "DS", &st) != 0) ::_exit(11);
    if (DsUnlock(h, &st) != 0) ::_exit(12);
    if (StopDefinitionStore(&st) != 0) ::_exit(13);
    ::_exit(0);
  }
};
const auto* const kChildRole = ::testing::AddGlobalTestEnvironment(new ChildRole);

class CrashConsistencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANDRO_REGISTRY", (dir_.path() + "reg").c_str(), 1);
    tmp_ = dir_.path() + "tmp/";
    pub_ = dir_.path() + "pub/";
    std::filesystem::create_directories(tmp_);
    std::filesystem::create_directories(pub_);
    ::setenv("TMP", tmp_.c_str(), 1);
    PrepareRegistryOnFirstRun();
    Status st;
    ASSERT_EQ(SetTextSetting(kSettingPubPath, pub_.c_str(), &st), 0);
    ASSERT_EQ(CheckStartSettings(&st), 0);
    zirure_ = pub_ + "ZIRURE/";
    stored_ = zirure_ + "QDBDSC.DAT";
  }
  void TearDown() override {
    ::unsetenv("TMP");
    ::unsetenv("VANDRO_REGISTRY");
  }

  // Runs the child (this program again, see ChildRole) to commit version n,
  // and kills it delay_us after it says it is about to start the store
  // (never when negative). Returns the child's exit code, or -SIGKILL when
  // it was killed, and the time from its start signal to its end.
  int RunChild(int n, int64_t delay_us, int64_t* run_us = nullptr) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
      // A fresh program rather than a forked copy of this one, which a
      // sanitizer's threads would not survive.
      ::close(ready[0]);
      ::setenv("QL_CRASH_CHILD_VERSION", std::to_string(n).c_str(), 1);
      ::setenv("QL_CRASH_CHILD_READY_FD", std::to_string(ready[1]).c_str(), 1);
      const char* argv[] = {"crash_consistency_test", "--gtest_filter=CrashConsistencyTest.*",
                            nullptr};
      ::execv("/proc/self/exe", const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(ready[1]);
    char byte = 0;
    bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    int64_t t0 = platform::MonotonicUs();
    if (started && delay_us >= 0) {
      ::usleep(static_cast<useconds_t>(delay_us));
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (run_us != nullptr) *run_us = platform::MonotonicUs() - t0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  // What a crash may leave and a start must clear; backups are no strays.
  void ExpectNoStrays(const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(ListDir(tmp_), std::vector<std::string>());
    EXPECT_FALSE(testutil::FileExists(WorkListPath(pub_)));
    for (const std::string& name : ListDir(zirure_))
      EXPECT_TRUE(name == "QDBDSC.DAT" || name.find(").bak") != std::string::npos) << name;
  }

  testutil::TempDir dir_;
  std::string tmp_, pub_, zirure_, stored_;
};

TEST_F(CrashConsistencyTest, KilledCommitsLeaveAWholeVersionAndNoStrayFiles) {
  std::random_device rd;
  const unsigned seed = rd();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  // Version 0 stored; an undisturbed commit of version 1 shows how long a
  // run takes, and kills fall anywhere within that time.
  testutil::WriteFile(stored_, Complemented(Version(0)));
  int64_t run_us = 0;
  ASSERT_EQ(RunChild(1, -1, &run_us), 0);
  ASSERT_EQ(ReadFile(stored_), Complemented(Version(1)));
  ExpectNoStrays("after an undisturbed run");

  int current = 1, killed = 0, completed = 0;
  std::set<std::string> checked;
  for (int trial = 2; killed < kKills && trial < 3 * kKills; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::uniform_int_distribution<int64_t> when(0, run_us);
    int64_t took = 0;
    int code = RunChild(trial, when(rng), &took);
    if (code == -SIGKILL) {
      ++killed;
    } else {
      ASSERT_EQ(code, 0) << "the child failed on its own";
      // It was faster than the kill: aim within its time from now on.
      ++completed;
      run_us = std::min(run_us, took);
    }

    std::string stored = ReadFile(stored_);
    if (stored == Complemented(Version(trial)))
      current = trial;
    else
      ASSERT_TRUE(stored == Complemented(Version(current)))
          << "the stored file is neither version, " << stored.size() << " bytes";
    // Every backup is a whole earlier version too.
    for (const std::string& name : ListDir(zirure_)) {
      if (name.find(").bak") == std::string::npos || !checked.insert(name).second) continue;
      std::string text = Complemented(ReadFile(zirure_ + name));
      size_t at = text.find("VERSION=");
      ASSERT_NE(at, std::string::npos) << name;
      EXPECT_TRUE(text == Version(std::atoi(text.c_str() + at + 8))) << name;
    }

    // The next start clears what the kill left and begins from the stored
    // version; its own stop leaves nothing behind.
    Status st;
    ASSERT_EQ(StartDefinitionStore(&st), 0) << std::hex << st;
    EXPECT_EQ(ReadFile(StorePath(kPathDsWork)), Version(current));
    EXPECT_EQ(ListDir(tmp_).size(), 2u) << "only this start's two working copies";
    ASSERT_EQ(StopDefinitionStore(&st), 0);
    ExpectNoStrays("after the next start and stop");
  }
  EXPECT_GE(killed, kKills);
  RecordProperty("killed", killed);
  RecordProperty("completed", completed);
}

}  // namespace
