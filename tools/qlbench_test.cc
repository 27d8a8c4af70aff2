// Suites are named after the program so that `ctest -R qlbench` finds them.
// Drives the built qlbench program against the real server on loopback, and
// its Redis mode against a small RESP responder: the CSV line must parse and
// its counts must add up; refused arguments exit 2. No timing is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tests/util/client.h"
#include "tests/util/server_harness.h"
#include "tests/util/test_util.h"

namespace {

using testutil::Body;

// What one qlbench run left behind: its exit code and everything it wrote to stdout and stderr.
struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

struct CsvLine {
  std::string label;
  // Fields start at -1, so a line that failed to parse cannot match the expected counts.
  long long conns = -1, requests = -1, answered = -1, errors = -1, closed = -1, timeouts = -1;
  double seconds = -1, rps = -1, p50 = -1, p90 = -1, p99 = -1, max = -1;
  std::string status;
};

// Lowercase hex of each byte, high nibble first, which is the form --body-hex and --setup-hex
// accept.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

class qlbenchTest : public ::testing::Test {
 protected:
  // Runs the built program through the shell with each argument in single quotes, sends stdout and
  // stderr to files in the test's temporary directory, and reads them back.
  Outcome Qlbench(const std::vector<std::string>& args) {
    std::string cmd = QL_BIN_DIR "/qlbench";
    for (const auto& a : args) cmd += " '" + a + "'";
    const std::string out = dir_.path() + "out", err = dir_.path() + "err";
    int status = std::system((cmd + " >" + out + " 2>" + err).c_str());
    // system() returns a wait status whose second byte is the exit code, so exit 2 arrives as 512.
    return Outcome{status == 0 ? 0 : (status >> 8) & 0xFF, testutil::ReadFile(out),
                   testutil::ReadFile(err)};
  }

  // The one CSV line; fails the test when the output is anything else.
  static CsvLine Parse(const std::string& out) {
    CsvLine c;
    // Exactly one newline, because the CSV mode prints nothing else on stdout.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    std::vector<std::string> f;
    std::stringstream in(out.substr(0, out.find('\n')));
    for (std::string field; std::getline(in, field, ',');) f.push_back(field);
    EXPECT_EQ(f.size(), 14u) << out;
    // Stops before converting when fields are missing, leaving the -1 defaults in place.
    if (f.size() != 14) return c;
    c.label = f[0];
    c.conns = std::stoll(f[1]);
    c.requests = std::stoll(f[2]);
    c.answered = std::stoll(f[3]);
    c.errors = std::stoll(f[4]);
    c.closed = std::stoll(f[5]);
    c.timeouts = std::stoll(f[6]);
    c.seconds = std::stod(f[7]);
    c.rps = std::stod(f[8]);
    c.p50 = std::stod(f[9]);
    c.p90 = std::stod(f[10]);
    c.p99 = std::stod(f[11]);
    c.max = std::stod(f[12]);
    c.status = f[13];
    // Percentiles are ranks in one sorted sample and max is its largest value, so this order must
    // hold.
    EXPECT_LE(c.p50, c.p90);
    EXPECT_LE(c.p90, c.p99);
    EXPECT_LE(c.p99, c.max);
    return c;
  }

  testutil::TempDir dir_;
};

class qlbenchServerTest : public qlbenchTest {
 protected:
  // A fresh server for every test; the test stops if it cannot start.
  void SetUp() override { ASSERT_TRUE(h_.StartAndWait()); }
  std::string Port() const { return std::to_string(h_.port()); }

  testutil::ServerHarness h_;
};

TEST_F(qlbenchServerTest, CountsOfAnsweredRunsAddUp) {
  struct Case {
    std::vector<std::string> args;
    long long conns, requests;
  };
  // The third case spells out the default body, so every case carries the label 600110; 301 over 3
  // connections checks that the shared count sends exactly the number asked for.
  const Case cases[] = {
      {{"--requests", "300"}, 1, 300},
      {{"--requests", "400", "--conns", "4", "--warmup", "10"}, 4, 400},
      {{"--requests", "301", "--conns", "3", "--body-hex", Hex(Body().I32(600110).bytes())}, 3,
       301},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {"--port", Port(), "--csv"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    Outcome r = Qlbench(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    CsvLine c = Parse(r.out);
    EXPECT_EQ(c.label, "600110");
    EXPECT_EQ(c.conns, k.conns);
    EXPECT_EQ(c.requests, k.requests);
    EXPECT_EQ(c.answered, k.requests);
    EXPECT_EQ(c.errors, 0);
    EXPECT_EQ(c.closed, 0);
    EXPECT_EQ(c.timeouts, 0);
    EXPECT_EQ(c.status, "0");
    EXPECT_GT(c.rps, 0);
  }
  // A timed run answers everything it sends.
  Outcome r = Qlbench({"--port", Port(), "--csv", "--conns", "2", "--seconds", "0.2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  CsvLine c = Parse(r.out);
  EXPECT_GT(c.answered, 0);
  // A request sent before the deadline is still waited for, so sent and answered agree.
  EXPECT_EQ(c.answered, c.requests);
}

// The reply to the setup request carries a handle that --handle-at copies to body offset 44 of
// each timed request; with it, every request is answered without error.
TEST_F(qlbenchServerTest, HandleFromSetupReplyGoesIntoTheRequest) {
  const std::string open = Body().I32(300110).Text("BENCH", 36).I32(0).bytes();
  const std::string change = Body().I32(300210).Text("BENCH", 36).I32(0).I32(0).bytes();
  Outcome r = Qlbench({"--port", Port(), "--csv", "--conns", "2", "--requests", "200",
                       "--setup-hex", Hex(open), "--handle-at", "44", "--body-hex", Hex(change)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  CsvLine c = Parse(r.out);
  EXPECT_EQ(c.label, "300210");
  EXPECT_EQ(c.answered, 200);
  EXPECT_EQ(c.errors, 0);

  // A setup request the server refuses ends the run before anything is timed.
  r = Qlbench({"--port", Port(), "--csv", "--setup-hex", Hex(Body().I32(700010).bytes())});
  // A refused setup is a start failure: exit 1, with the reason naming the request and its status.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("setup request 1 was refused with status 0x8113"), std::string::npos)
      << r.err;
}

TEST_F(qlbenchServerTest, ErrorRepliesAndClosedConnectionsAreCounted) {
  // The server answers a telid of no family with an error reply and ends
  // the session; the next request finds the connection closed and qlbench
  // opens another.
  Outcome r = Qlbench({"--port", Port(), "--csv", "--requests", "6", "--body-hex",
                       Hex(Body().I32(700010).bytes())});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  CsvLine c = Parse(r.out);
  EXPECT_EQ(c.requests, 6);
  // Every sent request ends as answered, closed or timed out.
  EXPECT_EQ(c.answered + c.closed + c.timeouts, 6);
  EXPECT_GT(c.errors, 0);
  // Every answer is an error reply.
  EXPECT_EQ(c.errors, c.answered);
  EXPECT_EQ(c.status, "0x8113");

  // 400110 ends the session without a reply: nothing is answered.
  r = Qlbench({"--port", Port(), "--csv", "--requests", "5", "--body-hex",
               Hex(Body().I32(400110).bytes())});
  EXPECT_EQ(r.exit_code, 1);
  // The CSV line is still printed before the exit 1.
  c = Parse(r.out);
  EXPECT_EQ(c.answered, 0);
  // Losing a connection before its first answer ends the thread, so only one request is sent and
  // lost.
  EXPECT_EQ(c.closed, 1);
  EXPECT_NE(r.err.find("no request was answered"), std::string::npos) << r.err;
}

// A peer that answers every "PING\r\n" it receives on one connection with
// fixed bytes: a stand-in for Redis, and for replies the server cannot give
// yet (several frames, large frames).
class ScriptedPeer {
 public:
  // Listens on a port the system picks and serves a single connection on its own thread.
  explicit ScriptedPeer(std::string reply) : reply_(std::move(reply)) {
    listener_ = platform::SocketCreateTcp();
    platform::SocketBindAny(listener_, 0);
    platform::SocketListen(listener_, 4);
    port_ = platform::SocketLocalPort(listener_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    // Returns once the client closes, which happens when the qlbench process exits.
    thread_.join();
    platform::SocketClose(listener_);
  }
  uint16_t port() const { return port_; }
  int pings() const { return pings_; }

 private:
  // Counts 'PING\r\n' wherever it appears in the stream, so frames whose body carries it count as
  // requests too; one reply goes out per occurrence.
  void Serve() {
    platform::SocketHandle c = platform::SocketAccept(listener_, nullptr);
    if (c == platform::kInvalidSocket) return;
    std::string pending;
    char buf[4096];
    for (;;) {
      long n = platform::SocketRecv(c, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      for (size_t at; (at = pending.find("PING\r\n")) != std::string::npos;) {
        // Drops everything up to and including the match, so the next search starts after it.
        pending.erase(0, at + 6);
        ++pings_;
        platform::SocketSend(c, reply_.data(), reply_.size());
      }
    }
    platform::SocketClose(c);
  }

  std::string reply_;
  platform::SocketHandle listener_;
  uint16_t port_ = 0;
  // Atomic because the test thread reads it while Serve may still be running.
  std::atomic<int> pings_{0};
  std::thread thread_;
};

TEST_F(qlbenchTest, RedisModeReadsRepliesAndCountsErrorsAndTimeouts) {
  struct Case {
    std::string reply;
    long long errors;
  };
  // Simple string, bulk string and error replies; warm-up requests are answered too, so the peer
  // sees 150 + 5 = 155 pings.
  const Case cases[] = {{"+PONG\r\n", 0}, {"$4\r\nPONG\r\n", 0}, {"-ERR nope\r\n", 150}};
  for (const Case& k : cases) {
    ScriptedPeer server(k.reply);
    Outcome r = Qlbench({"--redis", "--port", std::to_string(server.port()), "--csv",
                         "--requests", "150", "--warmup", "5"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    CsvLine c = Parse(r.out);
    EXPECT_EQ(c.label, "PING");
    EXPECT_EQ(c.answered, 150);
    EXPECT_EQ(c.errors, k.errors);
    EXPECT_EQ(server.pings(), 155);
  }
  // A server that never answers: the time-out is counted and the connection
  // is not hammered again.
  ScriptedPeer silent("");
  Outcome r = Qlbench({"--redis", "--port", std::to_string(silent.port()), "--csv",
                       "--requests", "10", "--timeout", "100"});
  EXPECT_EQ(r.exit_code, 1);
  CsvLine c = Parse(r.out);
  // The first request times out before any answer, so the thread ends after one request and the
  // run exits 1.
  EXPECT_EQ(c.requests, 1);
  EXPECT_EQ(c.answered, 0);
  EXPECT_EQ(c.timeouts, 1);
  EXPECT_NE(r.err.find("within the time-out"), std::string::npos) << r.err;
}

TEST_F(qlbenchTest, RefusedArgumentsExitNonZeroAndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each case must be refused with exit 2, with its message on stderr and nothing on stdout.
  const Case cases[] = {
      {{"--port"}, "--port needs a value"},
      {{"--port", "70000"}, "out of range"},
      {{"--conns", "x"}, "not a whole number"},
      {{"--requests", "0"}, "out of range"},
      {{"--seconds", "abc"}, "not a number"},
      {{"--requests", "5", "--seconds", "1"}, "not both"},
      {{"--body-hex", "123"}, "odd number of hex digits"},
      {{"--body-hex", "0g"}, "not a hex digit"},
      {{"--body-hex", "00", "--body-file", "/dev/null"}, "give the body once"},
      {{"--body-file", "/nonexistent/body"}, "cannot open"},
      {{"--redis", "--setup-hex", "00"}, "cannot be used with --redis"},
      {{"--handle-at", "4"}, "needs a --setup-hex"},
      {{"--setup-hex", "00", "--handle-at", "8"}, "past the end"},
      {{"--label", "a,b"}, "without commas"},
      {{"--csv=yes"}, "takes no value"},
      {{"--frobnicate"}, "unknown argument"},
  };
  for (const Case& k : cases) {
    Outcome r = Qlbench(k.args);
    EXPECT_EQ(r.exit_code, 2) << k.args.front();
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // --help is the one argument path that exits 0.
  EXPECT_EQ(Qlbench({"--help"}).exit_code, 0);
  // Nobody listens: a run failure, not an argument error.
  Outcome r = Qlbench({"--port", std::to_string(testutil::FreePort()), "--requests", "3"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot connect"), std::string::npos) << r.err;
}


// Builds a reply frame the way the peer sends it: a zero word, the body length, then the body.
std::string Frame(const std::string& body) {
  return Body().I32(0).I32(static_cast<int32_t>(body.size())).bytes() + body;
}

TEST_F(qlbenchTest, RepliesOfSeveralFramesAreReadWhole) {
  // Body "PING\r\n" so that the peer knows a request when it sees one.
  const std::string request = Hex("PING\r\n");
  // A body of 69716 bytes, larger than qlbench's 64 KiB buffer, so Skip must drop it across
  // several receives.
  const std::string big = Frame(Body().I32(101021).bytes() + std::string(69712, '\x5a'));
  std::string seven = big;
  // Six more small frames make the seven that --reply-frames 7 expects.
  for (int32_t telid = 101022; telid <= 101027; ++telid)
    seven += Frame(Body().I32(telid).bytes() + std::string(300, '\0'));
  // An error frame whose status word at body offset 8 is 0x9011.
  const std::string error = Frame(Body().I32(900000).I32(-1).I16(0x9011).I16(0).bytes());
  struct Case {
    std::string reply;
    long long errors;
    const char* status;
  };
  // The second case sends two frames, the second an error, so each reply ends early yet is still
  // answered and counted as an error.
  const Case cases[] = {{seven, 0, "0"}, {big + error, 120, "0x9011"}};
  for (const Case& k : cases) {
    ScriptedPeer peer(k.reply);
    Outcome r = Qlbench({"--port", std::to_string(peer.port()), "--csv", "--requests", "120",
                         "--body-hex", request, "--reply-frames", "7", "--timeout", "5000"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    CsvLine c = Parse(r.out);
    EXPECT_EQ(c.answered, 120);
    EXPECT_EQ(c.errors, k.errors);
    EXPECT_EQ(c.timeouts, 0);
    EXPECT_EQ(c.closed, 0);
    EXPECT_EQ(c.status, k.status);
    // One ping per request: the frame-mode request body is 'PING\r\n', which the peer counts.
    EXPECT_EQ(peer.pings(), 120);
  }
}

}  // namespace
