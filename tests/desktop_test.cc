// The real program on a virtual display (Xvfb): the desktop console driven
// as an operator drives it (xdotool clicks and keys, the close box) and
// read back through the window's probe file (server/desktop/window_probe.h);
// and the choice of front end at start.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/sjis.h"
#include "platform/thread.h"
#include "server/core/settings.h"
#include "tests/desktop_x11.h"
#include "tests/util/client.h"
#include "tests/util/test_util.h"

namespace {

using testutil::Body;

// Literals here are Shift-JIS; the window shows UTF-8.
std::string U(const char* sjis) { return platform::Cp932ToUtf8(sjis); }

const std::string kProgram = std::string(QL_BIN_DIR) + "/QlRDBS";

// A child process, standard output and error into one file, without the
// caller's display unless env names one. Killed when still running at the end.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& out, int pass_fd = -1) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    // Under AddressSanitizer the toolkit's own allocations, kept until the
    // process ends, would read as leaks of the program.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan != nullptr ? asan : "");
    options += (options.empty() ? "" : ":") + std::string("detect_leaks=0");
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    if (!std::freopen(out.c_str(), "a", stdout)) ::_exit(126);
    ::dup2(1, 2);
    for (int fd = 3; fd < 256; ++fd)
      if (fd != pass_fd) ::close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ~Child() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      Wait(10000);
    }
  }
  // The exit code, or -1 when it has not ended within timeout_ms.
  int Wait(int timeout_ms) {
    for (int t = 0;; t += 10) {
      int status = 0;
      if (!done_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (done_ || t >= timeout_ms) return done_ ? code_ : -1;
      platform::SleepMs(10);
    }
  }
  bool Running() { return Wait(0) < 0; }
  void Signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  int code_ = -1;
};

// What the window wrote to its probe file.
class Probe {
 public:
  explicit Probe(const std::string& text = std::string()) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) values_.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
  }
  std::string Get(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }
  std::vector<std::string> All(const std::string& key) const {
    std::vector<std::string> out;
    for (auto [it, end] = values_.equal_range(key); it != end; ++it) out.push_back(it->second);
    return out;
  }
  bool Has(const std::string& key, const std::string& value) const {
    for (const auto& v : All(key))
      if (v == value) return true;
    return false;
  }
  bool PaneHas(const std::string& text) const {
    for (const auto& line : All("pane"))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  bool ButtonEnabled(int id) const { return Get("button." + std::to_string(id))[0] == '1'; }
  bool MenuEnabled(int id) const { return Get("menu." + std::to_string(id)) == "1"; }
  bool Empty() const { return values_.empty(); }

 private:
  std::multimap<std::string, std::string> values_;
};

constexpr int kStart = 141, kStop = 142;

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_ = dir_.path() + "registry";
    app_ = dir_.path() + "app/";
    home_ = dir_.path() + "home";
    std::filesystem::create_directories(app_);
    std::filesystem::create_directories(home_);
    ::setenv("VANDRO_REGISTRY", reg_.c_str(), 1);
    port_ = testutil::FreePort();
    Install();
    // The desktop's browser, as far as the help command can tell.
    std::filesystem::create_directories(dir_.path() + "bin");
    testutil::WriteFile(dir_.path() + "bin/xdg-open",
                        "#!/bin/sh\necho \"$@\" >> '" + dir_.path() + "opened.txt'\n");
    std::filesystem::permissions(dir_.path() + "bin/xdg-open", std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    program_.reset();
    xvfb_.reset();
    ::unsetenv("VANDRO_REGISTRY");
  }

  // What an installation writes, and what the first start prepares.
  void Install() {
    ASSERT_EQ(platform::CreateRegKey(platform::RegRoot::kLocalMachine,
                                     "Software\\Tavik\\Vandro SE Server\\1.0.0.0"),
              platform::RegResult::kOk);
    ASSERT_EQ(platform::WriteRegValue(platform::RegRoot::kLocalMachine,
                                      "Software\\Tavik\\Vandro SE Server\\1.0.0.0", "AppPath",
                                      platform::kRegSz, app_ + '\0'),
              platform::RegResult::kOk);
    PrepareRegistryOnFirstRun();
    Status st;
    ASSERT_EQ(SetIntSetting(kSettingPort, port_, &st), 0);
  }
  // The client's "startup" switch: no splash.
  void SplashOff() {
    const std::string key = "Software\\Tavik\\VandroSE\\Client\\Startup";
    ASSERT_EQ(platform::CreateRegKey(platform::RegRoot::kCurrentUser, key),
              platform::RegResult::kOk);
    ASSERT_EQ(platform::WriteRegValue(platform::RegRoot::kCurrentUser, key, "", platform::kRegSz,
                                      std::string("1\0", 2)),
              platform::RegResult::kOk);
  }

  // Xvfb picks a free display number and writes it to the pipe; it must
  // not reset when its last client goes.
  void StartDisplay() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset",
                                 "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
        std::vector<std::string>{}, dir_.path() + "xvfb.log", fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start (tools/install-deps.sh installs it): "
                                 << testutil::ReadFile(dir_.path() + "xvfb.log");
    display_ = ":" + number;
  }

  std::vector<std::string> Env(const std::string& display) {
    std::vector<std::string> env = {"HOME=" + home_,
                                    "XDG_CONFIG_HOME=" + home_ + "/.config",
                                    "VANDRO_REGISTRY=" + reg_,
                                    "GSETTINGS_BACKEND=memory",
                                    "NO_AT_BRIDGE=1",
                                    "QLRDBS_DESKTOP_PROBE=" + ProbePath(),
                                    "PATH=" + dir_.path() + "bin:" + std::getenv("PATH")};
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
  }
  std::string ProbePath() { return dir_.path() + "probe.txt"; }
  std::string OutPath() { return dir_.path() + "program.out"; }

  void Launch(const std::vector<std::string>& args, const std::string& display) {
    std::vector<std::string> argv = {kProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    program_ = std::make_unique<Child>(argv, Env(display), OutPath());
  }
  std::string Output() { return testutil::ReadFile(OutPath()); }

  Probe ReadProbe() { return Probe(testutil::ReadFile(ProbePath())); }
  // Waits until what the window shows satisfies ok; the last probe read.
  bool WaitProbe(const std::function<bool(const Probe&)>& ok, Probe* last = nullptr,
                 int timeout_ms = 20000) {
    for (int t = 0; t < timeout_ms; t += 20) {
      Probe p = ReadProbe();
      if (last != nullptr) *last = p;
      if (ok(p)) return true;
      platform::SleepMs(20);
    }
    return false;
  }

  std::string Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir_.path() + "xdotool.out";
    testutil::WriteFile(out, "");
    Child run(argv, {"DISPLAY=" + display_}, out);
    EXPECT_GE(run.Wait(20000), 0) << "xdotool hangs";
    return testutil::ReadFile(out);
  }
  // The program's visible top-level windows.
  std::vector<unsigned long> Windows() {
    std::istringstream in(
        Xdotool({"search", "--onlyvisible", "--pid", std::to_string(program_->pid())}));
    std::vector<unsigned long> ids;
    for (unsigned long id; in >> id;) ids.push_back(id);
    return ids;
  }
  // Waits until the program shows exactly count windows.
  std::vector<unsigned long> WaitWindows(size_t count) {
    std::vector<unsigned long> ids;
    for (int t = 0; t < 200; ++t) {
      ids = Windows();
      if (ids.size() == count) break;
      platform::SleepMs(50);
    }
    return ids;
  }
  // The console shown, stopped: its window.
  unsigned long WaitConsole() {
    Probe p;
    EXPECT_TRUE(WaitProbe(
        [](const Probe& p) {
          return p.Has("window", "Vandro SE " + U("サーバー")) && p.ButtonEnabled(kStart);
        },
        &p))
        << Output();
    std::vector<unsigned long> ids = WaitWindows(1);
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? 0 : ids[0];
  }
  void Click(int button) {
    std::istringstream in(ReadProbe().Get("button." + std::to_string(button)));
    int enabled, x, y, w, h;
    ASSERT_TRUE(in >> enabled >> x >> y >> w >> h);
    Xdotool({"mousemove", "--sync", std::to_string(x + w / 2), std::to_string(y + h / 2), "click",
             "1"});
  }
  void Keys(unsigned long window, const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"windowfocus", "--sync",  std::to_string(window),
                                     "key",         "--delay", "100"};
    args.insert(args.end(), keys.begin(), keys.end());
    Xdotool(args);
  }

  testutil::TempDir dir_;
  std::string reg_, app_, home_, display_;
  uint16_t port_ = 0;
  std::unique_ptr<Child> xvfb_;
  std::unique_ptr<Child> program_;
};

TEST_F(DesktopTest, StartServeStopWithConfirmationAndCloseRefusedWhileRunning) {
  SplashOff();
  StartDisplay();
  Launch({}, display_);
  const unsigned long console = WaitConsole();
  Probe p = ReadProbe();
  EXPECT_EQ(p.Get("state"), U("VandroSEサーバー稼動状態：未稼動"));
  EXPECT_FALSE(p.ButtonEnabled(kStop));
  EXPECT_FALSE(p.MenuEnabled(40003));
  EXPECT_EQ(p.Get("icon"), "stopped");

  Click(kStart);
  ASSERT_TRUE(WaitProbe(
      [](const Probe& p) {
        return p.Get("state") == U("VandroSEサーバー稼動状態：稼動中") && p.ButtonEnabled(kStop);
      },
      &p))
      << p.Get("state");
  EXPECT_TRUE(p.MenuEnabled(40003));
  EXPECT_FALSE(p.MenuEnabled(40001)) << "no exit while the server runs";
  EXPECT_FALSE(p.MenuEnabled(40004)) << "no settings while the server runs";
  EXPECT_EQ(p.Get("icon"), "running");
  EXPECT_TRUE(
      WaitProbe([](const Probe& p) { return p.PaneHas(U(">>> サーバー起動イベント　受付け")); }));

  // A client edits a data source: it holds an exclusive lock.
  testutil::Client client(port_);
  ASSERT_TRUE(client.Send(Body().I32(300110).Text("EDITED", 36).I32(1).bytes()));
  testutil::ReplyFrame reply;
  ASSERT_TRUE(client.Recv(&reply));
  ASSERT_EQ(reply.I32(0), 300120);

  // The close box is refused while the server runs; the window stays.
  ASSERT_TRUE(testutil::SendCloseRequest(display_, console));
  EXPECT_TRUE(WaitProbe([](const Probe& p) {
    return p.PaneHas(
        U("    サーバー稼動中(もしくは遷移中)は終了できません  サーバーを停止してください"));
  }));
  EXPECT_TRUE(program_->Running());
  EXPECT_EQ(Windows(), std::vector<unsigned long>{console});

  // Stop: the confirmation box comes up beside the console; Yes (its
  // default button) stops the server.
  Click(kStop);
  std::vector<unsigned long> windows = WaitWindows(2);
  ASSERT_EQ(windows.size(), 2u) << "no stop confirmation";
  const unsigned long box = windows[0] == console ? windows[1] : windows[0];
  EXPECT_EQ(ReadProbe().Get("state"), U("VandroSEサーバー稼動状態：稼動中"));
  Keys(box, {"Return"});
  ASSERT_TRUE(WaitProbe(
      [](const Probe& p) {
        return p.Get("state") == U("VandroSEサーバー稼動状態：未稼動") && p.ButtonEnabled(kStart);
      },
      &p))
      << p.Get("state");
  EXPECT_FALSE(p.ButtonEnabled(kStop));
  EXPECT_TRUE(p.MenuEnabled(40001));
  EXPECT_TRUE(p.MenuEnabled(40004));
  EXPECT_EQ(p.Get("icon"), "stopped");
  EXPECT_TRUE(
      WaitProbe([](const Probe& p) { return p.PaneHas(U(">>> サーバー停止イベント　受付け")); }));
  EXPECT_TRUE(client.ClosedWithoutData());

  // Stopped, the close box ends the program.
  ASSERT_TRUE(testutil::SendCloseRequest(display_, console));
  EXPECT_EQ(program_->Wait(20000), 0) << Output();
}

TEST_F(DesktopTest, MenuHintsVersionDialogHelpSettingsAndExit) {
  SplashOff();
  StartDisplay();
  Launch({}, display_);
  const unsigned long console = WaitConsole();

  // Menus open on their access keys and show each item's hint.
  Keys(console, {"alt+f"});
  EXPECT_TRUE(WaitProbe([](const Probe& p) {
    return p.Get("status") == U(" VandroSEサーバーを起動します。");
  })) << ReadProbe().Get("status");
  Keys(console, {"Down"});  // past the grayed stop item
  EXPECT_TRUE(WaitProbe([](const Probe& p) {
    return p.Get("status") == U(" VandroSEサーバーを終了します。");
  })) << ReadProbe().Get("status");
  Keys(console, {"Escape", "Escape"});
  EXPECT_TRUE(WaitProbe([](const Probe& p) { return p.Get("status") == " "; }));

  // The version dialog, ended with Escape.
  Keys(console, {"alt+h", "a"});
  const std::string version_title = U("Vandro ﾊﾞｰｼﾞｮﾝ情報の表示");
  ASSERT_TRUE(WaitProbe([&](const Probe& p) { return p.Has("window", version_title); }));
  std::vector<unsigned long> windows = WaitWindows(2);
  ASSERT_EQ(windows.size(), 2u);
  Keys(windows[0] == console ? windows[1] : windows[0], {"Escape"});
  EXPECT_TRUE(WaitProbe([&](const Probe& p) {
    return !p.Has("window", version_title) && p.PaneHas(U(">>> ヘルプイベント　受付け"));
  }));

  // Help: the topic page beside the program, handed to the browser.
  Keys(console, {"alt+h", "h"});
  const std::string opened = dir_.path() + "opened.txt";
  for (int t = 0; t < 1000 && testutil::ReadFile(opened).empty(); ++t) platform::SleepMs(20);
  const std::string page = std::string(QL_BIN_DIR) + "/VandroSE-help/index.html";
  EXPECT_NE(testutil::ReadFile(opened).find(page), std::string::npos) << testutil::ReadFile(opened);
  EXPECT_TRUE(testutil::FileExists(page));

  // Settings: the configuration library's dialog when it is built, else
  // the pane says it cannot be loaded.
  Keys(console, {"alt+f", "e"});
  if (testutil::FileExists(std::string(QL_BIN_DIR) + "/../lib/libQlcfmt32.so")) {
    windows = WaitWindows(2);
    ASSERT_EQ(windows.size(), 2u) << "no settings dialog";
    Keys(windows[0] == console ? windows[1] : windows[0], {"Escape"});
    EXPECT_EQ(WaitWindows(1).size(), 1u);
  } else {
    EXPECT_TRUE(WaitProbe([](const Probe& p) {
      return p.PaneHas(U("    環境設定ライブラリ(libQlcfmt32.so)を読み込めません"));
    }));
  }
  EXPECT_TRUE(WaitProbe(
      [](const Probe& p) { return p.PaneHas(U(">>> サーバー環境設定イベント　受付け")); }));

  // The clear button empties the pane; its own line comes at the next tick.
  Click(143);
  EXPECT_TRUE(WaitProbe([](const Probe& p) {
    return p.Get("pane.lines") == "1" && p.PaneHas(U(">>> サーバーログクリアイベント　受付け"));
  })) << ReadProbe().Get("pane.lines");

  // Exit from the menu.
  Keys(console, {"alt+f", "x"});
  EXPECT_EQ(program_->Wait(20000), 0) << Output();
}

TEST_F(DesktopTest, SplashShowsFirstThenDashSStartsAndSigtermStopsAndEnds) {
  StartDisplay();
  Launch({"-s"}, display_);
  // The splash alone: a window without a title, the console not yet shown.
  Probe p;
  ASSERT_TRUE(WaitProbe([](const Probe& p) { return !p.Empty(); }, &p));
  EXPECT_EQ(p.All("window"), std::vector<std::string>{""});
  EXPECT_EQ(p.Get("state"), U("VandroSEサーバー稼動状態：未稼動"));
  ASSERT_TRUE(WaitProbe(
      [](const Probe& p) {
        return p.Get("state") == U("VandroSEサーバー稼動状態：稼動中") &&
               p.All("window") == std::vector<std::string>{"Vandro SE " + U("サーバー")};
      },
      &p))
      << p.Get("state");
  // A termination signal is the operator's stop, answered for him, then exit.
  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->Wait(30000), 0) << Output();
  p = ReadProbe();
  EXPECT_TRUE(p.PaneHas(U(">>> サーバー停止イベント　受付け")));
  EXPECT_TRUE(p.PaneHas(U(">>> サーバープロセス終了イベント　受付け")));
}

// A new user's registry has no public folder: the console comes up all the
// same, the start is refused with its line, the settings command stores a
// folder, and the next start runs (with the debug log in that folder).
TEST_F(DesktopTest, WithoutAPublicFolderTheConsoleComesUpAndItsSettingsMendIt) {
  std::filesystem::remove_all(reg_);
  PrepareRegistryOnFirstRun();  // no installation folder: no PUB_PATH
  Status st;
  ASSERT_EQ(SetIntSetting(kSettingPort, port_, &st), 0);
  SplashOff();
  StartDisplay();
  Launch({"-s"}, display_);
  const unsigned long console = WaitConsole();
  EXPECT_TRUE(WaitProbe([](const Probe& p) {
    return p.PaneHas(U("サーバー　起動異常(ini情報)[0xf032]"));
  })) << ReadProbe().Get("pane") << Output();
  EXPECT_NE(Output().find("the public folder is not set"), std::string::npos) << Output();

  // File > Settings: the server dialog, its folder empty; the operator tabs
  // past the port and the level and types the folder.
  // The refused start leaves the settings command enabled.
  EXPECT_TRUE(WaitProbe([](const Probe& p) { return p.MenuEnabled(40004); }));
  Keys(console, {"alt+f", "e"});
  ASSERT_TRUE(WaitProbe([](const Probe& p) { return p.Has("window", U("VandroSE 環境設定")); }))
      << "no settings dialog";
  std::vector<unsigned long> windows = WaitWindows(2);
  ASSERT_EQ(windows.size(), 2u);
  const unsigned long dialog = windows[0] == console ? windows[1] : windows[0];
  Keys(dialog, {"Tab", "Tab"});
  Xdotool({"type", "--delay", "30", app_});
  Keys(dialog, {"Return"});
  ASSERT_EQ(WaitWindows(1).size(), 1u) << "the dialog stays";
  char pub[kSettingTextSize] = {};
  ASSERT_EQ(GetTextSetting(kSettingPubPath, pub, &st), 0)
      << st << testutil::ReadFile(reg_ + "/HKEY_CURRENT_USER.reg") << Output();
  EXPECT_EQ(std::string(pub), app_);

  Click(kStart);
  EXPECT_TRUE(WaitProbe([](const Probe& p) {
    return p.Get("state") == U("VandroSEサーバー稼動状態：稼動中");
  })) << ReadProbe().Get("state");
  EXPECT_TRUE(testutil::FileExists(app_ + "log/QLDB_S.log"));
  program_->Signal(SIGTERM);
  EXPECT_EQ(program_->Wait(20000), 0) << Output();
}

// A start-up that cannot go on says why in a message box too, since a
// program started from a menu has no terminal.
TEST_F(DesktopTest, SecondInstanceSaysWhyInAMessageBox) {
  SplashOff();
  StartDisplay();
  Child first({kProgram, "--headless"}, Env(""), dir_.path() + "first.out");
  for (int t = 0; t < 1000 && testutil::ReadFile(dir_.path() + "first.out").empty(); ++t)
    platform::SleepMs(20);
  Launch({}, display_);
  std::vector<unsigned long> windows = WaitWindows(1);
  ASSERT_EQ(windows.size(), 1u) << "no message box" << Output();
  EXPECT_TRUE(program_->Running());
  Keys(windows[0], {"Return"});
  EXPECT_EQ(program_->Wait(20000), 4) << Output();
  EXPECT_NE(Output().find("another server is already running"), std::string::npos) << Output();
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(20000), 0);
}

// Desktop or headless, decided at start; the program itself never links
// the toolkit.
TEST_F(DesktopTest, FrontEndIsChosenAtStart) {
  SplashOff();
  StartDisplay();
  struct Case {
    const char* what;
    std::string display;
    std::vector<std::string> args;
    bool desktop;
    const char* says;  // on standard error, or null
  };
  const Case cases[] = {
      {"display and no switch", display_, {}, true, nullptr},
      {"--headless", display_, {"--headless"}, false, nullptr},
      {"no display", "", {}, false, nullptr},
      {"a display that cannot be opened",
       ":999",
       {},
       false,
       "the display cannot be opened; running headless"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(OutPath());
    std::filesystem::remove(ProbePath());
    Launch(c.args, c.display);
    const std::string stopped = U("VandroSEサーバー稼動状態：未稼動");
    if (c.desktop) {
      WaitConsole();
      EXPECT_EQ(Output().find(stopped), std::string::npos) << "the state goes to the window";
    } else {
      for (int t = 0; t < 1000 && Output().find(stopped) == std::string::npos; ++t)
        platform::SleepMs(20);
      EXPECT_NE(Output().find(stopped), std::string::npos) << Output();
      EXPECT_FALSE(testutil::FileExists(ProbePath()));
    }
    if (c.says != nullptr) {
      EXPECT_NE(Output().find(c.says), std::string::npos) << Output();
    }
    program_->Signal(SIGTERM);
    EXPECT_EQ(program_->Wait(20000), 0) << Output();
  }

  const std::string needed = dir_.path() + "needed.txt";
  Child readelf({"readelf", "-d", kProgram}, {}, needed);
  ASSERT_EQ(readelf.Wait(20000), 0);
  const std::string text = testutil::ReadFile(needed);
  EXPECT_NE(text.find("NEEDED"), std::string::npos);
  EXPECT_EQ(text.find("wx_"), std::string::npos) << text;
  EXPECT_EQ(text.find("gtk"), std::string::npos) << text;
}

}  // namespace
