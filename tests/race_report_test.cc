// Built in TSan builds only (make tsan). tools/tsan.supp makes TSan ignore
// what the uninstrumented toolkit libraries appear to race on; a race of
// our own code must still fail the run, also where it runs on a thread the
// toolkit started, with the toolkit's frames below ours on the stack.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "tests/util/test_util.h"

namespace {

int shared_value = 0;  // written by two threads without a lock, on purpose

void* WriteOnAToolkitThread(void*) {
  shared_value = 1;
  return nullptr;
}

// A thread started by glib, as the toolkit starts its own, writes what the
// main thread writes at the same time.
void Race() {
  void* glib = ::dlopen("libglib-2.0.so.0", RTLD_NOW);
  ASSERT_NE(glib, nullptr) << ::dlerror();
  using ThreadNew = void* (*)(const char*, void* (*)(void*), void*);
  using ThreadJoin = void* (*)(void*);
  auto thread_new = reinterpret_cast<ThreadNew>(::dlsym(glib, "g_thread_new"));
  auto thread_join = reinterpret_cast<ThreadJoin>(::dlsym(glib, "g_thread_join"));
  ASSERT_TRUE(thread_new != nullptr && thread_join != nullptr);
  void* thread = thread_new("writer", WriteOnAToolkitThread, nullptr);
  shared_value = 2;
  thread_join(thread);
}

TEST(RaceReportTest, ARaceOfOursOnAToolkitThreadFailsTheRun) {
  if (std::getenv("QL_RACE_CHILD") != nullptr) {
    Race();
    return;
  }
  const char* options = std::getenv("TSAN_OPTIONS");
  ASSERT_NE(options, nullptr);
  EXPECT_NE(std::string(options).find("tools/tsan.supp"), std::string::npos) << options;
  char self[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  testutil::TempDir dir;
  const std::string out = dir.path() + "child.out";
  ::setenv("QL_RACE_CHILD", "1", 1);
  const int status = std::system(
      (std::string(self) + " --gtest_filter=RaceReportTest.* > " + out + " 2>&1").c_str());
  ::unsetenv("QL_RACE_CHILD");
  const std::string report = testutil::ReadFile(out);
  ASSERT_TRUE(WIFEXITED(status)) << report;
  EXPECT_NE(WEXITSTATUS(status), 0) << report;
  EXPECT_NE(report.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << report;
  EXPECT_NE(report.find("WriteOnAToolkitThread"), std::string::npos) << report;
  EXPECT_NE(report.find("libglib-2.0.so"), std::string::npos) << report;
}

}  // namespace
