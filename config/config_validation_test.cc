/*
 * Tests the settings layer behind the two dialogs against registry hives kept in a temporary
 * folder: message texts, validation of server and client input, loading stored values into dialog
 * fields, and saving them back. RegistryFixture points the registry environment variable at a
 * fresh folder in SetUp and clears it in TearDown. Each registry test therefore writes its own
 * HKEY_CURRENT_USER.reg before calling LoadSettings or SaveSettings, and reads results back
 * through Value. Validation runs as tables under SCOPED_TRACE, so a failure names its case. Cases
 * that fail on several fields at once fix the order in which the checks run.
 */
#include "config/config_validation.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "config/config_settings.h"
#include "config/config_texts.h"
#include "platform/fault_env.h"
#include "platform/file_lock.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "platform/sjis.h"
#include "tests/util/test_util.h"

namespace cnf {
namespace {

using platform::RegRoot;

// A hive header and the three keys with no values: enough for loading to find every key and fall
// back to defaults. Tests that need a key to be absent write their own text instead.
const char kKeys[] =
    "VANDRO REGISTRY 1\n"
    "[Software\\Tavik\\VandroSE\\Client\\Common]\n"
    "[Software\\Tavik\\VandroSE\\Client\\Client]\n"
    "[Software\\Tavik\\VandroSE\\Client\\Server]\n";

// Gives each test a private registry folder. dir_ lives as long as the fixture, so the folder
// outlasts every read the test makes.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = dir_.path() + "registry/";
    // Overwrite flag 1 replaces any value left by an earlier test. The folder is created before
    // any hive is written into it.
    setenv("VANDRO_REGISTRY", registry_.c_str(), 1);
    platform::CreateDirs(registry_);
  }
  // Unsetting keeps later tests that do not use the fixture from being pointed at this folder.
  void TearDown() override { unsetenv("VANDRO_REGISTRY"); }
  std::string Hive() const { return registry_ + "HKEY_CURRENT_USER.reg"; }
  // Literals here are Shift-JIS; hives are UTF-8.
  void WriteHive(const std::string& text) {
    testutil::WriteFile(Hive(), platform::Cp932ToUtf8(text));
  }
  // Reads one value under the client base key, joined to key by a backslash. Any result other than
  // kOk becomes "<missing>", so absence compares as a string. Non-DWORD types come back as their
  // raw bytes, terminating NUL included, which is why the save tests build expected strings with
  // an explicit length.
  std::string Value(const char* key, const char* name) {
    platform::RegValue v;
    if (platform::ReadRegValue(RegRoot::kCurrentUser,
                               std::string(platform::kRegClientBase) + "\\" + key, name,
                               &v) != platform::RegResult::kOk) {
      return "<missing>";
    }
    if (v.type == platform::kRegDword) {
      // DWORD data is assembled little-endian from up to four bytes: 70 11 01 00 gives 0x00011170,
      // that is 70000. The cast to unsigned char first keeps bytes above 0x7F from sign-extending.
      uint32_t n = 0;
      for (size_t i = 0; i < 4 && i < v.data.size(); ++i)
        n |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
      return std::to_string(n);
    }
    return v.data;
  }

  testutil::TempDir dir_;
  std::string registry_;
};

// ---- Texts ----

TEST(ConfigTextsTest, MessagesAreHeldAsShiftJis) {
  // MessageText answers the raw bytes, so this compares byte for byte against the literal as this
  // source holds it.
  EXPECT_STREQ(MessageText(kMsgPort), "ﾎｽﾄﾎﾟｰﾄ番号が正しくありません。");
  // Half-width katakana are one byte; "１～５" are two bytes each.
  EXPECT_EQ(std::string(MessageText(kMsgHostAddress)).substr(0, 2), "\xCE\xBD");
  EXPECT_NE(std::string(MessageText(kMsgTableLevel)).find("\x82\x50\x81\x60\x82\x54"),
            std::string::npos);
  EXPECT_STREQ(MessageText(kMsgUserLevel), "ﾕｰｻﾞｰｾｷｭﾘﾃｨﾚﾍﾞﾙは１～５で指定してください。");
  // A number below zero or equal to kMessageCount gives an empty string rather than failing.
  EXPECT_STREQ(MessageText(-1), "");
  EXPECT_STREQ(MessageText(kMessageCount), "");
  EXPECT_STREQ(kMessageCaption, "Vandro");
}

// ---- Validation of the server dialog ----

TEST(ValidateServerTest, TableOfInputs) {
  // With kMaxFolderBytes bytes the appended '/' no longer fits, so this case fails with
  // kMsgSettingsFile, while one byte less passes and gains the separator.
  const std::string long_folder(kMaxFolderBytes, 'f');  // no room for its '/'
  // Stored values default to zero and empty, so failing cases list only the expected message.
  struct Case {
    const char* what;
    std::string port, level, folder;
    int result;
    int32_t stored_port = 0;
    int32_t stored_level = 0;
    std::string stored_folder = "";
  } cases[] = {
      {"valid", "4100", "3", "/srv/pub", kValid, 4100, 3, "/srv/pub/"},
      {"folder keeps its one separator", "1", "1", "/srv/pub/", kValid, 1, 1, "/srv/pub/"},
      {"port above the TCP maximum is stored as typed", "999999", "5", "/p", kValid, 999999, 5,
       "/p/"},
      {"port 0", "0", "1", "/p", kMsgPort},
      {"port empty", "", "1", "/p", kMsgPort},
      {"port not a number", "12a", "1", "/p", kMsgPort},
      {"port negative", "-5", "1", "/p", kMsgPort},
      {"level 0", "4000", "0", "/p", kMsgTableLevel},
      {"level 6", "4000", "6", "/p", kMsgTableLevel},
      {"level empty", "4000", "", "/p", kMsgTableLevel},
      {"public folder empty", "4000", "1", "", kMsgPublicFolder},
      {"port is checked first", "0", "0", "", kMsgPort},
      {"then the level", "4000", "9", "", kMsgTableLevel},
      {"folder too long for its separator", "4000", "1", long_folder, kMsgSettingsFile},
      {"longest folder that fits", "4000", "1", long_folder.substr(1), kValid, 4000, 1,
       long_folder.substr(1) + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsRecord r;
    // Seeding pub_path shows that a failed validation leaves the record as it was, while a passing
    // one replaces the folder with its form ending in exactly one '/'.
    r.pub_path = "untouched";
    // The multi-failure cases show the checks run port, then level, then folder. A port of 0 with
    // a bad level and no folder still reports kMsgPort.
    int result = ValidateServer({c.port, c.level, c.folder}, &r);
    EXPECT_EQ(result, c.result);
    if (c.result == kValid) {
      EXPECT_EQ(r.port, c.stored_port);
      EXPECT_EQ(r.table_level, c.stored_level);
      EXPECT_EQ(r.pub_path, c.stored_folder);
    } else {
      EXPECT_EQ(r.pub_path, "untouched");
    }
  }
}

// ---- Validation of the client dialog ----

ClientFields Client(std::vector<std::string> address, std::string port, std::string prv,
                    std::string tmp) {
  // address must hold at least four strings, since indexes 0 to 3 are read without a check.
  ClientFields f;
  for (int i = 0; i < 4; ++i) f.address[i] = address[i];
  f.port = port;
  f.prv_path = prv;
  f.tmp_path = tmp;
  return f;
}

// Always reports 2^40 bytes free, so no table case fails on space.
bool PlentyOfRoom(const std::string&, uint64_t* bytes) {
  *bytes = uint64_t{1} << 40;
  return true;
}

TEST(ValidateClientTest, TableOfInputs) {
  struct Case {
    const char* what;
    ClientFields in;
    int result;
    // host is the joined address after validation. Leading zeros are dropped, and each part is
    // read from at most its first three characters, so "1234" becomes 123.
    std::string host = "";
  } cases[] = {
      {"valid", Client({"192", "168", "1", "10"}, "4000", "/p", "/t"), kValid, "192.168.1.10"},
      {"leading zeros dropped", Client({"010", "0", "00", "255"}, "4000", "/p", "/t"), kValid,
       "10.0.0.255"},
      {"only three characters are read", Client({"1234", "1", "1", "1"}, "4000", "/p", "/t"),
       kValid, "123.1.1.1"},
      {"first part empty", Client({"", "1", "1", "1"}, "4000", "/p", "/t"), kMsgHostAddress},
      {"last part empty", Client({"1", "1", "1", ""}, "4000", "/p", "/t"), kMsgHostAddress},
      {"part of 256", Client({"1", "256", "1", "1"}, "4000", "/p", "/t"), kMsgHostAddress},
      {"part of 999", Client({"1", "1", "999", "1"}, "4000", "/p", "/t"), kMsgHostAddress},
      {"part not a number", Client({"1", "1", "1", "x"}, "4000", "/p", "/t"), kMsgHostAddress},
      {"port 0", Client({"1", "1", "1", "1"}, "0", "/p", "/t"), kMsgPort},
      {"port empty", Client({"1", "1", "1", "1"}, "", "/p", "/t"), kMsgPort},
      {"port above the TCP maximum", Client({"1", "1", "1", "1"}, "70000", "/p", "/t"), kValid,
       "1.1.1.1"},
      {"private folder empty", Client({"1", "1", "1", "1"}, "4000", "", "/t"), kMsgPrivateFolder},
      {"temporary folder empty", Client({"1", "1", "1", "1"}, "4000", "/p", ""), kMsgTempFolder},
      {"address first", Client({"", "1", "1", "1"}, "0", "", ""), kMsgHostAddress},
      {"then the port", Client({"1", "1", "1", "1"}, "0", "", ""), kMsgPort},
      {"then the private folder", Client({"1", "1", "1", "1"}, "1", "", ""), kMsgPrivateFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsRecord r;
    EXPECT_EQ(ValidateClient(c.in, PlentyOfRoom, &r), c.result);
    if (c.result == kValid) {
      EXPECT_EQ(r.host, c.host);
      // A valid result also stores both folders with a trailing '/'. A refused one leaves host
      // empty.
      EXPECT_EQ(r.prv_path, "/p/");
      EXPECT_EQ(r.tmp_path, "/t/");
    } else {
      EXPECT_EQ(r.host, "");
    }
  }
}

// The limit is 5242880 bytes (5 × 1024 × 1024), and one byte less is refused. A probe that returns
// false is refused whatever figure it wrote. 5 << 30 is 5368709120, a figure beyond 32 bits.
TEST(ValidateClientTest, FreeSpaceOfTheTemporaryFolder) {
  struct Case {
    bool measured;
    uint64_t bytes;
    int result;
  } cases[] = {
      {true, 5242879, kMsgFreeSpace},
      {true, 5242880, kValid},
      {true, uint64_t{5} << 30, kValid},  // more than 4 GB
      {true, 0, kMsgFreeSpace},
      {false, uint64_t{1} << 40, kMsgFreeSpace},  // no figure counts as no room
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string asked;
    // Captured by reference so that asked records which folder ValidateClient measured.
    FreeSpaceProbe probe = [&](const std::string& folder, uint64_t* bytes) {
      asked = folder;
      *bytes = c.bytes;
      return c.measured;
    };
    SettingsRecord r;
    EXPECT_EQ(ValidateClient(Client({"1", "2", "3", "4"}, "4000", "/p", "/tmp/q"), probe, &r),
              c.result);
    EXPECT_EQ(asked, "/tmp/q/");  // measured with its separator, after the other checks
  }
}

// MeasureFreeSpace still reports a figure for a folder path that does not exist yet, so a
// temporary folder can be checked before it is created.
TEST(ValidateClientTest, RealMeasurementOfAFolderStillToBeMade) {
  testutil::TempDir dir;
  uint64_t bytes = 0;
  EXPECT_TRUE(MeasureFreeSpace(dir.path() + "not/yet/", &bytes));
  EXPECT_GT(bytes, 0u);
}

// ---- Loading ----

using LoadTest = RegistryFixture;

TEST_F(LoadTest, MissingValuesShowTheirDefaults) {
  WriteHive(kKeys);
  SettingsRecord r;
  ASSERT_EQ(LoadSettings(DialogKind::kServer, &r), kValid);
  // With keys but no values, the fields show port 4000, level 1, and empty folders and address
  // parts. The same record is then reused for the client load.
  ServerFields s = ServerFieldsOf(r);
  EXPECT_EQ(s.port, "4000");
  EXPECT_EQ(s.level, "1");
  EXPECT_EQ(s.pub_path, "");

  ASSERT_EQ(LoadSettings(DialogKind::kClient, &r), kValid);
  ClientFields c = ClientFieldsOf(r);
  for (const auto& part : c.address) EXPECT_EQ(part, "");
  EXPECT_EQ(c.port, "4000");
  EXPECT_EQ(c.prv_path, "");
  EXPECT_EQ(c.tmp_path, "");
}

TEST_F(LoadTest, StoredValuesAreShown) {
  // SRVPORT is stored as 0, HOST has a leading zero, and PUB_PATH holds non-ASCII text that
  // WriteHive converts before it is written.
  WriteHive(std::string(kKeys) +
            "[Software\\Tavik\\VandroSE\\Client\\Common]\n\"SRVPORT\"=dword:00000000\n"
            "[Software\\Tavik\\VandroSE\\Client\\Server]\n\"TBL_LEVEL\"=dword:00000004\n"
            "\"PUB_PATH\"=\"/srv/公開/\"\n"
            "[Software\\Tavik\\VandroSE\\Client\\Client]\n\"HOST\"=\"010.2.3.4\"\n"
            "\"PRV_PATH\"=\"/p/\"\n\"TMP_PATH\"=\"/t/\"\n");
  SettingsRecord r;
  ASSERT_EQ(LoadSettings(DialogKind::kServer, &r), kValid);
  EXPECT_EQ(ServerFieldsOf(r).port, "4000");  // a stored 0 reads as the default
  EXPECT_EQ(ServerFieldsOf(r).level, "4");
  EXPECT_EQ(ServerFieldsOf(r).pub_path, "/srv/公開/");  // Shift-JIS inside
  ASSERT_EQ(LoadSettings(DialogKind::kClient, &r), kValid);
  ClientFields c = ClientFieldsOf(r);
  EXPECT_EQ(c.address[0], "10");
  EXPECT_EQ(c.address[3], "4");
  EXPECT_EQ(c.prv_path, "/p/");
  EXPECT_EQ(c.tmp_path, "/t/");
}

TEST(ClientFieldsTest, HostSplitsAtItsDots) {
  struct Case {
    const char* host;
    const char* parts[4];
  } cases[] = {
      {"", {"", "", "", ""}},
      {"192.168.1.10", {"192", "168", "1", "10"}},
      {"1.2", {"1", "2", "", ""}},
      {"1.2.3.4.5", {"1", "2", "3", "4"}},
      {"server.local", {"0", "0", "", ""}},
      {"1234567890123456789.1.1.1", {"2147483647", "1", "1", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    SettingsRecord r;
    r.host = c.host;
    ClientFields f = ClientFieldsOf(r);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.address[i], c.parts[i]) << i;
  }
}

TEST_F(LoadTest, AMissingKeyStopsTheLoadingWithMessage0) {
  // Only the Common key exists, so both kinds stop with kMsgSettingsFile, and r.port keeps its
  // seeded 77 after each failed load.
  WriteHive("VANDRO REGISTRY 1\n[Software\\Tavik\\VandroSE\\Client\\Common]\n");
  SettingsRecord r;
  r.port = 77;
  EXPECT_EQ(LoadSettings(DialogKind::kServer, &r), kMsgSettingsFile);
  EXPECT_EQ(LoadSettings(DialogKind::kClient, &r), kMsgSettingsFile);
  EXPECT_EQ(r.port, 77);
}

// ---- Saving and the registry routines ----

using SaveTest = RegistryFixture;

// A port above 65535 is stored as given (70000). Text values come back with their NUL, so
// "/srv/pub/" is nine characters plus one, ten bytes.
TEST_F(SaveTest, ServerAndClientValuesAreStored) {
  WriteHive(kKeys);
  SettingsRecord r;
  r.table_level = 3;
  r.port = 70000;
  r.pub_path = "/srv/pub/";
  r.host = "10.0.0.1";
  r.prv_path = "/p/";
  r.tmp_path = "/t/";
  ASSERT_EQ(SaveSettings(DialogKind::kServer, r), kValid);
  ASSERT_EQ(SaveSettings(DialogKind::kClient, r), kValid);
  EXPECT_EQ(Value("Server", "TBL_LEVEL"), "3");
  EXPECT_EQ(Value("Common", "SRVPORT"), "70000");
  EXPECT_EQ(Value("Server", "PUB_PATH"), std::string("/srv/pub/\0", 10));
  EXPECT_EQ(Value("Client", "HOST"), std::string("10.0.0.1\0", 9));
  EXPECT_EQ(Value("Client", "PRV_PATH"), std::string("/p/\0", 4));
  EXPECT_EQ(Value("Client", "TMP_PATH"), std::string("/t/\0", 4));
}

TEST_F(SaveTest, StopsAtTheFirstFailureKeepingWhatWasWritten) {
  // No Common key: HOST is written, SRVPORT fails, the folders are not tried.
  WriteHive(
      "VANDRO REGISTRY 1\n[Software\\Tavik\\VandroSE\\Client\\Client]\n"
      "[Software\\Tavik\\VandroSE\\Client\\Server]\n");
  SettingsRecord r;
  r.table_level = 2;
  r.port = 4000;
  r.pub_path = "/srv/";
  r.host = "1.2.3.4";
  r.prv_path = "/p/";
  r.tmp_path = "/t/";
  EXPECT_EQ(SaveSettings(DialogKind::kClient, r), kMsgSettingsFile);
  EXPECT_EQ(Value("Client", "HOST"), std::string("1.2.3.4\0", 8));
  EXPECT_EQ(Value("Client", "PRV_PATH"), "<missing>");
  // The server save writes TBL_LEVEL to its own key, then fails at SRVPORT in the missing Common
  // key, so PUB_PATH is never written.
  EXPECT_EQ(SaveSettings(DialogKind::kServer, r), kMsgSettingsFile);
  EXPECT_EQ(Value("Server", "TBL_LEVEL"), "2");
  EXPECT_EQ(Value("Server", "PUB_PATH"), "<missing>");
  // Keys are never created by the dialogs.
  EXPECT_EQ(platform::OpenRegKey(RegRoot::kCurrentUser, platform::kRegCommonKey),
            platform::RegResult::kKeyMissing);
}

TEST_F(SaveTest, AFullDiskLeavesTheStoredValuesAndSaysSo) {
  WriteHive(std::string(kKeys) +
            "[Software\\Tavik\\VandroSE\\Client\\Server]\n\"TBL_LEVEL\"=dword:00000001\n");
  const std::string before = testutil::ReadFile(Hive());
  SettingsRecord r;
  r.table_level = 5;
  r.port = 4100;
  r.pub_path = "/srv/";
  {
    platform::FaultEnv env;
    platform::ScopedEnv use(&env);
    // While use is in scope, writes to the hive fail with ENOSPC. Afterwards the file must match
    // before byte for byte, and TBL_LEVEL must still read 1.
    env.FailAll(platform::FaultOp::kWrite, ENOSPC, "HKEY_CURRENT_USER");
    EXPECT_EQ(SaveSettings(DialogKind::kServer, r), kMsgSettingsFile);
    // At least one write was attempted, so the refusal came from the failing write and not from an
    // earlier check.
    EXPECT_GE(env.Count(platform::FaultOp::kWrite), 1);
  }
  EXPECT_EQ(testutil::ReadFile(Hive()), before);
  EXPECT_EQ(Value("Server", "TBL_LEVEL"), "1");
}

// Unknown setting numbers give -1 with kStatusUnknownSetting. A port of 0 or an empty public
// folder gives -1 with kStatusRefused. An absent HOST reads as -1 with kStatusNoString, while an
// absent port returns 0 with kStatusNoValue and the default 4000. None of these calls may change
// the hive.
TEST_F(SaveTest, RegistryRoutinesRefuseWhatTheyDoNotKnow) {
  WriteHive(kKeys);
  const std::string before = testutil::ReadFile(Hive());
  Status status = 0;
  int32_t n = 0;
  std::string text;
  EXPECT_EQ(ReadIntSetting(11, &n, &status), -1);
  EXPECT_EQ(status, kStatusUnknownSetting);
  EXPECT_EQ(ReadTextSetting(9, &text, &status), -1);
  EXPECT_EQ(status, kStatusUnknownSetting);
  EXPECT_EQ(WriteIntSetting(5, 1, &status), -1);
  EXPECT_EQ(status, kStatusUnknownSetting);
  EXPECT_EQ(WriteTextSetting(25, "/x/", &status), -1);
  EXPECT_EQ(status, kStatusUnknownSetting);
  EXPECT_EQ(WriteIntSetting(kSettingPort, 0, &status), -1);
  EXPECT_EQ(status, kStatusRefused);
  EXPECT_EQ(WriteTextSetting(kSettingPubPath, "", &status), -1);
  EXPECT_EQ(status, kStatusRefused);
  EXPECT_EQ(ReadTextSetting(kSettingHost, &text, &status), -1);
  EXPECT_EQ(status, kStatusNoString);
  EXPECT_EQ(ReadIntSetting(kSettingPort, &n, &status), 0);
  EXPECT_EQ(status, kStatusNoValue);
  EXPECT_EQ(n, 4000);
  EXPECT_EQ(testutil::ReadFile(Hive()), before);
}

}  // namespace
}  // namespace cnf
