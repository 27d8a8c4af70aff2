// The installation: `cmake --install` under a prefix and a DESTDIR, and the
// Debian package that `make package` builds (made here with cpack from the
// tests' own build, which is what make package does with a release build),
// unpacked into a scratch root with dpkg -x.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/util/test_util.h"

namespace {

const std::string kBuildDir = std::string(QL_BIN_DIR) + "/..";

// Runs a shell command; its output goes to log. Returns the exit code.
int Shell(const std::string& cmd, const std::string& log) {
  int status = std::system((cmd + " >" + log + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

bool Executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The unit as it must be under any prefix.
void CheckUnit(const std::string& unit, const std::string& bindir) {
  for (const std::string& line :
       {"ExecStart=" + bindir + "/QlRDBS --headless -s", std::string("User=vandro"),
        std::string("Environment=VANDRO_REGISTRY=/var/lib/vandro-se/registry"),
        std::string("KillSignal=SIGTERM"), std::string("Restart=on-failure"),
        std::string("WantedBy=multi-user.target")}) {
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
  }
}

TEST(PackageTest, InstallHonoursPrefixAndDestdir) {
  testutil::TempDir dir;
  std::string root = dir.path() + "root";
  ASSERT_EQ(Shell("DESTDIR=" + root + " cmake --install " + kBuildDir + " --prefix /opt/vandro",
                  dir.path() + "log"),
            0)
      << testutil::ReadFile(dir.path() + "log");
  for (const char* program : {"QlRDBS", "qlreg", "qlping", "qlctl"})
    EXPECT_TRUE(Executable(root + "/opt/vandro/bin/" + program)) << program;
  const std::string unit =
      testutil::ReadFile(root + "/opt/vandro/lib/systemd/system/qlrdbs.service");
  CheckUnit(unit, "/opt/vandro/bin");
  EXPECT_NE(unit.find("Documentation=file:///opt/vandro/share/doc/vandro-se-server/README.md"),
            std::string::npos)
      << unit;
  // The help goes with the shared data, never beside the programs.
  EXPECT_FALSE(std::filesystem::exists(root + "/opt/vandro/bin/VandroSE-help"));
  if (std::filesystem::exists(kBuildDir + "/lib/libqldesktop.so")) {
    EXPECT_TRUE(Executable(root + "/opt/vandro/bin/qlconfig"));
    EXPECT_TRUE(std::filesystem::exists(root + "/opt/vandro/share/vandro-se-server/help/6.html"));
  }
}

TEST(PackageTest, DebianPackageHoldsTheProgramsAndTheService) {
  if (!Have("dpkg-deb") || !Have("cpack"))
    GTEST_SKIP() << "dpkg-deb or cpack is missing: no Debian package can be built here";
  testutil::TempDir dir;
  const std::string log = dir.path() + "log";
  ASSERT_EQ(Shell("cd " + kBuildDir + " && cpack -G DEB --config CPackConfig.cmake -B " +
                      dir.path() + "out",
                  log),
            0)
      << testutil::ReadFile(log);
  std::string deb, desktop_deb;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "out")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("vandro-se-server_", 0) == 0) deb = e.path().string();
    if (name.rfind("vandro-se-desktop_", 0) == 0) desktop_deb = e.path().string();
  }
  ASSERT_FALSE(deb.empty()) << testutil::ReadFile(log);

  // The server's package holds no toolkit piece and needs no toolkit
  // library; the desktop's holds every one of them and declares its
  // libraries and the server.
  auto listing = [&](const std::string& package) {
    EXPECT_EQ(Shell("(dpkg-deb -c " + package + " && dpkg-deb -f " + package + " Depends)", log), 0);
    return testutil::ReadFile(log);
  };
  const std::string server_files = listing(deb);
  for (const char* part : {"./usr/lib/libqldesktop.so", "./usr/lib/libQlcfmt32.so", "qlconfig",
                           "libwx", "gtk", "/help/"})
    EXPECT_EQ(server_files.find(part), std::string::npos) << part << "\n" << server_files;
  EXPECT_NE(server_files.find("./usr/share/vandro-se-server/sample/QDBVIW.txt"),
            std::string::npos);
  if (std::filesystem::exists(kBuildDir + "/lib/libqldesktop.so")) {
    ASSERT_FALSE(desktop_deb.empty()) << testutil::ReadFile(dir.path() + "log");
    const std::string desktop_files = listing(desktop_deb);
    for (const char* part :
         {"./usr/lib/libqldesktop.so", "./usr/lib/libQlcfmt32.so", "./usr/bin/qlconfig",
          "./usr/share/vandro-se-server/help/index.html", "./usr/share/vandro-se-server/help/6.html",
          "./usr/share/applications/vandro-se-server.desktop",
          "./usr/share/icons/hicolor/scalable/apps/vandro-se-server.svg",
          "vandro-se-server (= 1.0.0)", "libwxgtk3.2"})
      EXPECT_NE(desktop_files.find(part), std::string::npos) << part << "\n" << desktop_files;
  }

  const std::string root = dir.path() + "root", control = dir.path() + "control";
  ASSERT_EQ(Shell("dpkg-deb -x " + deb + " " + root + " && dpkg-deb -e " + deb + " " + control,
                  log),
            0)
      << testutil::ReadFile(log);
  for (const char* program : {"QlRDBS", "qlreg", "qlping"})
    EXPECT_TRUE(Executable(root + "/usr/bin/" + program)) << program;
  const std::string unit_path = root + "/usr/lib/systemd/system/qlrdbs.service";
  CheckUnit(testutil::ReadFile(unit_path), "/usr/bin");
  // The unpacked server is a working program.
  EXPECT_EQ(Shell(root + "/usr/bin/QlRDBS --version", log), 0);
  EXPECT_NE(testutil::ReadFile(log).find("QlRDBS (Vandro SE server)"), std::string::npos);

  // The maintainer scripts make the user and the folders and write the
  // installation folder through qlreg.
  std::string postinst = testutil::ReadFile(control + "/postinst");
  for (const char* part : {"useradd --system", "install -d -m 0700 -o \"$user\"",
                           "/usr/bin/qlreg", "/v AppPath /d \"$home/pub/\"", "/v PUB_PATH"})
    EXPECT_NE(postinst.find(part), std::string::npos) << part;
  EXPECT_TRUE(Executable(control + "/postinst"));
  EXPECT_NE(testutil::ReadFile(control + "/prerm").find("systemctl stop qlrdbs.service"),
            std::string::npos);

  if (!Have("systemd-analyze")) {
    std::printf("systemd-analyze is missing: the unit is not verified\n");
    return;
  }
  // Verified as it will run, but with the program where it was unpacked:
  // verify wants the program to exist.
  std::string unit = testutil::ReadFile(unit_path);
  const std::string exec = "ExecStart=/usr/bin/";
  unit.replace(unit.find(exec), exec.size(), "ExecStart=" + root + "/usr/bin/");
  std::filesystem::create_directories(dir.path() + "verify");
  testutil::WriteFile(dir.path() + "verify/qlrdbs.service", unit);
  int verified = Shell("systemd-analyze verify " + dir.path() + "verify/qlrdbs.service", log);
  std::string said = testutil::ReadFile(log);
  EXPECT_EQ(verified, 0) << said;
  EXPECT_EQ(said.find("qlrdbs.service:"), std::string::npos) << said;
}

}  // namespace
