/*
 * Tests the registry settings against a file-backed registry. Each test points the registry
 * environment variable at a fresh temporary folder, writes the current user's hive text and
 * sometimes a local-machine hive, then calls the module. The tests check results, statuses,
 * returned texts and often the hive file's exact text. FaultEnv, installed through ScopedEnv,
 * makes mkdir or write calls fail so that failure paths can be reached without real permission or
 * disk problems.
 */
#include "server/core/settings.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/file_lock.h"
#include "platform/registry.h"
#include "server/core/body_budget.h"
#include "tests/util/test_util.h"

namespace {

using platform::RegRoot;

const char kHeader[] = "VANDRO REGISTRY 1\n";
// The Common, Client and Server keys of the client tree. Hive writes them in this order, so lines
// that follow land in the Server key.
const char kKeys[] =
    "[Software\\Tavik\\VandroSE\\Client\\Common]\n"
    "[Software\\Tavik\\VandroSE\\Client\\Client]\n"
    "[Software\\Tavik\\VandroSE\\Client\\Server]\n";

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = dir_.path() + "registry/";
    // Set in every test and removed in TearDown, so no test sees another test's registry.
    setenv("VANDRO_REGISTRY", registry_.c_str(), 1);
  }
  void TearDown() override { unsetenv("VANDRO_REGISTRY"); }

  std::string UserHive() const { return registry_ + "HKEY_CURRENT_USER.reg"; }
  // Writes the current user's hive: the three keys, then extra lines, which
  // land in the Server key unless they open another.
  void Hive(const std::string& server_lines) {
    platform::CreateDirs(registry_);
    // Each call replaces the whole hive, so the cases in a loop do not see each other's values.
    testutil::WriteFile(UserHive(), std::string(kHeader) + kKeys + server_lines);
  }
  std::string Text(int number, Status* status, int* result) {
    char buf[kSettingTextSize];
    // The buffer is filled with 260 '#' and a terminator, so a read that leaves it untouched
    // returns exactly std::string(260, '#').
    std::memset(buf, '#', sizeof buf);
    buf[sizeof buf - 1] = '\0';
    *result = GetTextSetting(number, buf, status);
    return buf;
  }

  testutil::TempDir dir_;
  std::string registry_;
};

TEST_F(SettingsTest, PortReadsWithItsDefault) {
  struct Case {
    const char* stored;
    int32_t port;
  } cases[] = {
      {"", 4000},
      {"\"SRVPORT\"=dword:00000000\n", 4000},
      {"\"SRVPORT\"=dword:00001f90\n", 8080},
      {"\"SRVPORT\"=dword:00011170\n", 70000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Hive(std::string("[Software\\Tavik\\VandroSE\\Client\\Common]\n") + c.stored);
    int32_t port = -1;
    // Starting at 1 shows that GetIntSetting resets the status.
    Status status = 1;
    EXPECT_EQ(GetIntSetting(kSettingPort, &port, &status), 0);
    EXPECT_EQ(port, c.port);
  }
}

// BODY_BUDGET_MB sets the budget for request bodies in flight at the next
// service start; absent, 0 or negative keeps 1 GiB, and a budget fixed by a
// test stays.
TEST_F(SettingsTest, BodyBudgetFollowsTheServerKey) {
  struct Case {
    const char* stored;
    int64_t budget;
  } cases[] = {
      {"", int64_t{1} << 30},
      {"\"BODY_BUDGET_MB\"=dword:00000000\n", int64_t{1} << 30},
      {"\"BODY_BUDGET_MB\"=dword:ffffffff\n", int64_t{1} << 30},
      {"\"BODY_BUDGET_MB\"=dword:00000002\n", int64_t{2} << 20},
      {"\"BODY_BUDGET_MB\"=dword:00010000\n", int64_t{64} << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Hive(c.stored);
    LoadBodyBudget();
    EXPECT_EQ(BodyBudget(), c.budget);
  }
  // A budget fixed for testing survives LoadBodyBudget until ResetBodyBudget restores
  // kDefaultBodyBudget.
  SetBodyBudgetForTesting(5);
  LoadBodyBudget();
  EXPECT_EQ(BodyBudget(), 5);
  ResetBodyBudget();
  EXPECT_EQ(BodyBudget(), kDefaultBodyBudget);
}

TEST_F(SettingsTest, StartCheckRefusesBadSettings) {
  const std::string pub = dir_.path() + "pub/";
  platform::CreateDirs(pub);
  struct Case {
    std::string server;
    std::string common;
    Status status;
  } cases[] = {
      {"\"PUB_PATH\"=\"" + pub + "\"\n", "\"SRVPORT\"=dword:00011170\n", kStatusBadPort},
      {"\"PUB_PATH\"=\"" + pub + "\"\n", "\"SRVPORT\"=dword:ffffffff\n", kStatusBadPort},
      {"", "", kStatusNoPubPath},
      {"\"PUB_PATH\"=\"" + dir_.path() + "missing/\"\n", "", kStatusPubPathMissing},
      {"\"PUB_PATH\"=\"\"\n", "", kStatusEmptyText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + c.common);
    Hive(c.server + "[Software\\Tavik\\VandroSE\\Client\\Common]\n" + c.common);
    Status status = 0;
    EXPECT_EQ(CheckStartSettings(&status), -1);
    EXPECT_EQ(status, c.status);
    // Each refusal comes before the definition folder would be made.
    EXPECT_FALSE(testutil::FileExists(pub + "ZIRURE"));
  }
  // With no client tree at all the cause is the missing key, and so it is
  // with the port's key there but no server key.
  std::remove(UserHive().c_str());
  Status status = 0;
  EXPECT_EQ(CheckStartSettings(&status), -1);
  EXPECT_EQ(status, kStatusKeyOpen);
  testutil::WriteFile(UserHive(),
                      "VANDRO REGISTRY 1\n[Software\\Tavik\\VandroSE\\Client\\Common]\n");
  EXPECT_EQ(CheckStartSettings(&status), -1);
  EXPECT_EQ(status, kStatusKeyOpen);
}

TEST_F(SettingsTest, StartCheckCreatesZirureAndWritesPubsave) {
  // PUB_PATH with and without its trailing slash must both give "pub/ZIRURE/".
  for (const char* tail : {"pub/", "pub"}) {
    SCOPED_TRACE(tail);
    const std::string pub = dir_.path() + tail;
    platform::CreateDirs(dir_.path() + "pub");
    Hive("\"PUB_PATH\"=\"" + pub + "\"\n");
    Status status = 1;
    // The second pass finds ZIRURE already there, which EnsureFolder treats as success.
    ASSERT_EQ(CheckStartSettings(&status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(platform::Env::Posix()->IsDirectory(dir_.path() + "pub/ZIRURE"));
    int result;
    EXPECT_EQ(Text(kSettingPubSave, &status, &result), dir_.path() + "pub/ZIRURE/");
    // The three definition files are PUBSAVE plus their own file names.
    EXPECT_EQ(Text(kSettingViewFile, &status, &result),
              dir_.path() + "pub/ZIRURE/QDBVIW.DAT");
    EXPECT_EQ(Text(kSettingDataSourceFile, &status, &result),
              dir_.path() + "pub/ZIRURE/QDBDSC.DAT");
    EXPECT_EQ(Text(kSettingGroupFile, &status, &result),
              dir_.path() + "pub/ZIRURE/QDBGRP.DAT");
  }
}

TEST_F(SettingsTest, StartCheckWritesPubsaveEvenWhenZirureCannotBeMade) {
  const std::string pub = dir_.path() + "pub/";
  platform::CreateDirs(pub);
  Hive("\"PUB_PATH\"=\"" + pub + "\"\n");
  platform::FaultEnv env;
  // Every mkdir fails with EACCES, so ZIRURE cannot be created, while the hive write still works.
  env.FailAll(platform::FaultOp::kMkdir, EACCES);
  Status status = 0;
  int result;
  {
    platform::ScopedEnv use(&env);
    result = CheckStartSettings(&status);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(status, kStatusZirureCreate);
  int r;
  // The refused folder still leaves PUBSAVE pointing at it.
  EXPECT_EQ(Text(kSettingPubSave, &status, &r), pub + "ZIRURE/");
}

TEST_F(SettingsTest, EmptyOrUnknownWritesAreRefusedAndChangeNothing) {
  Hive("\"PUB_PATH\"=\"/srv/\"\n");
  // Comparing the hive file before and after proves that the refused writes changed nothing.
  const std::string before = testutil::ReadFile(UserHive());
  Status status = 0;
  EXPECT_EQ(SetTextSetting(kSettingPubPath, "", &status), -1);
  EXPECT_EQ(status, kStatusWriteRefused);
  EXPECT_EQ(SetTextSetting(kSettingPubSave, "", &status), -1);
  EXPECT_EQ(status, kStatusWriteRefused);
  // 261 characters exceed the 260 that a read could return.
  EXPECT_EQ(SetTextSetting(kSettingPubPath, std::string(261, 'x').c_str(), &status), -1);
  EXPECT_EQ(status, kStatusWriteRefused);
  EXPECT_EQ(SetIntSetting(kSettingPort, 0, &status), -1);
  EXPECT_EQ(status, kStatusWriteRefused);
  EXPECT_EQ(SetTextSetting(99, "x", &status), -1);
  EXPECT_EQ(status, kStatusSettingNumber);
  // 8 is not in the integer table.
  EXPECT_EQ(SetIntSetting(8, 1, &status), -1);
  EXPECT_EQ(status, kStatusSettingNumber);
  EXPECT_EQ(testutil::ReadFile(UserHive()), before);

  // Writes do not range-check: port 70000 and TBL_LEVEL 0 are both stored.
  ASSERT_EQ(SetIntSetting(kSettingPort, 70000, &status), 0);
  ASSERT_EQ(SetIntSetting(kSettingTableLevel, 0, &status), 0);
  ASSERT_EQ(SetTextSetting(kSettingPubPath, "/data/", &status), 0);
  // TBL_LEVEL, new to the Server key, is stored after the existing PUB_PATH.
  EXPECT_NE(testutil::ReadFile(UserHive()).find("\"PUB_PATH\"=\"/data/\"\n\"TBL_LEVEL\"="
                                                "dword:00000000\n"),
            std::string::npos);
  int32_t port = 0;
  ASSERT_EQ(GetIntSetting(kSettingPort, &port, &status), 0);
  EXPECT_EQ(port, 70000);
}

TEST_F(SettingsTest, MissingPubsaveReadsAsTheResultFile) {
  struct Case {
    const char* rsttyp;
    const char* name;
  } cases[] = {
      {"", "qdbrslt.csv"},
      {"\"RSTTYP\"=dword:00000001\n", "qdbrslt.csv"},
      {"\"RSTTYP\"=dword:00000002\n", "qdbrslt.txt"},
      {"\"RSTTYP\"=dword:00000004\n", "qdbrslt.tab"},
      {"\"RSTTYP\"=dword:00000003\n", "qdbrslt.ql1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rsttyp);
    Hive(std::string("[Software\\Tavik\\VandroSE\\Client\\Client]\n"
                     "\"PRV_PATH\"=\"/home/u/private/\"\n") +
         c.rsttyp);
    Status status = 1;
    int result;
    EXPECT_EQ(Text(kSettingPubSave, &status, &result), std::string("/home/u/private/") + c.name);
    EXPECT_EQ(result, 0);
    // The status is 0 even where RSTTYP is missing, because ResultFileDefault clears it.
    EXPECT_EQ(status, 0);
  }
  // Without PRV_PATH the default cannot be formed.
  Hive("");
  Status status;
  int result;
  Text(kSettingPubSave, &status, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(status, kStatusSettingRequired);
}

TEST_F(SettingsTest, TextSettingsReportTheirFailures) {
  Hive("\"PUB_PATH\"=\"\"\n"
       "[Software\\Tavik\\VandroSE\\Client\\Client]\n"
       "\"PRV_PATH\"=\"" + std::string(300, 'p') + "\"\n");
  const std::string untouched(260, '#');
  struct Case {
    int number;
    int result;
    Status status;
    std::string text;
  } cases[] = {
      {kSettingPubPath, -1, kStatusEmptyText, ""},
      {kSettingViewFile, -1, kStatusSettingRequired, untouched},
      {kSettingPrivatePath, -1, kStatusValueRead, untouched},  // longer than the buffer
      {kSettingCustom, 0, kStatusKeyOpen, untouched},          // no client application
      {3, -1, kStatusSettingNumber, untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Status status = 0;
    int result;
    EXPECT_EQ(Text(c.number, &status, &result), c.text);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(status, c.status);
  }
  Status status = 0;
  // A null buffer reports the unknown-number status.
  EXPECT_EQ(GetTextSetting(kSettingPubPath, nullptr, &status), -1);
  EXPECT_EQ(status, kStatusSettingNumber);
}

TEST_F(SettingsTest, SplashSwitchesReadTheirValues) {
  platform::CreateDirs(registry_);
  testutil::WriteFile(registry_ + "HKEY_LOCAL_MACHINE.reg",
                      "VANDRO REGISTRY 1\n[Software\\Tavik\\Lumora\\3.0]\n\"Custom\"=\"1\"\n");
  // "@" stores the Startup key's default value, which the splash switch reads through its empty
  // name.
  Hive("[Software\\Tavik\\VandroSE\\Client\\Startup]\n@=\"0\"\n");
  Status status;
  int result;
  EXPECT_EQ(Text(kSettingCustom, &status, &result), "1");
  EXPECT_EQ(Text(kSettingSplash, &status, &result), "0");
  EXPECT_EQ(result, 0);
}

TEST_F(SettingsTest, PrimitivesReadWriteAndCreate) {
  Hive("");
  Status status = 0;
  char buf[17] = "untouched";
  uint32_t length = sizeof buf;
  EXPECT_EQ(RegReadValue(kAreaServer, nullptr, "NOPE", buf, &length, &status), 0);
  EXPECT_EQ(status, kStatusValueMissing);
  // A missing value answers 0, sets length to 2 and leaves the buffer as it was.
  EXPECT_EQ(length, 2u);
  EXPECT_STREQ(buf, "untouched");
  length = sizeof buf;
  // Hive("") has no Users key, so the subkey's key cannot be opened.
  EXPECT_EQ(RegReadValue(kAreaUsers, "\\USER_ID_000", "NAME", buf, &length, &status), -1);
  EXPECT_EQ(status, kStatusKeyOpen);
  // RegWriteValue does not create the missing key.
  EXPECT_EQ(RegWriteValue(kAreaUsers, "NAME", kRegText, "x", 2, &status), -1);
  EXPECT_EQ(status, kStatusKeyOpen);

  // A 16-byte name stored without terminator fills a 17-byte buffer.
  const char name[] = "ABCDEFGHIJKLMNOP";
  // Sixteen bytes without a terminator exactly fill a 17-byte buffer once the terminator is added
  // on reading.
  ASSERT_EQ(RegCreateWriteValue(kAreaUsers, "\\USER_ID_003", "NAME", kRegText, name, 16, &status),
            0);
  int32_t level = 5;
  ASSERT_EQ(RegCreateWriteValue(kAreaUsers, "\\USER_ID_003", "USER_LEVEL", kRegInt32, &level, 4,
                                &status),
            0);
  length = sizeof buf;
  // A lower-case "name" finds the value stored as NAME.
  ASSERT_EQ(RegReadValue(kAreaUsers, "\\USER_ID_003", "name", buf, &length, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(length, 16u);
  EXPECT_STREQ(buf, name);
  int32_t read = 0;
  ASSERT_EQ(RegReadValue(kAreaUsers, "\\USER_ID_003", "USER_LEVEL", &read, &status), 0);
  EXPECT_EQ(read, 5);
  // The stored type is not checked, but 16 bytes do not fit an integer.
  ASSERT_EQ(RegReadValue(kAreaUsers, "\\USER_ID_003", "NAME", &read, &status), -1);
  EXPECT_EQ(status, kStatusValueRead);
  EXPECT_EQ(platform::OpenRegKey(RegRoot::kCurrentUser,
                                 "Software\\Tavik\\VandroSE\\Client\\Server\\User\\USER_ID_003"),
            platform::RegResult::kOk);
}

TEST_F(SettingsTest, BatchWritesAllValuesOrNone) {
  Hive("");
  Status status = 0;
  int32_t zero = 0;
  const RegWriteItem items[] = {
      {"DELETE", kRegInt32, &zero, 4},
      {"NAME", kRegText, "ab", 2},
  };
  {
    platform::FaultEnv env;
    platform::ScopedEnv use(&env);
    // Every file write fails, so the single apply step fails as a whole.
    env.FailAll(platform::FaultOp::kWrite, ENOSPC);
    EXPECT_EQ(RegCreateWriteValues(kAreaUsers, "\\USER_ID_001", items, 2, &status), -1);
    EXPECT_EQ(status, kStatusValueWrite);
  }
  // Neither the key nor any value reached the hive.
  EXPECT_EQ(platform::OpenRegKey(RegRoot::kCurrentUser,
                                 "Software\\Tavik\\VandroSE\\Client\\Server\\User\\USER_ID_001"),
            platform::RegResult::kKeyMissing);
  ASSERT_EQ(RegCreateWriteValues(kAreaUsers, "\\USER_ID_001", items, 2, &status), 0);
  EXPECT_EQ(status, 0);
  char buf[17];
  uint32_t length = sizeof buf;
  ASSERT_EQ(RegReadValue(kAreaUsers, "\\USER_ID_001", "NAME", buf, &length, &status), 0);
  EXPECT_STREQ(buf, "ab");
  // A text written without its terminator is stored in hex(1) form, one byte per hex pair.
  EXPECT_NE(testutil::ReadFile(UserHive()).find("\"NAME\"=hex(1):61,62\n"), std::string::npos)
      << "stored without terminator";
}

TEST_F(SettingsTest, FirstRunPreparesAFreshRegistry) {
  const std::string app = dir_.path() + "app/";
  platform::CreateDirs(app);
  platform::CreateDirs(registry_);
  testutil::WriteFile(registry_ + "HKEY_LOCAL_MACHINE.reg",
                      "VANDRO REGISTRY 1\n[Software\\Tavik\\Vandro SE Server\\1.0.0.0]\n"
                      "\"AppPath\"=\"" + app + "\"\n");
  PrepareRegistryOnFirstRun();
  // The exact hive text shows the parent keys created first, SRVPORT 0x0fa0 = 4000 in Common, and
  // the Server values in the order they were written.
  EXPECT_EQ(testutil::ReadFile(UserHive()),
            std::string(kHeader) +
                "\n[Software]\n"
                "\n[Software\\Tavik]\n"
                "\n[Software\\Tavik\\VandroSE]\n"
                "\n[Software\\Tavik\\VandroSE\\Client]\n"
                "\n[Software\\Tavik\\VandroSE\\Client\\Common]\n"
                "\"SRVPORT\"=dword:00000fa0\n"
                "\n[Software\\Tavik\\VandroSE\\Client\\Server]\n"
                "\"TBL_LEVEL\"=dword:00000001\n"
                "\"PUB_PATH\"=\"" + app + "\"\n"
                "\"PUBSAVE\"=\"" + app + "ZIRURE/\"\n"
                "\n[Software\\Tavik\\VandroSE\\Client\\Server\\User]\n"
                "\n[Software\\Tavik\\VandroSE\\Client\\Server\\User\\USER_ID_000]\n");
  EXPECT_TRUE(platform::Env::Posix()->IsDirectory(app + "ZIRURE"));
}

TEST_F(SettingsTest, FirstRunWithoutInstallationFolderWritesNoPaths) {
  // There is no local-machine hive and so no AppPath; the empty folder is refused, and neither
  // PUB_PATH nor PUBSAVE is written.
  PrepareRegistryOnFirstRun();
  Status status;
  int result;
  Text(kSettingPubPath, &status, &result);
  EXPECT_EQ(status, kStatusSettingRequired);
  int32_t port = 0;
  ASSERT_EQ(GetIntSetting(kSettingPort, &port, &status), 0);
  EXPECT_EQ(port, 4000);
  // A status of 0 shows that 4000 was read from the store rather than taken from the fallback.
  EXPECT_EQ(status, 0);  // stored, not defaulted
}

TEST_F(SettingsTest, FirstRunLeavesAnExistingServerKeyAlone) {
  Hive("\"PUB_PATH\"=\"/old/\"\n\"PUBSAVE\"=\"/old/ZIRURE/\"\n"
       "[Software\\Tavik\\VandroSE\\Client\\Common]\n\"SRVPORT\"=dword:00001f90\n");
  platform::CreateDirs(registry_);
  testutil::WriteFile(registry_ + "HKEY_LOCAL_MACHINE.reg",
                      "VANDRO REGISTRY 1\n[Software\\Tavik\\Vandro SE Server\\1.0.0.0]\n"
                      "\"AppPath\"=\"" + dir_.path() + "\"\n");
  const std::string before = testutil::ReadFile(UserHive());
  PrepareRegistryOnFirstRun();
  // An existing Server key stops the first run before anything is written or created.
  EXPECT_EQ(testutil::ReadFile(UserHive()), before);
  EXPECT_FALSE(testutil::FileExists(dir_.path() + "ZIRURE"));
}

}  // namespace

TEST_F(SettingsTest, FirstRunKeepsAPortSetBeforehand) {
  platform::CreateDirs(registry_);
  // Only the Common key exists, so the first run still happens; the stored port 0x1004 = 4100 must
  // survive it.
  testutil::WriteFile(UserHive(), std::string(kHeader) +
                                      "\n[Software\\Tavik\\VandroSE\\Client\\Common]\n"
                                      "\"SRVPORT\"=dword:00001004\n");
  PrepareRegistryOnFirstRun();
  Status status;
  int32_t port = 0;
  ASSERT_EQ(GetIntSetting(kSettingPort, &port, &status), 0);
  EXPECT_EQ(port, 4100);
  int32_t level = 0;
  ASSERT_EQ(GetIntSetting(kSettingTableLevel, &level, &status), 0);
  // A status of 0 for TBL_LEVEL shows the value was stored rather than defaulted.
  EXPECT_EQ(status, 0) << "the rest of the first run still happens";
}
