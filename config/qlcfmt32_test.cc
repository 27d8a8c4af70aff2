// The built library and qlconfig: loading the library by name, and the
// real dialogs on a virtual display (Xvfb), typed into with xdotool.
#include "config/qlcfmt32.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config_settings.h"
#include "platform/file_lock.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "platform/shared_library.h"
#include "platform/thread.h"
#include "tests/util/test_util.h"

// Sanitizer builds: the toolkit keeps what it made for the life of a
// process (and the library's own application stays up for the next call),
// so leak reports at the end of this program would be the toolkit's. The
// library's window-free code is leak-checked by the other tests.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

const std::string kLibrary = std::string(QL_LIB_DIR) + "/libQlcfmt32.so";

TEST(LibraryTest, LoadsByNameAndExportsOnlyItsFourFunctions) {
  platform::SharedLibrary lib;
  ASSERT_TRUE(lib.Open(kLibrary)) << lib.error();
  for (const char* name : {"DCnfProc", "ConfigToolDialog", "qdbInputSvrCnf", "qdbInputCliCnf"}) {
    EXPECT_NE(lib.Symbol(name), nullptr) << name;
  }
  // The library's own code and its copy of the platform layer stay inside.
  for (const char* name : {"_ZN3cnf8SetModalEb", "_ZN8platform14RegistryFolderEv"}) {
    EXPECT_EQ(lib.Symbol(name), nullptr) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(std::string(QL_LIB_DIR) + "/VandroSE-help/6.html"));
  EXPECT_TRUE(std::filesystem::exists(std::string(QL_LIB_DIR) + "/VandroSE-help/7.html"));
}

// ---- The real dialogs on a virtual display ----

// A child process; killed when still running at the end.
class Child {
 public:
  // Runs argv with extra environment variables, its output into out.
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& out, int pass_fd = -1) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    for (int i = 3; i < 256; ++i) {
      if (i != pass_fd) ::close(i);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ~Child() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      Wait(5000);
    }
  }
  // The exit code, or -1 when it has not ended within timeout_ms.
  int Wait(int timeout_ms) {
    for (int t = 0; t <= timeout_ms; t += 10) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      platform::SleepMs(10);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool done_ = false;
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = dir_.path() + "registry/";
    home_ = dir_.path() + "home";
    platform::CreateDirs(home_);
    setenv("VANDRO_REGISTRY", registry_.c_str(), 1);
    StartDisplay();
  }
  void TearDown() override { unsetenv("VANDRO_REGISTRY"); }

  // Xvfb picks a free display number and writes it to the pipe. It must
  // not reset when its last client goes, or a client connecting meanwhile
  // is refused. One display serves the whole program: the toolkit that
  // the in-process tests bring up stays connected to it for good.
  void StartDisplay() {
    static testutil::TempDir log_dir;
    static std::unique_ptr<Child> xvfb;
    static std::string display;
    if (xvfb == nullptr) {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      const std::string log = log_dir.path() + "xvfb.log";
      xvfb = std::make_unique<Child>(
          std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset",
                                   "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
          std::vector<std::string>{}, log, fds[1]);
      ::close(fds[1]);
      std::string number;
      char c;
      while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
      ::close(fds[0]);
      ASSERT_FALSE(number.empty()) << "Xvfb did not start (tools/install-deps.sh installs it): "
                                   << testutil::ReadFile(log);
      display = ":" + number;
    }
    display_ = display;
  }
  std::vector<std::string> Env() {
    // Leaks of the toolkit at the end of qlconfig are not reported either.
    const std::string asan = platform::GetEnvVar("ASAN_OPTIONS");
    std::vector<std::string> env = {
        "DISPLAY=" + display_,          "HOME=" + home_,
        "VANDRO_REGISTRY=" + registry_, "XDG_CONFIG_HOME=" + home_ + "/.config",
        "GSETTINGS_BACKEND=memory",     "NO_AT_BRIDGE=1"};
    env.push_back("ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "detect_leaks=0");
    return env;
  }
  // Runs xdotool to its end; its standard output. A search that finds
  // nothing ends with 1; every other call must succeed.
  std::string Xdotool(const std::vector<std::string>& args, bool may_fail = false) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir_.path() + "xdotool.out";
    testutil::WriteFile(out, "");
    Child run(argv, Env(), out);
    int code = run.Wait(20000);
    if (!may_fail) {
      EXPECT_EQ(code, 0) << testutil::ReadFile(out);
    }
    return testutil::ReadFile(out);
  }
  // The visible windows of qlconfig (or of the process pid), once there are
  // exactly count of them (or what there are when that does not come).
  std::vector<std::string> Windows(size_t count, int pid = 0) {
    std::vector<std::string> ids;
    const std::vector<std::string> search =
        pid == 0
            ? std::vector<std::string>{"search", "--onlyvisible", "--class", "qlconfig"}
            : std::vector<std::string>{"search", "--onlyvisible", "--pid", std::to_string(pid)};
    for (int t = 0; t < 200 && ids.size() != count; ++t) {
      std::string out = Xdotool(search, true);
      ids.clear();
      size_t pos = 0;
      while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        if (end > pos && out.compare(pos, end - pos, std::string(end - pos, ' ')) != 0 &&
            isdigit(static_cast<unsigned char>(out[pos]))) {
          ids.push_back(out.substr(pos, end - pos));
        }
        pos = end + 1;
      }
      if (ids.size() != count) platform::SleepMs(50);
    }
    return ids;
  }
  std::string Diagnosis(const std::string& log) {
    return "display " + display_ + "\nqlconfig: " + testutil::ReadFile(log);
  }
  void Type(const std::string& text) { Xdotool({"type", "--delay", "30", text}); }
  void Key(const std::string& key) { Xdotool({"key", "--delay", "30", key}); }

  std::string Value(const char* key, const char* name) {
    platform::RegValue v;
    if (platform::ReadRegValue(platform::RegRoot::kCurrentUser,
                               std::string(platform::kRegClientBase) + "\\" + key, name,
                               &v) != platform::RegResult::kOk) {
      return "<missing>";
    }
    if (v.type != platform::kRegDword) return v.data.substr(0, v.data.find('\0'));
    uint32_t n = 0;
    for (size_t i = 0; i < 4 && i < v.data.size(); ++i)
      n |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
    return std::to_string(n);
  }

  testutil::TempDir dir_;
  std::string registry_;
  std::string home_;
  std::string display_;
};

TEST_F(DesktopTest, ServerDialogStoresWhatIsTyped) {
  const std::string pub = dir_.path() + "pub";
  const std::string log = dir_.path() + "qlconfig.log";
  Child tool({std::string(QL_BIN_DIR) + "/qlconfig", "--server"}, Env(), log);
  std::vector<std::string> windows = Windows(1);
  ASSERT_EQ(windows.size(), 1u) << Diagnosis(log);
  // The default tree was written before the dialog came up.
  EXPECT_EQ(Value("Server", "TBL_LEVEL"), "1");
  EXPECT_EQ(Value("Common", "SRVPORT"), "4000");
  Xdotool({"windowfocus", "--sync", windows[0]});

  // Port (its text selected on entry), level, folder left empty: refused
  // with a message box, which Return closes.
  Type("4100");
  Key("Tab");
  Type("3");
  Key("Return");
  ASSERT_EQ(Windows(2).size(), 2u) << "no message box for the empty public folder";
  Key("Return");
  EXPECT_EQ(Value("Common", "SRVPORT"), "4000");

  // Back in the level edit: on to the folder, then OK.
  ASSERT_EQ(Windows(1).size(), 1u);
  Xdotool({"windowfocus", "--sync", windows[0]});
  Key("Tab");
  Type(pub);
  Key("Return");
  EXPECT_EQ(tool.Wait(20000), 0) << testutil::ReadFile(log);
  EXPECT_EQ(Value("Common", "SRVPORT"), "4100");
  EXPECT_EQ(Value("Server", "TBL_LEVEL"), "3");
  EXPECT_EQ(Value("Server", "PUB_PATH"), pub + "/");
}

TEST_F(DesktopTest, ClientAddressIsTypedWithDotsAndArrows) {
  const std::string log = dir_.path() + "qlconfig.log";
  Child tool({std::string(QL_BIN_DIR) + "/qlconfig", "--client"}, Env(), log);
  std::vector<std::string> windows = Windows(1);
  ASSERT_EQ(windows.size(), 1u) << Diagnosis(log);
  EXPECT_EQ(Value("Client", "HOST"), "127.0.0.1");
  Xdotool({"windowfocus", "--sync", windows[0]});
  Type("10.0.20.5");
  // Left at the start of a part goes to the end of the previous one, right
  // at the end of a part to the start of the next: "20" becomes "21" and
  // "5" becomes "75".
  Key("Left");
  Key("Left");
  Key("BackSpace");
  Type("1");
  Key("Right");
  Type("7");
  Key("Tab");
  Type("4200");
  Key("Return");
  EXPECT_EQ(tool.Wait(20000), 0) << testutil::ReadFile(log);
  EXPECT_EQ(Value("Client", "HOST"), "10.0.21.75");
  EXPECT_EQ(Value("Common", "SRVPORT"), "4200");
  EXPECT_EQ(Value("Client", "PRV_PATH"), home_ + "/Vandro SE/Client/private/");
  EXPECT_EQ(Value("Client", "TMP_PATH"), home_ + "/Vandro SE/Client/temp/");
}

TEST_F(DesktopTest, CancelEndsTheToolAndKeepsTheTree) {
  const std::string log = dir_.path() + "qlconfig.log";
  Child tool({std::string(QL_BIN_DIR) + "/qlconfig", "--server"}, Env(), log);
  std::vector<std::string> windows = Windows(1);
  ASSERT_EQ(windows.size(), 1u) << Diagnosis(log);
  Xdotool({"windowfocus", "--sync", windows[0]});
  Type("4100");
  Key("Escape");
  EXPECT_EQ(tool.Wait(20000), 0) << testutil::ReadFile(log);
  EXPECT_EQ(Value("Common", "SRVPORT"), "4000");
}

// What the server's desktop front end does: load the library by name and
// show the server dialog modally from a program that has no toolkit of its
// own. The operator's keys come from another thread.
TEST_F(DesktopTest, ModalServerDialogFromALoadedLibrary) {
  const std::string pub = dir_.path() + "pub/";
  platform::CreateDirs(registry_);
  testutil::WriteFile(registry_ + "HKEY_CURRENT_USER.reg",
                      "VANDRO REGISTRY 1\n"
                      "[Software\\Tavik\\VandroSE\\Client\\Common]\n"
                      "[Software\\Tavik\\VandroSE\\Client\\Server]\n"
                      "\"PUB_PATH\"=\"" +
                          pub + "\"\n");
  for (const auto& e : Env()) {
    size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
  }
  platform::SharedLibrary lib;
  ASSERT_TRUE(lib.Open(kLibrary)) << lib.error();
  auto show = reinterpret_cast<int (*)(void*)>(lib.Symbol("qdbInputSvrCnf"));
  ASSERT_NE(show, nullptr);

  // One dialog after the other, as an operator opens the settings again.
  struct Round {
    const char* port_typed;
    const char* closing_key;
    int result;
    const char* port_stored;
  } rounds[] = {
      {"4300", "Return", 1, "4300"},
      {"4400", "Return", 1, "4400"},
      {"4500", "Escape", 0, "4400"},
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.port_typed);
    std::thread operator_thread([&] {
      std::vector<std::string> w = Windows(1, ::getpid());
      ASSERT_EQ(w.size(), 1u);
      Xdotool({"windowfocus", "--sync", w[0]});
      Type(round.port_typed);
      Key(round.closing_key);
    });
    EXPECT_EQ(show(nullptr), round.result);
    operator_thread.join();
    EXPECT_EQ(Value("Common", "SRVPORT"), round.port_stored);
    EXPECT_EQ(Value("Server", "PUB_PATH"), pub);
  }
}

// A caller of ConfigToolDialog drives the dialog with the handle it got,
// through DCnfProc: a Cancel sent that way ends the dialog as the button
// does, clears the caller's open flag and leaves the stored values alone.
TEST_F(DesktopTest, ConfigToolDialogHandleDrivesDCnfProc) {
  for (const auto& e : Env()) {
    size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
  }
  platform::SharedLibrary lib;
  ASSERT_TRUE(lib.Open(kLibrary)) << lib.error();
  auto tool = reinterpret_cast<void* (*)(void*, int*, int)>(lib.Symbol("ConfigToolDialog"));
  auto proc =
      reinterpret_cast<int (*)(void*, unsigned, uintptr_t, intptr_t)>(lib.Symbol("DCnfProc"));
  ASSERT_NE(tool, nullptr);
  ASSERT_NE(proc, nullptr);

  int open = 0;
  void* dialog = tool(nullptr, &open, kCnfServer);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(Value("Common", "SRVPORT"), "4000") << "the default tree comes first";
  // The address frame's colour request is answered for this dialog too.
  EXPECT_EQ(proc(dialog, kCnfCtlColorStatic, kCnfIdAddressFrame, 0), 1);
  EXPECT_EQ(proc(dialog, kCnfCommand, kCnfIdCancel | (uintptr_t{kCnfClicked} << 16), 0), 0);
  // The dialog goes at the toolkit's next idle time, as under a caller's loop.
  for (int t = 0; t < 500 && open != 0; ++t) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    platform::SleepMs(10);
  }
  EXPECT_EQ(open, 0) << "the Cancel sent through DCnfProc did not end the dialog";
  EXPECT_EQ(Value("Common", "SRVPORT"), "4000");
  // The handle of a dialog that is gone is no dialog's any more.
  EXPECT_EQ(proc(dialog, kCnfCtlColorStatic, kCnfIdAddressFrame, 0), 0);
}

TEST(QlconfigTest, WrongArgumentsAndNoDisplay) {
  testutil::TempDir dir;
  const std::string log = dir.path() + "out";
  Child wrong({std::string(QL_BIN_DIR) + "/qlconfig", "--bogus"}, {}, log);
  EXPECT_EQ(wrong.Wait(20000), 2);
  EXPECT_NE(testutil::ReadFile(log).find("usage"), std::string::npos);
  Child blind({std::string(QL_BIN_DIR) + "/qlconfig", "--server"},
              {"DISPLAY=", "WAYLAND_DISPLAY=", "VANDRO_REGISTRY=" + dir.path() + "reg"}, log);
  EXPECT_EQ(blind.Wait(20000), 1);
}

}  // namespace
