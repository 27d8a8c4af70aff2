// The real program, headless: start-up, a request, SIGTERM, exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/sjis.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "server/core/settings.h"
#include "tests/util/client.h"
#include "tests/util/test_util.h"

namespace {

using testutil::Body;

// Literals here are Shift-JIS; the program prints UTF-8.
std::string U(const char* sjis) { return platform::Cp932ToUtf8(sjis); }

class Program {
 public:
  Program(const std::string& registry, const std::string& out_dir, const char* arg)
      : out_(out_dir + "stdout.txt"), err_(out_dir + "stderr.txt") {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("VANDRO_REGISTRY", registry.c_str(), 1);
      std::freopen(out_.c_str(), "w", stdout);
      std::freopen(err_.c_str(), "w", stderr);
      std::string bin = std::string(QL_BIN_DIR) + "/QlRDBS";
      ::execl(bin.c_str(), bin.c_str(), "--headless", arg, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Wait(10000);
    }
  }
  // Waits until stdout holds text.
  bool WaitOutput(const std::string& text, int timeout_ms = 20000) {
    for (int t = 0; t < timeout_ms; t += 20) {
      if (out().find(text) != std::string::npos) return true;
      platform::SleepMs(20);
    }
    return false;
  }
  // The exit code, or -1 when it did not end in time.
  int Wait(int timeout_ms = 30000) {
    for (int t = 0; t < timeout_ms; t += 20) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      platform::SleepMs(20);
    }
    return -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  std::string out() const { return testutil::ReadFile(out_); }
  std::string err() const { return testutil::ReadFile(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_ = dir_.path() + "registry";
    app_ = dir_.path() + "app/";
    std::filesystem::create_directories(app_);
    ::setenv("VANDRO_REGISTRY", reg_.c_str(), 1);
    port_ = testutil::FreePort();
  }
  void TearDown() override { ::unsetenv("VANDRO_REGISTRY"); }

  // What an installation writes: the installation folder. The program's
  // first start prepares the rest.
  void Install() {
    std::string app = app_;
    ASSERT_EQ(platform::CreateRegKey(platform::RegRoot::kLocalMachine,
                                     "Software\\Tavik\\Vandro SE Server\\1.0.0.0"),
              platform::RegResult::kOk);
    std::string data = app + '\0';
    ASSERT_EQ(platform::WriteRegValue(platform::RegRoot::kLocalMachine,
                                      "Software\\Tavik\\Vandro SE Server\\1.0.0.0", "AppPath",
                                      platform::kRegSz, data),
              platform::RegResult::kOk);
    PrepareRegistryOnFirstRun();
    Status st;
    ASSERT_EQ(SetIntSetting(kSettingPort, port_, &st), 0);
  }

  testutil::TempDir dir_;
  std::string reg_, app_;
  uint16_t port_ = 0;
};

TEST_F(HeadlessTest, ServesUntilSigtermThenExitsZero) {
  Install();
  Program p(reg_, dir_.path(), "-s");
  ASSERT_TRUE(p.WaitOutput(U("VandroSEサーバー稼動状態：稼動中"))) << p.out() << p.err();
  {
    testutil::Client c(port_);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.Send(Body().I32(600110).bytes()));
    testutil::ReplyFrame r;
    ASSERT_TRUE(c.Recv(&r));
    EXPECT_EQ(r.I32(12), 3001);
    // An exclusive lock whose uncommitted changes the stop discards.
    ASSERT_TRUE(c.Send(Body().I32(300110).Text("EDITED", 36).I32(1).bytes()));
    ASSERT_TRUE(c.Recv(&r));
    EXPECT_EQ(r.I32(0), 300120);
  }
  // A second copy on the same registry refuses to run and says why.
  Program second(reg_, dir_.path() + "app/", "-s");
  EXPECT_NE(second.Wait(), 0);
  EXPECT_NE(second.err().find("already running"), std::string::npos) << second.err();

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.out();
  std::string out = p.out();
  EXPECT_NE(out.find(U(">>> サーバー停止イベント　受付け")), std::string::npos);
  EXPECT_NE(out.rfind(U("VandroSEサーバー稼動状態：未稼動")), std::string::npos);
  EXPECT_NE(out.find(U(">>> サーバープロセス終了イベント　受付け")), std::string::npos);
  EXPECT_NE(out.find(U("データソース定義操作　未反映の変更を破棄 <EDITED>")), std::string::npos)
      << out;
  EXPECT_TRUE(testutil::FileExists(app_ + "log/QLDB_S.log"));
  EXPECT_TRUE(std::filesystem::is_directory(app_ + "ZIRURE"));
}

TEST_F(HeadlessTest, StartUpThatCannotGoOnSaysWhy) {
  // No installation folder: no PUB_PATH.
  Program p(reg_, dir_.path(), "-s");
  int code = p.Wait();
  EXPECT_NE(code, 0);
  EXPECT_NE(p.err().find("PUB_PATH"), std::string::npos) << p.err();
}

TEST_F(HeadlessTest, PublicFolderThatIsGoneEndsStartUp) {
  Install();
  std::filesystem::remove_all(app_);
  Program p(reg_, dir_.path(), "-s");
  EXPECT_EQ(p.Wait(), 3) << p.err();
  EXPECT_NE(p.err().find(app_), std::string::npos) << p.err();
}

TEST_F(HeadlessTest, ServesWithoutADebugLogAndSaysSoOnce) {
  Install();
  testutil::WriteFile(app_ + "log", "a file where the log folder should be");
  Program p(reg_, dir_.path(), "-s");
  ASSERT_TRUE(p.WaitOutput(U("VandroSEサーバー稼動状態：稼動中"))) << p.out() << p.err();
  {
    testutil::Client c(port_);
    ASSERT_TRUE(c.Send(Body().I32(600110).bytes()));
    testutil::ReplyFrame r;
    ASSERT_TRUE(c.Recv(&r));
    EXPECT_EQ(r.I32(12), 3001);
  }
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_NE(p.err().find("running without the debug log: " + app_ + "log/QLDB_S.log: "),
            std::string::npos) << p.err();
  const std::string line = U("デバッグログを作成できません");
  std::string out = p.out();
  ASSERT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << "said once";
}

TEST_F(HeadlessTest, ServiceThatCannotStartEndsTheProgramAndSaysWhy) {
  Install();
  // The port is taken: the event lines say why. The store cannot list its
  // working copies (a folder where its list should be): standard error says.
  platform::SocketHandle blocker = platform::SocketCreateTcp();
  ASSERT_TRUE(platform::SocketBindAny(blocker, port_));
  ASSERT_TRUE(platform::SocketListen(blocker, 1));
  {
    Program p(reg_, dir_.path(), "-s");
    EXPECT_EQ(p.Wait(), 6) << p.out() << p.err();
    EXPECT_NE(p.out().find("WSAEADDRINUSE"), std::string::npos) << p.out();
    EXPECT_NE(p.err().find("not running"), std::string::npos) << p.err();
  }
  platform::SocketClose(blocker);
  std::filesystem::create_directories(app_ + "QLTSWORK.LST");
  {
    Program p(reg_, dir_.path(), "-s");
    EXPECT_EQ(p.Wait(), 6) << p.out() << p.err();
    EXPECT_NE(p.err().find("the definition store cannot start: the list of working files " +
                           app_ + "QLTSWORK.LST cannot be written: "),
              std::string::npos)
        << p.err();
  }
}

}  // namespace
