// The real program, headless: start-up, a request, SIGTERM, exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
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

// Runs the real QlRDBS in a child process with VANDRO_REGISTRY pointing at a test registry. Its
// stdout and stderr go to stdout.txt and stderr.txt in out_dir, which the test rereads on every
// poll. Wait reaps the child, and the destructor kills and reaps any child still running.
class Program {
 public:
  // Runs QlRDBS --headless arg (no arg when null), its input from /dev/null.
  Program(const std::string& registry, const std::string& out_dir, const char* arg)
      : Program(registry, out_dir,
                arg ? std::vector<std::string>{"--headless", arg}
                    : std::vector<std::string>{"--headless"},
                false) {}
  // Runs QlRDBS with args; with piped_input its standard input is a pipe
  // that Type() writes to, else /dev/null.
  Program(const std::string& registry, const std::string& out_dir,
          const std::vector<std::string>& args, bool piped_input)
      : out_(out_dir + "stdout.txt"), err_(out_dir + "stderr.txt") {
    // The pipe is made before fork, so both processes hold its ends.
    int fds[2] = {-1, -1};
    if (piped_input && ::pipe(fds) != 0) return;
    pid_ = ::fork();
    // In the child, the output files are opened before exec, so the program writes straight into
    // them.
    if (pid_ == 0) {
      ::setenv("VANDRO_REGISTRY", registry.c_str(), 1);
      std::freopen(out_.c_str(), "w", stdout);
      std::freopen(err_.c_str(), "w", stderr);
      if (piped_input) {
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        ::close(fds[1]);
      } else {
        std::freopen("/dev/null", "r", stdin);
      }
      // The binary comes from QL_BIN_DIR, and argv[0] is its path. execv needs the list ended by a
      // null pointer. If execv returns, the child exits with 127, so the test sees a failed start
      // rather than a second copy of itself running.
      std::string bin = std::string(QL_BIN_DIR) + "/QlRDBS";
      std::vector<char*> argv{const_cast<char*>(bin.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      ::_exit(127);
    }
    // The parent keeps only the write end. The child closed its own copy, so closing input_ gives
    // the program end of input.
    if (piped_input) {
      ::close(fds[0]);
      input_ = fds[1];
    }
  }
  // Input is closed first. A child not yet reaped by Wait is then killed with SIGKILL and reaped,
  // so no program outlives its test while holding its port or registry.
  ~Program() {
    CloseInput();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      Wait(10000);
    }
  }
  // Writes an operator command line to the program's input.
  void Type(const std::string& line) {
    std::string text = line + "\n";
    // A short write fails the test at once.
    ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  // Waits until stdout holds text.
  bool WaitOutput(const std::string& text, int timeout_ms = 20000) {
    // Polls every 20 ms until timeout_ms has passed, rereading the whole file each time; the
    // default gives 1000 tries.
    for (int t = 0; t < timeout_ms; t += 20) {
      if (out().find(text) != std::string::npos) return true;
      platform::SleepMs(20);
    }
    return false;
  }
  // The exit code, or -1 when it did not end in time.
  int Wait(int timeout_ms = 30000) {
    // Polls waitpid with WNOHANG every 20 ms. A program ended by a signal reports 128 plus the
    // signal's number, so SIGKILL gives 137. Once the child is reaped, exited_ keeps the
    // destructor from sending a kill.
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
  // Waits until stdout holds text after position from.
  bool WaitOutputAfter(size_t from, const std::string& text, int timeout_ms = 20000) {
    for (int t = 0; t < timeout_ms; t += 20) {
      std::string o = out();
      // Only text at or after from counts, so a line printed before a command cannot satisfy the
      // wait for its answer.
      if (o.size() > from && o.find(text, from) != std::string::npos) return true;
      platform::SleepMs(20);
    }
    return false;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  std::string out() const { return testutil::ReadFile(out_); }
  std::string err() const { return testutil::ReadFile(err_); }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
};

// Each test gets a fresh temporary folder holding the registry and the app/ installation folder,
// and takes a free port. VANDRO_REGISTRY is set in the test process as well, so Install's registry
// calls write into the registry the program reads.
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
    // Only the installation path goes under the machine key. PrepareRegistryOnFirstRun then does
    // the rest as a first start would, and the port is set last so the program listens on port_.
    ASSERT_EQ(platform::CreateRegKey(platform::RegRoot::kLocalMachine,
                                     "Software\\Tavik\\Vandro SE Server\\1.0.0.0"),
              platform::RegResult::kOk);
    // The REG_SZ data carries its terminating zero byte.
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
  // -s starts the service at once, with no command needed.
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
  EXPECT_EQ(second.Wait(), 4);
  EXPECT_NE(second.err().find("already running with the registry in " + reg_ + "/"),
            std::string::npos) << second.err();
  // The registry holds user records: it is its owner's alone.
  struct stat st;
  // The registry folder must have mode 0700, and each of its files 0600.
  ASSERT_EQ(::stat(reg_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* file : {"/HKEY_CURRENT_USER.reg", "/HKEY_LOCAL_MACHINE.reg", "/VandroV3.lock"}) {
    ASSERT_EQ(::stat((reg_ + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }

  // SIGTERM ends the program with 0 after the stop and process-end events. The lock's uncommitted
  // edit is reported as discarded.
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.out();
  std::string out = p.out();
  EXPECT_NE(out.find(U(">>> サーバー停止イベント　受付け")), std::string::npos);
  EXPECT_NE(out.rfind(U("VandroSEサーバー稼動状態：未稼動")), std::string::npos);
  EXPECT_NE(out.find(U(">>> サーバープロセス終了イベント　受付け")), std::string::npos);
  EXPECT_NE(out.find(U("データソース定義操作　未反映の変更を破棄 <EDITED>")), std::string::npos)
      << out;
  // The first start also made the log and ZIRURE folders under the installation folder.
  EXPECT_TRUE(testutil::FileExists(app_ + "log/QLDB_S.log"));
  EXPECT_TRUE(std::filesystem::is_directory(app_ + "ZIRURE"));
}

TEST_F(HeadlessTest, BindListensOnTheOneAddressGiven) {
  Install();
  Program p(reg_, dir_.path(), {"--headless", "-s", "--bind", "127.0.0.2"}, false);
  ASSERT_TRUE(p.WaitOutput(U("VandroSEサーバー稼動状態：稼動中"))) << p.out() << p.err();
  EXPECT_EQ(platform::SocketConnectAddress("127.0.0.1", port_), platform::kInvalidSocket);
  EXPECT_EQ(platform::LastSocketError(), 10061) << "refused";
  platform::ScopedSocket s(platform::SocketConnectAddress("127.0.0.2", port_));
  ASSERT_NE(s.get(), platform::kInvalidSocket);
  // A framed 600110 request gets bytes back, showing the bound address serves requests.
  std::string frame = qlclient::FrameBytes(Body().I32(600110).bytes());
  ASSERT_EQ(platform::SocketSend(s.get(), frame.data(), frame.size()),
            static_cast<long>(frame.size()));
  ASSERT_EQ(platform::SocketWaitReadable(s.get(), 10000), platform::Readiness::kReady);
  char head[8];
  EXPECT_GT(platform::SocketRecv(s.get(), head, sizeof head), 0) << "served";
  s.Reset();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.out() << p.err();
}

TEST_F(HeadlessTest, LocksAndUnlockAtTheConsoleAndAStopFromQlctl) {
  Install();
  {
    // Without -s, the program starts with the service stopped and reads operator commands from the
    // pipe.
    Program p(reg_, dir_.path(), {"--headless"}, true);
    ASSERT_TRUE(p.WaitOutput("QlRDBS: reading operator commands")) << p.err();
    p.Type("start");
    ASSERT_TRUE(p.WaitOutput(U("VandroSEサーバー稼動状態：稼動中"))) << p.out() << p.err();
    int32_t handle = 0;
    {
      testutil::Client c(port_);
      ASSERT_TRUE(c.Send(Body().I32(300110).Text("EDITED", 36).I32(1).bytes()));
      testutil::ReplyFrame r;
      ASSERT_TRUE(c.Recv(&r));
      ASSERT_EQ(r.I32(0), 300120);
      // The reply carries the lock handle at offset 12, and the handle stays in use after the
      // client disconnects.
      handle = r.I32(12);
    }  // the client is gone; its handle stays
    const std::string h = std::to_string(handle);
    // The waits below ignore all output printed before this point.
    size_t mark = p.out().size();
    p.Type("locks");
    // locks lists the data source and the lock kind, and shows the handle at the start of a line.
    ASSERT_TRUE(p.WaitOutputAfter(mark, "data source  EDITED  exclusive  ")) << p.out();
    EXPECT_NE(p.out().find("\n" + h + " ", mark), std::string::npos) << p.out();
    // unlock frees the handle, reports that it had no uncommitted edits, and logs a forced-release
    // event.
    p.Type("unlock " + h);
    ASSERT_TRUE(p.WaitOutputAfter(mark, "unlocked handle " + h +
                                            ": data source EDITED exclusive, no uncommitted edits"))
        << p.out() << p.err();
    EXPECT_TRUE(p.WaitOutputAfter(mark, U(">>> ロック強制解放[") + h + "]")) << p.out();
    // A second unlock of the same handle fails on stderr. The loop waits up to 500 * 20 ms = 10 s
    // for that line.
    p.Type("unlock " + h);
    for (int t = 0; t < 500 && p.err().find("no lock handle") == std::string::npos; ++t)
      platform::SleepMs(20);
    EXPECT_NE(p.err().find("QlRDBS: unlock " + h + ": no lock handle " + h + " is in use"),
              std::string::npos)
        << p.err();
    // A stop through the channel is the console's stop: the program stays.
    std::string cmd = std::string(QL_BIN_DIR) + "/qlctl stop --yes >/dev/null 2>&1 </dev/null";
    // qlctl with --yes stops the service without asking and exits 0. The status line moves to not
    // running, but the program keeps reading commands.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(p.WaitOutputAfter(mark, U("VandroSEサーバー稼動状態：未稼動"))) << p.out();
    p.Type("exit");
    EXPECT_EQ(p.Wait(), 0) << p.out() << p.err();
  }
  // Under -s (a service manager's way) it ends the program, in order.
  Program p(reg_, app_, "-s");
  ASSERT_TRUE(p.WaitOutput(U("VandroSEサーバー稼動状態：稼動中"))) << p.out() << p.err();
  // Here a qlctl stop without --yes ends the program with 0 after the process-end event.
  std::string cmd = std::string(QL_BIN_DIR) + "/qlctl stop >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(p.Wait(), 0) << p.out() << p.err();
  EXPECT_NE(p.out().find(U(">>> サーバープロセス終了イベント　受付け")), std::string::npos);
}

TEST_F(HeadlessTest, StartUpThatCannotGoOnSaysWhy) {
  // No installation folder: no PUB_PATH.
  Program p(reg_, dir_.path(), "-s");
  // Without Install there is no PUB_PATH: the program exits with a nonzero code and names the
  // value on stderr.
  int code = p.Wait();
  EXPECT_NE(code, 0);
  EXPECT_NE(p.err().find("PUB_PATH"), std::string::npos) << p.err();
}

TEST_F(HeadlessTest, PublicFolderThatIsGoneEndsStartUp) {
  Install();
  // The installation folder is removed after Install, so the registered public folder is gone. The
  // program exits with code 3 and prints the folder's path on stderr.
  std::filesystem::remove_all(app_);
  Program p(reg_, dir_.path(), "-s");
  EXPECT_EQ(p.Wait(), 3) << p.err();
  EXPECT_NE(p.err().find(app_), std::string::npos) << p.err();
}

TEST_F(HeadlessTest, ServesWithoutADebugLogAndSaysSoOnce) {
  Install();
  // A file where the log folder goes keeps the debug log from being made, yet the service still
  // answers.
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
  // stderr gives the log's path, followed by a reason.
  EXPECT_NE(p.err().find("running without the debug log: " + app_ + "log/QLDB_S.log: "),
            std::string::npos) << p.err();
  const std::string line = U("デバッグログを作成できません");
  std::string out = p.out();
  ASSERT_NE(out.find(line), std::string::npos) << out;
  // The stdout warning must appear exactly once: there is no second match after the first.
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
    // Exit code 6 means the service failed to start. The event output names WSAEADDRINUSE, and
    // stderr says the server is not running.
    EXPECT_EQ(p.Wait(), 6) << p.out() << p.err();
    EXPECT_NE(p.out().find("WSAEADDRINUSE"), std::string::npos) << p.out();
    EXPECT_NE(p.err().find("not running"), std::string::npos) << p.err();
    // The port, the system's reason and how to give the server another port.
    const std::string port = std::to_string(port_);
    // stderr gives the port with the system's reason, a registry command for SRVPORT, and the
    // VANDRO_REGISTRY folder to run it against.
    for (const std::string& part : {"TCP port " + port + " (bind): Address already in use",
                                    std::string("/v SRVPORT /t REG_DWORD /d "),
                                    "VANDRO_REGISTRY='" + reg_ + "/'"}) {
      EXPECT_NE(p.err().find(part), std::string::npos) << part << "\n" << p.err();
    }
  }
  platform::SocketClose(blocker);
  // With the port free again, a folder in place of QLTSWORK.LST makes the definition store fail
  // instead, also with exit code 6.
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

TEST(HeadlessCommandLineTest, UsageVersionAndUnknownOptions) {
  testutil::TempDir dir;
  // Each case expects an exit code and a text in stdout and in stderr. Because "" is found at
  // offset 0 in any string, an empty expectation always passes, and the emptiness check after it
  // covers that stream.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // expected in stdout
    const char* err;  // expected in stderr
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: QlRDBS [--headless] [-s]", ""},
      {{"-h"}, 0, "  6  the service asked for with -s", ""},
      {{"--headless", "-s", "--help"}, 0, "Exit status:", ""},
      {{"--version"}, 0, "QlRDBS (Vandro SE server) 1.0.0", ""},
      {{"-V"}, 0, "1.0.0", ""},
      {{"--headless", "--frobnicate"}, 2, "", "QlRDBS: unknown option '--frobnicate'\nUsage:"},
      {{"-x"}, 2, "", "unknown option '-x'"},
      {{"--headless", "start"}, 2, "", "unexpected argument 'start'"},
      {{"--bind", "localhost"}, 2, "", "--bind: 'localhost' is not a dotted IPv4 address"},
      {{"-s", "--bind"}, 2, "", "--bind needs an IPv4 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Nothing is prepared: these end before the registry is looked at.
    Program p(dir.path() + "registry", dir.path(), c.args, false);
    EXPECT_EQ(p.Wait(), c.code);
    EXPECT_NE(p.out().find(c.out), std::string::npos) << p.out();
    EXPECT_NE(p.err().find(c.err), std::string::npos) << p.err();
    // Exit code 0 must leave stderr empty, and any other code must leave stdout empty.
    if (c.code == 0) {
      EXPECT_EQ(p.err(), "");
    } else {
      EXPECT_EQ(p.out(), "");
    }
  }
  // No case may create the registry folder.
  EXPECT_FALSE(testutil::FileExists(dir.path() + "registry"));
}

TEST_F(HeadlessTest, OperatorCommandsFromStandardInput) {
  Install();
  Program p(reg_, dir_.path(), {"--headless"}, true);
  ASSERT_TRUE(p.WaitOutput("QlRDBS: reading operator commands from standard input")) << p.err();
  p.Type("help");
  ASSERT_TRUE(p.WaitOutput("status  show the server's state")) << p.out();
  // Commands are matched after trimming spaces and regardless of case, so "  START " starts the
  // service.
  p.Type("  START ");
  ASSERT_TRUE(p.WaitOutput(U("VandroSEサーバー稼動状態：稼動中"))) << p.out() << p.err();
  testutil::Client c(port_);
  ASSERT_TRUE(c.connected());
  // The connection event shows the client is counted before status is asked.
  ASSERT_TRUE(p.WaitOutput(U(">>> クライアント接続要求　受付け"))) << p.out();
  size_t mark = p.out().size();
  p.Type("status");
  ASSERT_TRUE(p.WaitOutputAfter(mark, "clients: 1")) << p.out();
  EXPECT_NE(p.out().find(U("VandroSEサーバー稼動状態：稼動中"), mark), std::string::npos);
  // An unknown command is reported on stderr. exit is refused while the service runs, with the
  // refusal printed on stdout.
  p.Type("frobnicate");
  p.Type("exit");
  ASSERT_TRUE(p.WaitOutput(U("サーバー稼動中(もしくは遷移中)は終了できません"))) << p.out();
  EXPECT_NE(p.err().find("unknown command 'frobnicate'"), std::string::npos) << p.err();
  mark = p.out().size();
  // With one client connected but no edits, stop asks nothing. The status stays at "停止中" until
  // that client closes, and only then reaches "未稼動", after which exit succeeds.
  p.Type("stop");
  ASSERT_TRUE(p.WaitOutputAfter(mark, U("VandroSEサーバー稼動状態：停止中"))) << p.out();
  c.Close();
  ASSERT_TRUE(p.WaitOutputAfter(mark, U("VandroSEサーバー稼動状態：未稼動"))) << p.out();
  p.Type("exit");
  EXPECT_EQ(p.Wait(), 0) << p.out() << p.err();
}

// A typed stop while a client edits asks first, as the window's does; an
// exit typed while the stop is under way waits for it and then ends the
// program instead of being refused.
TEST_F(HeadlessTest, TypedStopAsksWhileAClientEditsAndExitWaitsForTheStop) {
  Install();
  Program p(reg_, dir_.path(), {"--headless"}, true);
  p.Type("start");
  ASSERT_TRUE(p.WaitOutput(U("VandroSEサーバー稼動状態：稼動中"))) << p.out() << p.err();
  testutil::Client c(port_);
  // An exclusive lock on EDITED makes this client one that edits.
  ASSERT_TRUE(c.Send(Body().I32(300110).Text("EDITED", 36).I32(1).bytes()));
  testutil::ReplyFrame r;
  ASSERT_TRUE(c.Recv(&r));
  ASSERT_EQ(r.I32(0), 300120);

  p.Type("stop");
  ASSERT_TRUE(p.WaitOutput("stop the service? answer yes or no")) << p.out();
  EXPECT_NE(p.out().find(U("VandroSEサーバー停止確認")), std::string::npos) << p.out();
  size_t mark = p.out().size();
  // Any answer other than yes or no repeats the question.
  p.Type("maybe");
  ASSERT_TRUE(p.WaitOutputAfter(mark, "answer yes or no")) << p.out();
  // no leaves the service running with the client still connected.
  p.Type("no");
  mark = p.out().size();
  p.Type("status");
  ASSERT_TRUE(p.WaitOutputAfter(mark, "clients: 1")) << p.out();
  EXPECT_NE(p.out().find(U("VandroSEサーバー稼動状態：稼動中"), mark), std::string::npos)
      << "No leaves the service running";

  mark = p.out().size();
  // Three lines arrive in one write. exit comes while the stop is still under way, yet it is not
  // refused, and the program ends with 0.
  p.Type("stop\nyes\nexit");
  EXPECT_EQ(p.Wait(), 0) << p.out() << p.err();
  const std::string out = p.out();
  EXPECT_NE(out.find(U("VandroSEサーバー稼動状態：停止中"), mark), std::string::npos) << out;
  EXPECT_EQ(out.find(U("サーバー稼動中(もしくは遷移中)は終了できません"), mark), std::string::npos)
      << out;
  EXPECT_NE(out.find(U(">>> サーバープロセス終了イベント　受付け"), mark), std::string::npos);
}

// SIGINT ends an idle server at once, running or not: nothing waits out a
// polling interval or the window's pauses.
TEST_F(HeadlessTest, IdleServerEndsWithinASecondOfSigint) {
  Install();
  // The service is run once under -s and once stopped and waiting for commands. Both must end with
  // 0 within a second of SIGINT.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* ready;
  } cases[] = {
      {"service running", {"--headless", "-s"}, "VandroSEサーバー稼動状態：稼動中"},
      {"service stopped", {"--headless"}, "reading operator commands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program p(reg_, dir_.path(), c.args, true);
    ASSERT_TRUE(p.WaitOutput(U(c.ready))) << p.out() << p.err();
    // The timer's and the accept loop's waits are under way.
    platform::SleepMs(300);
    // Time is measured from just before the signal until Wait reaps the child, which it polls
    // every 20 ms.
    const int64_t signalled = platform::MonotonicMs();
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0) << p.out() << p.err();
    EXPECT_LT(platform::MonotonicMs() - signalled, 1000) << p.out();
  }
}

TEST_F(HeadlessTest, EndOfInputKeepsServingUntilASignal) {
  Install();
  Program p(reg_, dir_.path(), {"--headless"}, true);
  // The last line may lack its newline.
  p.Type("start");
  // Closing the pipe gives the program end of input after start. It keeps serving, and SIGINT then
  // ends it with 0 after the process-end event.
  p.CloseInput();
  ASSERT_TRUE(p.WaitOutput(U("VandroSEサーバー稼動状態：稼動中"))) << p.out() << p.err();
  {
    testutil::Client c(port_);
    ASSERT_TRUE(c.Send(Body().I32(600110).bytes()));
    testutil::ReplyFrame r;
    ASSERT_TRUE(c.Recv(&r));
    EXPECT_EQ(r.I32(12), 3001);
  }
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0) << p.out() << p.err();
  EXPECT_NE(p.out().find(U(">>> サーバープロセス終了イベント　受付け")), std::string::npos);
}

// Each start-up or service failure names what it could not use, the
// system's reason and, where there is one, the fix.
TEST_F(HeadlessTest, StartUpFailuresNameTheObjectTheReasonAndTheFix) {
  // An empty registry means reg_. code is the expected exit code, and err lists texts that must
  // all appear on stderr.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string registry;  // "" for reg_
    int code;
    std::vector<std::string> err;
  };
  // The registry command offered as the fix for a missing or wrong public folder.
  const std::string pub_fix =
      "qlreg add 'HKCU\\Software\\Tavik\\VandroSE\\Client\\Server' /v PUB_PATH /d ";
  // A missing PUB_PATH, a missing public folder, a file in its place and a registry path under a
  // file all give 3. ZIRURE as a file gives 6, because the service fails after start-up has
  // finished.
  const Case cases[] = {
      {"no PUB_PATH", [] {}, "", 3,
       {"no PUB_PATH under HKCU\\Software\\Tavik\\VandroSE\\Client\\Server in the "
        "registry folder " + reg_ + "/",
        "mkdir -p '", pub_fix, "VANDRO_REGISTRY='" + reg_ + "/'"}},
      {"PUB_PATH gone",
       [this] {
         Install();
         std::filesystem::remove_all(app_);
       },
       "", 3, {"the public folder " + app_, "No such file or directory", pub_fix + "'" + app_}},
      {"PUB_PATH is a file",
       [this] {
         Install();
         std::filesystem::remove_all(app_);
         // A file now stands where the public folder should be.
         testutil::WriteFile(dir_.path() + "app", "x");
       },
       "", 3, {"the public folder " + app_, "is a file, not a folder", pub_fix}},
      {"registry folder under a file",
       [this] { testutil::WriteFile(dir_.path() + "file", "x"); },
       dir_.path() + "file/registry", 3,
       {"cannot create the registry folder " + dir_.path() + "file/registry/",
        "Not a directory", "VANDRO_REGISTRY"}},
      {"ZIRURE is a file",
       [this] {
         Install();
         std::filesystem::remove_all(app_ + "ZIRURE");
         testutil::WriteFile(app_ + "ZIRURE", "x");
       },
       "", 6, {"cannot create the definition folder " + app_ + "ZIRURE/", "Not a directory",
               "not running"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no registry and an empty app folder. Removing "app" without the slash
    // also removes the file one case puts there, and arrange runs only after this reset.
    std::filesystem::remove_all(reg_);
    std::filesystem::remove_all(dir_.path() + "app");
    std::filesystem::create_directories(app_);
    c.arrange();
    Program p(c.registry.empty() ? reg_ : c.registry, dir_.path(), "-s");
    EXPECT_EQ(p.Wait(), c.code) << p.err();
    for (const std::string& part : c.err)
      EXPECT_NE(p.err().find(part), std::string::npos) << part << "\n" << p.err();
    // Only this case checks that the mkdir fix is left out.
    if (std::string(c.name) == "PUB_PATH is a file") {
      // No fix makes a folder where a file is.
      EXPECT_EQ(p.err().find("mkdir -p '" + app_), std::string::npos) << p.err();
    }
  }
}

}  // namespace
