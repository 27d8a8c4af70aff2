/*
 * Tests the event-line path through the pending-line buffer, the WinSock error texts and the debug
 * log. The fixture creates ServerMutex before initialising the buffer and frees the buffer before
 * closing the mutex, because queuing a line takes that mutex. Take hands over and empties the
 * buffer, then reads each slot as a string. The debug-log tests point the registry at a temporary
 * directory through VANDRO_REGISTRY and set the pub path before they open, write and close the
 * log, then read the log files back.
 */
#include "server/core/event_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/sjis.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "tests/util/test_util.h"

namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MutexCreate(&ServerMutex), 0);
    Status st;
    ASSERT_EQ(PendingLinesInit(&st), 0);
  }
  void TearDown() override {
    PendingLinesFree();
    MutexClose(ServerMutex);
    ServerMutex = nullptr;
  }
  std::vector<std::string> Take() {
    std::unique_ptr<uint8_t, MemDeleter> copy;
    Status st;
    EXPECT_EQ(PendingLinesTake(&copy, &st), 0);
    std::vector<std::string> out;
    // The count comes from the copy's first two bytes, and each slot holds one line as a C string.
    for (int i = 0; i < PendingLineCount(copy.get()); ++i) out.push_back(PendingLine(copy.get(), i));
    return out;
  }
};

TEST_F(EventLogTest, LineHasTimeThreadPrefixAndCrLf) {
  EventLine("hello");
  auto lines = Take();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  // "[hh:mm:ss]<ttttt> hello\r\n"
  ASSERT_GE(l.size(), 20u);
  // "[hh:mm:ss]" puts '[' at 0, a colon at 3 and 6, and ']' at 9, with '<' right after it.
  EXPECT_EQ(l[0], '[');
  EXPECT_EQ(l[3], ':');
  EXPECT_EQ(l[9], ']');
  EXPECT_EQ(l[10], '<');
  // The nine bytes are '>' and a space, the five letters of "hello", then CR and LF.
  EXPECT_EQ(l.substr(l.size() - 9), "> hello\r\n");
  EXPECT_TRUE(Take().empty()) << "taking empties the buffer";
}

TEST_F(EventLogTest, LongLinesAreCutAt125WithoutSplittingACharacter) {
  std::string ascii(300, 'a');
  // Two-byte characters placed so that the cut would fall inside one.
  std::string sjis = "x";
  // The result is 151 bytes, past the 125 limit. The prefix length varies with the thread id, so a
  // cut on a lead byte drops it and leaves 124 bytes; this is why both 124 and 125 are accepted.
  for (int i = 0; i < 75; ++i) sjis += "\x82\xA0";
  EventLine(ascii.c_str());
  EventLine(sjis.c_str());
  auto lines = Take();
  ASSERT_EQ(lines.size(), 2u);
  // Three hundred 'a' bytes are cut to 125, plus "\r\n", which gives 127.
  EXPECT_EQ(lines[0].size(), 127u);
  EXPECT_EQ(lines[0].substr(125), "\r\n");
  std::string cut = lines[1].substr(0, lines[1].size() - 2);
  EXPECT_LE(cut.size(), 125u);
  EXPECT_GE(cut.size(), 124u);
  // Every lead byte in the text is followed by its trail byte.
  std::string utf8;
  // A strict conversion fails on a lone lead byte, so success shows the cut kept whole characters.
  EXPECT_TRUE(platform::Cp932ToUtf8Strict(cut, &utf8));
}

TEST_F(EventLogTest, At128QueuedLinesFurtherLinesAreNotQueued) {
  for (int i = 0; i < 130; ++i) EventLine(std::to_string(i).c_str());
  auto lines = Take();
  ASSERT_EQ(lines.size(), 128u);
  EXPECT_NE(lines[127].find("> 127\r\n"), std::string::npos);
}

TEST(WinSockTextTest, NamesKnownCodesAndWsaElseForOthers) {
  char text[256];
  // 10048 has a name in the table, while 10101 has none and falls to WSA_ELSE.
  WinSockErrorTextOf("bind", 10048, text);
  EXPECT_STREQ(text, "    WINSOCK ERR  API = bind DETAIL = WSAEADDRINUSE");
  WinSockErrorTextOf("recv", 10101, text);
  EXPECT_STREQ(text, "    WINSOCK ERR  API = recv DETAIL = WSA_ELSE");
  const std::pair<int, const char*> cases[] = {
      {10035, "WSAEWOULDBLOCK"}, {10054, "WSAECONNRESET"}, {10093, "WSANOTINITIALISED"},
      {11004, "WSANO_DATA"},     {10067, "WSAEPROCLIM"},   {0, "WSA_ELSE"},
  };
  for (const auto& c : cases) EXPECT_STREQ(WinSockErrorName(c.first), c.second);
}

TEST(DebugLogTest, SecondStartKeepsThePreviousLog) {
  testutil::TempDir dir;
  std::string reg = dir.path() + "reg";
  ::setenv("VANDRO_REGISTRY", reg.c_str(), 1);
  PrepareRegistryOnFirstRun();
  Status st;
  ASSERT_EQ(SetTextSetting(kSettingPubPath, dir.path().c_str(), &st), 0);

  ASSERT_EQ(DebugLogOpen(dir.path().c_str(), &st), 0);
  DebugLine("first run");
  DebugLogClose();
  // Reopening keeps the first run's file as QLDB_S2.log, so that file holds "first run" but not
  // "second run".
  ASSERT_EQ(DebugLogOpen(dir.path().c_str(), &st), 0);
  DebugLine("second run");
  // This message is 3000 bytes; the checks below show it is cut at 2000.
  DebugLine(std::string(3000, 'z').c_str());
  DebugLogClose();

  std::string first = testutil::ReadFile(dir.path() + "log/QLDB_S2.log");
  std::string second = testutil::ReadFile(dir.path() + "log/QLDB_S.log");
  EXPECT_NE(first.find("first run"), std::string::npos);
  EXPECT_EQ(first.find("second run"), std::string::npos);
  EXPECT_NE(second.find("second run"), std::string::npos);
  // Each entry starts on a new line with "<pid:tid>[mm/dd/yy-hh:mm:ss]  ".
  ASSERT_EQ(second.substr(0, 3), "\r\n<");
  size_t close = second.find(']');
  ASSERT_NE(close, std::string::npos);
  std::string stamp = second.substr(second.find('[') + 1, close - second.find('[') - 1);
  // "mm/dd/yy-hh:mm:ss" is 17 characters, with '/' at 2 and '-' at 8.
  EXPECT_EQ(stamp.size(), 17u) << stamp;
  EXPECT_EQ(stamp[2], '/');
  EXPECT_EQ(stamp[8], '-');
  EXPECT_EQ(second.substr(close, 31), "]  -----OlvaneDB LOG START-----");
  EXPECT_NE(second.find(std::string(2000, 'z')), std::string::npos);
  EXPECT_EQ(second.find(std::string(2001, 'z')), std::string::npos);
  EXPECT_NE(second.find("-----OlvaneDB LOG END-----\r\n"), std::string::npos);
  ::unsetenv("VANDRO_REGISTRY");
}

// Eight threads writing at once, as eight sessions do: every line reaches
// the log whole, and each thread's lines keep their order.
TEST(DebugLogTest, LinesOfConcurrentWritersStayWholeAndInOrder) {
  testutil::TempDir dir;
  std::string reg = dir.path() + "reg";
  ::setenv("VANDRO_REGISTRY", reg.c_str(), 1);
  PrepareRegistryOnFirstRun();
  Status st;
  ASSERT_EQ(SetTextSetting(kSettingPubPath, dir.path().c_str(), &st), 0);
  ASSERT_EQ(DebugLogOpen(dir.path().c_str(), &st), 0);
  constexpr int kThreads = 8, kLines = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Each line carries its thread and index, and i % 300 filler bytes vary its length from 0
        // to 299.
        std::string line = "w" + std::to_string(t) + " n" + std::to_string(i) + " " +
                           std::string(static_cast<size_t>(i % 300), static_cast<char>('a' + t));
        DebugLine(line.c_str());
      }
    });
  }
  for (auto& w : writers) w.join();
  DebugLogClose();
  ::unsetenv("VANDRO_REGISTRY");

  const std::string log = testutil::ReadFile(dir.path() + "log/QLDB_S.log");
  std::vector<int> next(kThreads, 0);
  size_t pos = 0;
  int entries = 0;
  // The entries are split at each "\r\n<", and pos moves past the marker so the search advances.
  while ((pos = log.find("\r\n<", pos)) != std::string::npos) {
    size_t end = log.find("\r\n<", pos + 3);
    std::string entry = log.substr(pos, end == std::string::npos ? end : end - pos);
    pos += 3;
    size_t text = entry.find("]  ");
    ASSERT_NE(text, std::string::npos) << entry;
    std::string body = entry.substr(text + 3);
    // The start and end banners begin with '-', not 'w'.
    if (body[0] != 'w') continue;  // the start and end lines
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(body.c_str(), "w%d n%d", &t, &i), 2) << body;
    // Each thread's indices must come in sequence, so a lost or reordered line fails here.
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ++next[t];
    std::string tail = std::string(static_cast<size_t>(i % 300), static_cast<char>('a' + t));
    EXPECT_EQ(body, "w" + std::to_string(t) + " n" + std::to_string(i) + " " + tail)
        << "a line was torn";
    ++entries;
  }
  EXPECT_EQ(entries, kThreads * kLines);
}

}  // namespace
