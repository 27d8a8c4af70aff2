/*
 * Tests build default registry trees into a throwaway hive folder and read them back key by key
 * and value by value. The fixture points the registry at a temporary folder through
 * VANDRO_REGISTRY, makes documents and installation folders beneath it, and can set AppPath in the
 * local machine hive. ReadTree flattens the user hive below K into relative key names and Val
 * records, which ExpectValues compares in order. Further cases cover repeated calls, the shared
 * Common key, a missing or slash-less installation folder, a Shift-JIS documents folder, a failing
 * hive write and the XDG lookup of the default places.
 */
#include "config/registry_tree.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_settings.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/file_lock.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "platform/sjis.h"
#include "tests/util/test_util.h"

namespace cnf {
namespace {

using platform::RegRoot;

// One value as the test states it: "dword:N" for numbers, the text for strings.
struct Val {
  // Key path relative to K, without a leading backslash; "" stands for K itself.
  std::string key;  // below K
  std::string name;
  // The value as compared: Number() text for DWORDs, the string without its terminator for REG_SZ.
  std::string shown;
};

// Example: Number(4000) gives "dword:4000", the same form ReadTree produces for DWORD data.
std::string Number(uint32_t n) { return "dword:" + std::to_string(n); }

class RegistryTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = dir_.path() + "registry/";
    // The registry keeps its hive files under this folder, so each test starts from empty hives;
    // UserHive reads the current user's hive file from here.
    setenv("VANDRO_REGISTRY", registry_.c_str(), 1);
    places_.documents = dir_.path() + "docs";
    places_.temp = dir_.path() + "tmp/";
    // Only the documents folder is made; the temporary folder is not, since the client tree's
    // RSTFILE only names a file in it.
    platform::CreateDirs(places_.documents);
    app_ = dir_.path() + "app/";
    platform::CreateDirs(app_);
  }
  void TearDown() override { unsetenv("VANDRO_REGISTRY"); }

  void SetAppPath(const std::string& folder) {
    platform::RegEdit e;
    e.op = platform::RegEdit::kSetValue;
    e.path = "Software\\Tavik\\Vandro SE Server\\1.0.0.0";
    // REG_SZ data carries its terminating NUL, as ReadTree expects of every string.
    e.value = {"AppPath", platform::kRegSz, folder + '\0'};
    ASSERT_EQ(platform::ApplyRegEdits(RegRoot::kLocalMachine, {e}), platform::RegResult::kOk);
  }
  std::string UserHive() const { return testutil::ReadFile(registry_ + "HKEY_CURRENT_USER.reg"); }

  // Every key below K (K itself as "") and its values, in hive order.
  void ReadTree(std::vector<std::string>* keys, std::vector<Val>* values) {
    std::vector<platform::RegKeyData> tree;
    ASSERT_EQ(platform::ReadRegTree(RegRoot::kCurrentUser, platform::kRegClientBase, &tree),
              platform::RegResult::kOk);
    const std::string base = platform::kRegClientBase;
    for (const auto& k : tree) {
      // Every key read must lie under K; the prefix is then cut off to give the relative name.
      ASSERT_EQ(k.path.compare(0, base.size(), base), 0) << k.path;
      std::string rel = k.path.substr(base.size());
      // Example: K followed by "\\Client\\Max" becomes "Client\\Max", and K itself becomes "".
      if (!rel.empty() && rel[0] == '\\') rel.erase(0, 1);
      keys->push_back(rel);
      for (const auto& v : k.values) {
        if (v.type == platform::kRegDword) {
          ASSERT_EQ(v.data.size(), 4u) << v.name;
          uint32_t n = 0;
          for (int i = 0; i < 4; ++i)
            n |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
          values->push_back({rel, v.name, Number(n)});
        } else {
          // Anything that is not a DWORD must be a string; any other type fails the test.
          ASSERT_EQ(v.type, platform::kRegSz) << v.name;
          ASSERT_FALSE(v.data.empty()) << v.name;
          EXPECT_EQ(v.data.back(), '\0') << v.name;  // stored with its terminator
          values->push_back({rel, v.name, v.data.substr(0, v.data.size() - 1)});
        }
      }
    }
  }
  static void ExpectValues(const std::vector<Val>& got, const std::vector<Val>& want) {
    // Sizes must match before the walk so that got[i] and want[i] line up.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].key + " " + want[i].name);
      EXPECT_EQ(got[i].key, want[i].key);
      EXPECT_EQ(got[i].name, want[i].name);
      EXPECT_EQ(got[i].shown, want[i].shown);
    }
  }

  testutil::TempDir dir_;
  std::string registry_;
  std::string app_;
  TreePlaces places_;
};

TEST_F(RegistryTreeTest, ServerTreeValueForValue) {
  SetAppPath(app_);
  // AppPath is set first so that PUB_PATH and PUBSAVE have a folder; 0 means the tree was written.
  ASSERT_EQ(BuildDefaultTree(DialogKind::kServer, places_), 0);
  std::vector<std::string> keys;
  std::vector<Val> values;
  ReadTree(&keys, &values);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "Server", "Server\\User",
                                            "Server\\User\\USER_ID_000", "Common"}));
  ExpectValues(values, {
                           {"Server", "TBL_LEVEL", Number(1)},
                           {"Server", "PUB_PATH", app_},
                           {"Server", "PUBSAVE", app_ + "ZIRURE/"},
                           {"Common", "SRVPORT", Number(4000)},
                       });
  // The ZIRURE folder that PUBSAVE names is created on disk.
  EXPECT_TRUE(std::filesystem::is_directory(app_ + "ZIRURE"));
  // Building the server side leaves the client side's key absent.
  EXPECT_EQ(platform::OpenRegKey(RegRoot::kCurrentUser, platform::kRegClientSideKey),
            platform::RegResult::kKeyMissing);
}

TEST_F(RegistryTreeTest, ClientTreeValueForValue) {
  ASSERT_EQ(BuildDefaultTree(DialogKind::kClient, places_), 0);
  std::vector<std::string> keys;
  std::vector<Val> values;
  ReadTree(&keys, &values);

  std::vector<std::string> want_keys = {
      "", "AppInfo", "AppInfo\\App1", "AppInfo\\App2", "AppInfo\\App3", "AppInfo\\Lumora"};
  // Each of the six profiles has its own key, an OPTION key and fourteen option keys below it:
  // sixteen keys per profile.
  for (std::string p : {"Lumora", "Lumora1", "Lumora2", "Lumora3", "Lumora4", "Lumora5"}) {
    want_keys.push_back("AppInfo\\Lumora\\" + p);
    want_keys.push_back("AppInfo\\Lumora\\" + p + "\\OPTION");
    for (const char* o :
         {"DataGrid", "BtnDisp", "BtnRemake", "DateZero", "QlExit", "DspHide", "DtaFolder",
          "DtmFolder", "Folder", "FrmFolder", "PreviewDisp", "ThemeList", "ThemeSet", "TmMode"}) {
      want_keys.push_back("AppInfo\\Lumora\\" + p + "\\OPTION\\" + o);
    }
  }
  for (const char* k : {"Client", "Client\\Current", "Client\\Info", "Client\\LastView",
                        "Client\\Max", "Common", "Common\\Max", "Common\\Rdb", "Startup"}) {
    want_keys.push_back(k);
  }
  EXPECT_EQ(keys, want_keys);

  // The client folder D; places_.documents has no trailing '/', hence the leading one here.
  const std::string d = places_.documents + "/Vandro SE/Client/";
  // Listed key by key in hive order; within a key in the order written.
  std::vector<Val> want = {
      {"Client", "HOST", "127.0.0.1"},
      {"Client", "PRV_PATH", d + "private/"},
      {"Client", "TMP_PATH", d + "temp/"},
      {"Client", "RSTTYP", Number(3)},
      {"Client\\Current", "RSTFILE", places_.temp + "~Base.$$$"},
      {"Client\\Current", "PRVSAVE", d + "private/QDBVID/"},
  };
  for (const char* n :
       {"LOGON_USER", "LOGON_PASS", "SUPER_SOURCE", "SUPER_RDB_USER", "SUPER_RDB_PASS",
        "SUPER_RDB_SEL", "SUPER_RDB_SCHEMA", "USER_SOURCE", "USER_RDB_USER", "USER_RDB_PASS",
        "USER_RDB_SEL", "USER_RDB_SCHEMA", "USER_LOGIN_NAME"}) {
    // These string values are written empty.
    want.push_back({"Client\\Current", n, ""});
  }
  for (const char* n : {"LOGON_SAVE", "SUPER_MENU", "SUPER_RDB_SAVE", "USER_RDB_SAVE"}) {
    want.push_back({"Client\\Current", n, Number(0)});
  }
  std::vector<Val> rest = {
      {"Client\\Info", "ColumnSortOrderIndex", Number(0)},
      {"Client\\Info", "ColumSortOrderIndex", Number(0)},
      {"Client\\Info", "TableSortOrderIndex", Number(0)},
      {"Client\\Info", "TextAlignIndex", Number(0)},
      {"Client\\Max", "BTN_TABLE", Number(1000)},
      {"Client\\Max", "BTN_SEL_TABLE", Number(4096)},
      {"Client\\Max", "BTN_JOIN", Number(32)},
      {"Client\\Max", "BTN_COL", Number(255)},
      {"Client\\Max", "BTN_SEL_COL", Number(255)},
      {"Common", "SRVPORT", Number(4000)},
      {"Common", "USER_LEVEL_", Number(1)},
      {"Common\\Max", "REC_SIZE", Number(20000)},
      {"Common\\Max", "READ_REC", Number(1000000)},
      {"Common\\Max", "READ_SIZE", Number(4096)},
      {"Common\\Max", "TMPRMAX", Number(200000)},
      {"Common\\Rdb", "MS-SQL_Join", Number(16)},
      {"Common\\Rdb", "Access_Join", Number(16)},
      {"Startup", "", "0"},
  };
  want.insert(want.end(), rest.begin(), rest.end());
  ExpectValues(values, want);

  // Each level of the client folder is made; PRVSAVE's folder is not.
  for (const char* f : {"", "private", "temp"}) {
    EXPECT_TRUE(std::filesystem::is_directory(d + f)) << f;
  }
  EXPECT_FALSE(std::filesystem::exists(d + "private/QDBVID"));
  EXPECT_EQ(platform::OpenRegKey(RegRoot::kCurrentUser, platform::kRegServerSideKey),
            platform::RegResult::kKeyMissing);
}

TEST_F(RegistryTreeTest, ASecondCallWritesNothing) {
  SetAppPath(app_);
  for (DialogKind kind : {DialogKind::kServer, DialogKind::kClient}) {
    ASSERT_EQ(BuildDefaultTree(kind, places_), 0);
  }
  // The operator's own values survive later calls.
  platform::RegEdit e;
  e.op = platform::RegEdit::kSetValue;
  e.path = platform::kRegCommonKey;
  // Raw four-byte DWORD data for SRVPORT, written by hand so the test can see that later calls
  // keep it.
  e.value = {"SRVPORT", platform::kRegDword, std::string("\x10\x27\0\0", 4)};
  ASSERT_EQ(platform::ApplyRegEdits(RegRoot::kCurrentUser, {e}), platform::RegResult::kOk);
  // The hive file's bytes before the second round; equality afterwards shows nothing was
  // rewritten.
  const std::string before = UserHive();
  for (DialogKind kind : {DialogKind::kServer, DialogKind::kClient}) {
    // Each side's key already exists, so each call answers 1 and does nothing.
    EXPECT_EQ(BuildDefaultTree(kind, places_), 1);
  }
  EXPECT_EQ(UserHive(), before);
}

TEST_F(RegistryTreeTest, BothSidesShareTheCommonKey) {
  SetAppPath(app_);
  // The client side goes first; the server call still answers 0 because only K\Server decides, not
  // the K or Common keys already present.
  ASSERT_EQ(BuildDefaultTree(DialogKind::kClient, places_), 0);
  ASSERT_EQ(BuildDefaultTree(DialogKind::kServer, places_), 0);
  std::vector<std::string> keys;
  std::vector<Val> values;
  ReadTree(&keys, &values);
  int ports = 0;
  // The bool adds 0 or 1; a single SRVPORT shows the shared Common key holds it once.
  for (const auto& v : values) ports += v.name == "SRVPORT";
  EXPECT_EQ(ports, 1);
  EXPECT_EQ(platform::OpenRegKey(RegRoot::kCurrentUser, platform::kRegServerSideKey),
            platform::RegResult::kOk);
  EXPECT_EQ(platform::OpenRegKey(RegRoot::kCurrentUser, platform::kRegClientSideKey),
            platform::RegResult::kOk);
}

// Without an installation folder nothing names a place for the definitions:
// the paths are left for the dialog, and no ZIRURE appears wherever the tool
// was started.
TEST_F(RegistryTreeTest, NoInstallationFolderLeavesThePublicPathsOut) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  const std::string elsewhere = dir_.path() + "cwd";
  platform::CreateDirs(elsewhere);
  // Running in another folder would reveal a relative ZIRURE made from an empty installation
  // folder.
  std::filesystem::current_path(elsewhere);
  int result = BuildDefaultTree(DialogKind::kServer, places_);
  // The working folder is restored before any assertion can end the test.
  std::filesystem::current_path(cwd);
  ASSERT_EQ(result, 0);
  std::vector<std::string> keys;
  std::vector<Val> values;
  ReadTree(&keys, &values);
  ExpectValues(values, {
                           {"Server", "TBL_LEVEL", Number(1)},
                           {"Common", "SRVPORT", Number(4000)},
                       });
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/ZIRURE"));
}

TEST_F(RegistryTreeTest, AnInstallationFolderWithoutSeparatorGetsOne) {
  // An AppPath without a trailing '/'.
  SetAppPath(dir_.path() + "app");
  ASSERT_EQ(BuildDefaultTree(DialogKind::kServer, places_), 0);
  std::vector<std::string> keys;
  std::vector<Val> values;
  ReadTree(&keys, &values);
  // The values come as TBL_LEVEL, PUB_PATH, PUBSAVE, SRVPORT, so index 1 is PUB_PATH and index 2
  // PUBSAVE.
  ASSERT_EQ(values.size(), 4u);
  // PUB_PATH keeps the folder as given, while PUBSAVE gets the missing '/' before ZIRURE/.
  EXPECT_EQ(values[1].shown, dir_.path() + "app");
  EXPECT_EQ(values[2].shown, dir_.path() + "app/ZIRURE/");
}

// The program holds paths in Shift-JIS; the folders on disk keep their
// UTF-8 names.
TEST_F(RegistryTreeTest, AJapaneseDocumentsFolder) {
  // Cp932ToUtf8 turns the literal into the name the folder has on disk.
  places_.documents = dir_.path() + platform::Cp932ToUtf8("文書");
  platform::CreateDirs(places_.documents);
  ASSERT_EQ(BuildDefaultTree(DialogKind::kClient, places_), 0);
  platform::RegValue v;
  ASSERT_EQ(platform::ReadRegValue(RegRoot::kCurrentUser, platform::kRegClientSideKey,
                                   "PRV_PATH", &v),
            platform::RegResult::kOk);
  // The hive holds the path in the literal's own form, ending with the string terminator.
  EXPECT_EQ(v.data, dir_.path() + "文書/Vandro SE/Client/private/" + '\0');
  EXPECT_TRUE(std::filesystem::is_directory(places_.documents + "/Vandro SE/Client/private"));
}

TEST_F(RegistryTreeTest, AFailedHiveWriteLeavesNoHalfTree) {
  SetAppPath(app_);
  // Another key is written first so the comparison below shows the unchanged hive still holds it.
  platform::RegEdit other;
  other.op = platform::RegEdit::kCreateKey;
  other.path = "Software\\Other";
  ASSERT_EQ(platform::ApplyRegEdits(RegRoot::kCurrentUser, {other}), platform::RegResult::kOk);
  const std::string before = UserHive();
  {
    platform::FaultEnv env;
    platform::ScopedEnv use(&env);
    // Renames involving the current user's hive fail with EIO, so the hive cannot be replaced.
    env.FailAll(platform::FaultOp::kRename, EIO, "HKEY_CURRENT_USER");
    EXPECT_EQ(BuildDefaultTree(DialogKind::kClient, places_), -1);
    // At least one rename was attempted, so the -1 came from the hive write itself.
    EXPECT_GE(env.Count(platform::FaultOp::kRename), 1);
  }
  // Outside the scope the real environment is back, and the hive matches its earlier bytes.
  EXPECT_EQ(UserHive(), before);
  // Nothing half-made stands in the way of the next try.
  EXPECT_EQ(BuildDefaultTree(DialogKind::kClient, places_), 0);
  std::vector<std::string> keys;
  std::vector<Val> values;
  ReadTree(&keys, &values);
  // 6 keys for K, AppInfo, App1 to App3 and Lumora, 16 for each of six profiles and 9 for Client,
  // Common and Startup: 111 keys, the whole client tree.
  EXPECT_EQ(keys.size(), 6u + 6 * 16 + 9);
}

TEST(DefaultTreePlacesTest, DocumentsFolderAndTemporaryFolder) {
  testutil::TempDir dir;
  const std::string home = dir.path() + "home";
  // The .config folder exists but holds no user-dirs.dirs yet.
  platform::CreateDirs(home + "/.config");
  const std::string old_home = platform::GetEnvVar("HOME");
  setenv("HOME", home.c_str(), 1);
  // With XDG_CONFIG_HOME unset, the lookup reads HOME/.config/user-dirs.dirs.
  unsetenv("XDG_CONFIG_HOME");
  setenv("TMPDIR", dir.path().c_str(), 1);
  EXPECT_EQ(DefaultTreePlaces().documents, home);  // no user-dirs.dirs: the home folder
  // temp comes from TMPDIR; dir.path() already ends with '/', as temp must.
  EXPECT_EQ(DefaultTreePlaces().temp, dir.path());
  testutil::WriteFile(home + "/.config/user-dirs.dirs",
                      "# written by xdg-user-dirs-update\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                      "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  // $HOME inside the file is replaced by the HOME variable.
  EXPECT_EQ(DefaultTreePlaces().documents, home + "/Docs");
  testutil::WriteFile(home + "/.config/user-dirs.dirs",
                      "XDG_DOCUMENTS_DIR=\"/srv/shared docs/\"\n");
  // An absolute path is taken as written, with its trailing '/' removed and the space inside the
  // quotes kept.
  EXPECT_EQ(DefaultTreePlaces().documents, "/srv/shared docs");
  setenv("HOME", old_home.c_str(), 1);
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace cnf
