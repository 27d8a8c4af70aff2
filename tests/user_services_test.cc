// The user services through the running server and a real hive folder:
// list, read, write, delete, record reuse, the limits of 256 records, the
// stored hive values, many sessions at once and a full disk.
#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_env.h"
#include "platform/registry.h"
#include "tests/util/client.h"
#include "tests/util/protocol_calls.h"
#include "tests/util/server_harness.h"

namespace {

using testutil::Body;
using testutil::Client;
using testutil::ReplyFrame;

using testutil::Call;
using testutil::ExpectError;
using testutil::kErrorTelid;

// A 36-byte user record: name, password, level.
std::string Record(const std::string& name, const std::string& password,
                   int32_t level) {
  return Body()
      .Text(name, 17)
      .Text(password, 9)
      .I16(0)
      .I32(level)
      .I16(0)
      .I16(0)
      .bytes();
}
std::string WriteUser(const std::string& name, const std::string& password,
                      int32_t level, int32_t telid = 200310) {
  return Body()
      .I32(telid)
      .Text(name, 20)
      .Bytes(Record(name, password, level))
      .bytes();
}
std::string ReadUser(const std::string& name) {
  return Body().I32(200210).Text(name, 20).bytes();
}
std::string DeleteUser(const std::string& name) {
  return Body().I32(200510).Text(name, 20).bytes();
}

struct User {
  std::string name, password;
  int32_t level = 0;
  int number = -1;
};
User Parse(const ReplyFrame& r) {
  EXPECT_EQ(r.I32(0), 200220);
  EXPECT_EQ(r.body.size(), 48u);
  return User{r.body.substr(12, 17).c_str(), r.body.substr(29, 9).c_str(),
              r.I32(40), r.U16(44)};
}

class UserServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h_.StartAndWait()); }
  std::vector<std::string> List(Client& c) {
    EXPECT_TRUE(c.Send(Body().I32(200110).bytes()));
    ReplyFrame head, names;
    EXPECT_TRUE(c.Recv(&head));
    EXPECT_EQ(head.I32(0), 200121);
    EXPECT_EQ(head.body.size(), 20u);
    EXPECT_TRUE(c.Recv(&names));
    EXPECT_EQ(names.I32(0), 200122);
    int32_t n = head.I32(12);
    EXPECT_EQ(names.body.size(), std::max<size_t>(17 * n + 7, 24));
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i)
      out.push_back(names.body.substr(4 + 17 * i, 17).c_str());
    return out;
  }
  std::string Hive() {
    return testutil::ReadFile(
        platform::HivePath(platform::RegRoot::kCurrentUser));
  }
  // The lines of one record key in the hive.
  std::string RecordLines(int number) {
    char key[80];
    std::snprintf(key, sizeof key, "\\User\\USER_ID_%03d]\n", number);
    std::string hive = Hive();
    size_t at = hive.find(key);
    if (at == std::string::npos) return "";
    at += std::strlen(key);
    return hive.substr(at, hive.find("\n[", at) - at);
  }

  testutil::ServerHarness h_;
};

TEST_F(UserServicesTest, AFreshServerListsRecordZero) {
  Client c(h_.port());
  EXPECT_EQ(List(c), std::vector<std::string>{""});
  User zero = Parse(Call(c, ReadUser("")));
  EXPECT_EQ(zero.number, 0);
  EXPECT_EQ(zero.password, "DADOR");
  Client d(h_.port());
  ExpectError(Call(d, ReadUser("NOBODY")), 0xF100);
  // With record 000 deleted nobody is listed: count 0, a 24-byte name buffer.
  Client e(h_.port());
  EXPECT_EQ(Call(e, DeleteUser("")).I32(0), 200520);
  EXPECT_TRUE(List(e).empty());
}

TEST_F(UserServicesTest, WriteReadDeleteAndReuse) {
  Client c(h_.port());
  EXPECT_EQ(Call(c, WriteUser("SATO", "abc", 3)).I32(0), 200320);
  EXPECT_EQ(RecordLines(1),
            "\"DELETE\"=dword:00000000\n"
            "\"NAME\"=hex(1):53,41,54,4f\n"
            "\"USER_PASS\"=hex(1):1e,1d,1c\n"
            "\"USER_LEVEL\"=dword:00000003\n");
  EXPECT_EQ(Call(c, WriteUser("SUZUKI", "pw", 2, 200410)).I32(0), 200420);
  User sato = Parse(Call(c, ReadUser("SATO")));
  EXPECT_EQ(sato.name, "SATO");
  EXPECT_EQ(sato.password, "abc");
  EXPECT_EQ(sato.level, 3);
  EXPECT_EQ(sato.number, 1);
  EXPECT_EQ(Parse(Call(c, ReadUser("SUZUKI"))).number, 2);
  EXPECT_EQ(List(c), (std::vector<std::string>{"", "SATO", "SUZUKI"}));

  EXPECT_EQ(Call(c, DeleteUser("SATO")).I32(0), 200520);
  EXPECT_EQ(RecordLines(1).substr(0, 24), "\"DELETE\"=dword:00000001\n");
  EXPECT_EQ(List(c), (std::vector<std::string>{"", "SUZUKI"}));
  EXPECT_EQ(Call(c, WriteUser("TANAKA", "t", 1)).I32(0), 200320);
  EXPECT_EQ(Parse(Call(c, ReadUser("TANAKA"))).number, 1)
      << "the deleted record is reused";
  EXPECT_EQ(Call(c, WriteUser("TANAKA", "", 0)).I32(0), 200320);
  EXPECT_EQ(List(c), (std::vector<std::string>{"", "SUZUKI"}))
      << "an empty password deletes";

  Client d(h_.port());
  ExpectError(Call(d, ReadUser("suzuki")), 0xF100);
}

TEST(UserServicesOneOpTest, BothWritesStoreTheSameResult) {
  std::string stored[2];
  int32_t telids[2] = {200310, 200410};
  for (int i = 0; i < 2; ++i) {
    testutil::ServerHarness h;
    ASSERT_TRUE(h.StartAndWait());
    Client c(h.port());
    EXPECT_EQ(Call(c, WriteUser("KATO", "secret", 7, telids[i])).I32(0),
              telids[i] + 10);
    // The user records' part of the hive; ports and folders differ.
    std::string hive =
        testutil::ReadFile(platform::HivePath(platform::RegRoot::kCurrentUser));
    size_t users = hive.find("\\Server\\User]");
    ASSERT_NE(users, std::string::npos);
    stored[i] = hive.substr(users);
    EXPECT_NE(stored[i].find("USER_ID_001]\n\"DELETE\"=dword:00000000"),
              std::string::npos);
  }
  EXPECT_EQ(stored[0], stored[1]);
}

TEST_F(UserServicesTest, TheRecordsRunOutAt256) {
  Client c(h_.port());
  for (int i = 1; i < 256; ++i)
    ASSERT_EQ(Call(c, WriteUser("U" + std::to_string(i), "p", 1)).I32(0),
              200320)
        << i;
  ExpectError(Call(c, WriteUser("ONEMORE", "p", 1)), 0x100B);
  Client d(h_.port());
  ExpectError(Call(d, Body().I32(200110).bytes()), 0x2104);
  Client e(h_.port());
  EXPECT_EQ(Call(e, DeleteUser("U7")).I32(0), 200520);
  EXPECT_EQ(List(e).size(), 255u);
  EXPECT_EQ(Call(e, WriteUser("ONEMORE", "p", 1)).I32(0), 200320);
  EXPECT_EQ(Parse(Call(e, ReadUser("ONEMORE"))).number, 7);
}

TEST_F(UserServicesTest, EightSessionsAddingUsersGetDistinctRecords) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Client c(h_.port());
      for (int i = 0; i < 3; ++i) {
        ReplyFrame r;
        std::string name = "S" + std::to_string(t) + "_" + std::to_string(i);
        if (!c.Send(WriteUser(name, "p", 1)) || !c.Recv(&r) ||
            r.I32(0) != 200320)
          ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  Client c(h_.port());
  std::vector<std::string> names = List(c);
  ASSERT_EQ(names.size(), 25u);
  std::set<int> numbers;
  for (const std::string& name : names)
    numbers.insert(Parse(Call(c, ReadUser(name))).number);
  EXPECT_EQ(numbers.size(), 25u);
  EXPECT_EQ(*numbers.rbegin(), 24);
}

TEST_F(UserServicesTest, ShortRequestsAreRefused) {
  std::string before = Hive();
  const std::string cases[] = {
      Body().I32(200210).Text("SATO", 10).bytes(),
      Body()
          .I32(200310)
          .Text("SATO", 20)
          .Bytes(Record("SATO", "p", 1).substr(0, 35))
          .bytes(),
      Body().I32(200410).Text("SATO", 20).bytes(),
      Body().I32(200510).bytes(),
  };
  for (const std::string& body : cases) {
    Client c(h_.port());
    ExpectError(Call(c, body), 0x2101);
  }
  EXPECT_EQ(Hive(), before);
  // A name longer than 16 bytes is cut to 16.
  Client c(h_.port());
  EXPECT_EQ(Call(c, WriteUser("ABCDEFGHIJKLMNOPQRS", "p", 1)).I32(0), 200320);
  EXPECT_EQ(List(c), (std::vector<std::string>{"", "ABCDEFGHIJKLMNOP"}));
}

TEST(UserServicesDiskTest, AFullDiskIsReportedAndChangesNothing) {
  platform::FaultEnv env;
  platform::ScopedEnv use(&env);
  testutil::ServerHarness h;
  ASSERT_TRUE(h.StartAndWait());
  {
    Client c(h.port());
    ASSERT_EQ(Call(c, WriteUser("SATO", "abc", 3)).I32(0), 200320);
  }
  std::string hive = platform::HivePath(platform::RegRoot::kCurrentUser);
  std::string before = testutil::ReadFile(hive);
  for (const std::string& body :
       {WriteUser("SUZUKI", "x", 1), WriteUser("SATO", "new", 1),
        DeleteUser("SATO")}) {
    env.FailAll(platform::FaultOp::kWrite, ENOSPC, "HKEY_CURRENT_USER");
    Client c(h.port());
    ExpectError(Call(c, body), 0xF102);
    env.Clear();
    EXPECT_EQ(testutil::ReadFile(hive), before);
  }
}

}  // namespace
