// Runs tools/install-deps.sh against stand-ins for dpkg-query, id and sudo,
// so that it can be tried as a user without root, with and without sudo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/util/test_util.h"

namespace {

struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

class InstallDepsTest : public ::testing::Test {
 protected:
  // A folder of stand-in commands; the script sees nothing else on PATH.
  void SetUp() override {
    bin_ = dir_.path() + "bin/";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_symlink(std::filesystem::path("/bin/grep"), bin_ + "grep");
  }
  void Command(const std::string& name, const std::string& body) {
    testutil::WriteFile(bin_ + name, "#!/bin/sh\n" + body + "\n");
    ::chmod((bin_ + name).c_str(), 0755);
  }
  // installed: the packages dpkg-query reports as installed; uid: what id -u says.
  Outcome Run(const std::string& profile, const std::string& installed, int uid) {
    Command("dpkg-query",
            "for p in " + installed + "; do [ \"$p\" = \"$3\" ] && "
            "{ printf 'install ok installed'; exit 0; }; done; exit 1");
    Command("id", "echo " + std::to_string(uid));
    std::string cmd = "PATH=" + bin_ + " /bin/bash " QL_SOURCE_DIR "/tools/install-deps.sh " +
                      profile + " >" + dir_.path() + "out 2>" + dir_.path() + "err";
    int status = std::system(cmd.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                   testutil::ReadFile(dir_.path() + "out"),
                   testutil::ReadFile(dir_.path() + "err")};
  }

  testutil::TempDir dir_;
  std::string bin_;
};

TEST_F(InstallDepsTest, WithoutRootOrSudoPrintsTheOneLineAndFails) {
  Outcome r = Run("test", "make", 1000);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("\n  apt-get install -y --no-install-recommends g++ cmake libgtest-dev "
                       "libgmock-dev libwxgtk3.2-dev fonts-ipafont-gothic xvfb xauth xdotool "
                       "libx11-dev\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("sudo"), std::string::npos) << r.err;
  // The programs alone need no test libraries.
  r = Run("server", "make", 1000);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("apt-get install -y --no-install-recommends g++ cmake\n"),
            std::string::npos)
      << r.err;
}

TEST_F(InstallDepsTest, UsesSudoWhenThereIsOneAndNothingWhenAllIsThere) {
  Command("sudo", "echo \"sudo $*\" >>" + dir_.path() + "sudo.log");
  Outcome r = Run("server", "g++ make", 1000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(testutil::ReadFile(dir_.path() + "sudo.log")
                .find("sudo apt-get install -y -q --no-install-recommends cmake"),
            std::string::npos);
  r = Run("server", "g++ make cmake", 1000);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Run("everything", "", 0).exit_code, 2);
}

}  // namespace
