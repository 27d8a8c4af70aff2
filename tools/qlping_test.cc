// Drives the built qlping program: its arguments, a server that answers,
// and a port where nobody listens.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/util/client.h"
#include "tests/util/server_harness.h"
#include "tests/util/test_util.h"

namespace {

// exit_code is the program's status, or 128 plus the signal number when a signal ended it.
struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs qlping with args; the registry is the test process's own
// (VANDRO_REGISTRY as the harness set it, when there is one).
Outcome Qlping(const std::vector<std::string>& args) {
  // Each argument is wrapped in single quotes, so an empty one still reaches qlping as an
  // argument. stdout and stderr go to files in a temporary folder and are read back.
  testutil::TempDir dir;
  std::string cmd = QL_BIN_DIR "/qlping";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >" + dir.path() + "out 2>" + dir.path() + "err";
  int status = std::system(cmd.c_str());
  return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                 testutil::ReadFile(dir.path() + "out"), testutil::ReadFile(dir.path() + "err")};
}

TEST(QlpingTest, RefusesBadArgumentsWithUsage) {
  // One case per parse rule: non-digits, out of range, trailing text, empty, a sign, an exponent,
  // and a fourth argument. Each must exit 2 with the usage on stderr and print nothing on stdout.
  const std::vector<std::vector<std::string>> cases = {
      {"abc"},          {"0"},          {"65536"},         {"-5"},
      {"4000x"},        {""},           {"4000", "0"},     {"4000", "ten"},
      {"4000", "1e3"},  {"4000", "-1"}, {"4000", "10", "0"}, {"4000", "10", "256"},
      {"4000", "1", "1", "1"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    Outcome r = Qlping(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("Usage: qlping [PORT] [COUNT] [CLIENTS]"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  Outcome help = Qlping({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("SRVPORT of the registry"), std::string::npos);
}

TEST(QlpingTest, AsksTheServerAtThePortOfTheRegistry) {
  testutil::ServerHarness h;  // sets VANDRO_REGISTRY for this process
  ASSERT_TRUE(h.StartAndWait());
  // Three clients of 5 trips each give 15. The later call with no arguments takes the port from
  // the harness's registry and uses the default COUNT of 200.
  Outcome given = Qlping({std::to_string(h.port()), "5", "3"});
  EXPECT_EQ(given.exit_code, 0) << given.err;
  EXPECT_NE(given.out.find("15 round trips"), std::string::npos) << given.out;
  Outcome from_registry = Qlping({});
  EXPECT_EQ(from_registry.exit_code, 0) << from_registry.err;
  EXPECT_NE(from_registry.out.find("200 round trips"), std::string::npos) << from_registry.out;
  ASSERT_TRUE(h.StopAndWait());
}

TEST(QlpingTest, NoServerIsNoAnswerWithTheReason) {
  // Nothing listens on this port, so the connect fails. Because PORT was given, no registry note
  // follows the port in the message.
  uint16_t port = testutil::FreePort();
  Outcome r = Qlping({std::to_string(port), "1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no answer from port " + std::to_string(port) + ": Connection refused"),
            std::string::npos)
      << r.err;
}

}  // namespace
