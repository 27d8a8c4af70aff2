// User records in a real hive folder prepared as a first run prepares it.
#include "server/store/user_records.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_env.h"
#include "platform/registry.h"
#include "server/core/settings.h"
#include "tests/util/test_util.h"

namespace {

// The name field stays empty because WriteUser takes the name as a separate argument.
UserRecord User(const char* password, int32_t level) {
  UserRecord r;
  std::strncpy(r.password, password, kUserPasswordSize - 1);
  r.level = level;
  return r;
}

class UserRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is set before PrepareRegistryOnFirstRun so that the preparation and every later
    // registry call of the test use this test's own temporary folder.
    setenv("VANDRO_REGISTRY", (dir_.path() + "registry").c_str(), 1);
    PrepareRegistryOnFirstRun();
  }
  void TearDown() override { unsetenv("VANDRO_REGISTRY"); }

  // ListUsers sets count to 0 before anything can fail, so the vector is empty rather than garbage
  // when the listing fails.
  std::vector<std::string> Names() {
    char names[kMaxUserRecords][kUserNameSize];
    int count = -1;
    Status st;
    EXPECT_EQ(ListUsers(names, &count, &st), 0);
    return std::vector<std::string>(names, names + count);
  }
  // The record is returned even on failure, so callers check *result and the status themselves.
  UserRecord Read(const char* name, Status* st, int* result) {
    UserRecord r;
    *result = ReadUser(name, &r, st);
    return r;
  }
  void Write(const char* name, const char* password, int32_t level) {
    UserRecord r = User(password, level);
    Status st;
    ASSERT_EQ(WriteUser(name, &r, &st), 0) << name;
    ASSERT_EQ(st, 0);
  }
  // The raw hive text lets tests check how values are stored and that a failed operation changed
  // no byte.
  std::string Hive() {
    return testutil::ReadFile(
        platform::HivePath(platform::RegRoot::kCurrentUser));
  }

  testutil::TempDir dir_;
};

// Scrambling twice gives back the original text. The wire record puts the password at byte 17, the
// level at byte 28 and the number at byte 32.
TEST(UserRecordFormTest, ScramblingAndWireForm) {
  char text[] = "abc";
  ScramblePassword(text, sizeof text);
  EXPECT_STREQ(text, "\x1E\x1D\x1C");
  ScramblePassword(text, sizeof text);
  EXPECT_STREQ(text, "abc");

  UserRecord r;
  std::strcpy(r.name, "SATO");
  std::strcpy(r.password, "pw");
  r.level = 7;
  r.number = 3;
  uint8_t wire[kUserRecordSize];
  UserRecordToWire(r, wire);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wire), 5),
            std::string("SATO\0", 5));
  EXPECT_EQ(wire[17], 'p');
  EXPECT_EQ(wire[28], 7);
  EXPECT_EQ(wire[32], 3);
  // Fields without terminators are cut, never read past.
  std::memset(wire, 'x', 28);
  UserRecord back = UserRecordFromWire(wire);
  EXPECT_EQ(std::strlen(back.name), 16u);
  EXPECT_EQ(std::strlen(back.password), 8u);
  EXPECT_EQ(back.level, 7);
}

// A prepared registry holds only record 000, with an empty name and no password, which reads with
// the default password. NOBODY fails because the scan meets missing key 001.
TEST_F(UserRecordsTest, AFreshRegistryHoldsRecordZero) {
  EXPECT_EQ(Names(), std::vector<std::string>{""});
  Status st;
  int r;
  UserRecord zero = Read("", &st, &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(zero.number, 0);
  EXPECT_STREQ(zero.password, "DADOR");
  EXPECT_EQ(zero.level, 0);
  Read("NOBODY", &st, &r);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(st, kStatusKeyOpen);
}

TEST_F(UserRecordsTest, WriteReadDeleteAndReuse) {
  Write("SATO", "abc", 3);
  // hex(1) with only the name's bytes shows that NAME is stored without a terminator, and
  // USER_PASS holds the scrambled bytes.
  EXPECT_NE(
      Hive().find(
          "[Software\\Tavik\\VandroSE\\Client\\Server\\User\\USER_ID_001]\n"
          "\"DELETE\"=dword:00000000\n"
          "\"NAME\"=hex(1):53,41,54,4f\n"
          "\"USER_PASS\"=hex(1):1e,1d,1c\n"
          "\"USER_LEVEL\"=dword:00000003\n"),
      std::string::npos)
      << Hive();
  Write("SUZUKI", "x", 1);
  Status st;
  int r;
  UserRecord sato = Read("SATO", &st, &r);
  ASSERT_EQ(r, 0);
  EXPECT_STREQ(sato.name, "SATO");
  EXPECT_STREQ(sato.password, "abc");
  EXPECT_EQ(sato.level, 3);
  EXPECT_EQ(sato.number, 1);
  // The lower-case name matches nothing and runs into the missing key 003.
  Read("sato", &st, &r);
  EXPECT_EQ(st, kStatusKeyOpen) << "names compare with case";

  Write("SATO", "new", 5);  // a change keeps the record
  EXPECT_EQ(Read("SATO", &st, &r).number, 1);
  EXPECT_STREQ(Read("SATO", &st, &r).password, "new");

  ASSERT_EQ(DeleteUser("SATO", &st), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"", "SUZUKI"}));
  ASSERT_EQ(DeleteUser("NOBODY", &st), 0) << "nothing to delete is no failure";
  // Record 001, freed by deleting SATO, comes before the new key 003. The listing is in record
  // order, so TANAKA appears before SUZUKI.
  Write("TANAKA", "t", 2);
  EXPECT_EQ(Read("TANAKA", &st, &r).number, 1)
      << "the deleted record is reused";
  EXPECT_EQ(Names(), (std::vector<std::string>{"", "TANAKA", "SUZUKI"}));

  // An empty password with level 0 or -1 deletes, and so does no record.
  Write("TANAKA", "", 0);
  Write("SUZUKI", "", -1);
  EXPECT_EQ(Names(), std::vector<std::string>{""});
  // A non-zero level keeps an empty-password record from being deleted.
  Write("KATO", "", 4);
  EXPECT_EQ(Read("KATO", &st, &r).password, std::string());
  ASSERT_EQ(WriteUser("KATO", nullptr, &st), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{""});

  // Record 000 gets a password of its own.
  Write("", "root", 9);
  EXPECT_STREQ(Read("", &st, &r).password, "root");
  EXPECT_EQ(Read("", &st, &r).level, 9);
}

TEST_F(UserRecordsTest, The257thUserIsRefused) {
  // Users 1 to 255 plus record 000 fill all 256 keys.
  for (int i = 1; i < kMaxUserRecords; ++i)
    Write(("U" + std::to_string(i)).c_str(), "p", 1);
  EXPECT_EQ(Names().size(), 256u);
  std::string before = Hive();
  UserRecord r = User("p", 1);
  Status st;
  EXPECT_EQ(WriteUser("ONEMORE", &r, &st), -1);
  EXPECT_EQ(st, kStatusUserRecord);
  // The refused write leaves the hive byte-identical.
  EXPECT_EQ(Hive(), before);
  // With every key there, an unknown name reads as record 256.
  int result;
  // With all keys present the scan ends without meeting a missing key, so the unknown name
  // succeeds as record 256.
  UserRecord none = Read("NOBODY", &st, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(none.number, kNoUserRecord);
  EXPECT_STREQ(none.name, "NOBODY");
  EXPECT_STREQ(none.password, "");
}

// 8 threads times 4 users plus record 000 makes 33. Distinct numbers show that each scan and its
// write ran without another write in between.
TEST_F(UserRecordsTest, UsersAddedAtOnceGetDistinctRecords) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 4; ++i) {
        UserRecord r = User("p", 1);
        Status st;
        EXPECT_EQ(
            WriteUser(
                ("T" + std::to_string(t) + "_" + std::to_string(i)).c_str(), &r,
                &st),
            0);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int> numbers;
  for (const std::string& name : Names()) {
    Status st;
    int r;
    numbers.insert(Read(name.c_str(), &st, &r).number);
  }
  EXPECT_EQ(Names().size(), 33u);
  EXPECT_EQ(numbers.size(), 33u) << "every user in a record of its own";
}

TEST_F(UserRecordsTest, AFailedWriteLeavesTheRecordsAsTheyWere) {
  Write("SATO", "abc", 3);
  Write("SUZUKI", "x", 1);
  Status ignored;
  // SUZUKI's deleted record 002 is the free one that the TANAKA write would revive.
  ASSERT_EQ(DeleteUser("SUZUKI", &ignored), 0);
  std::string before = Hive();
  const platform::FaultOp ops[] = {platform::FaultOp::kWrite,
                                   platform::FaultOp::kRename};
  for (platform::FaultOp op : ops) {
    platform::FaultEnv env;
    platform::ScopedEnv use(&env);
    // Every write, or in the second pass every rename, fails; both WriteUser and DeleteUser must
    // report kStatusValueWrite.
    env.FailAll(op, op == platform::FaultOp::kWrite ? ENOSPC : EIO);
    UserRecord r = User("new", 2);
    Status st;
    EXPECT_EQ(WriteUser("TANAKA", &r, &st), -1) << "revives SUZUKI's record";
    EXPECT_EQ(st, kStatusValueWrite);
    EXPECT_EQ(DeleteUser("SATO", &st), -1);
    EXPECT_EQ(st, kStatusValueWrite);
    // Faults are cleared before the hive is read for the comparison.
    env.Clear();
    EXPECT_EQ(Hive(), before);
  }
}

}  // namespace
