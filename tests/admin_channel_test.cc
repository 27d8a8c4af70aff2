// The operator's administration channel on the running server: a lock a
// vanished client left behind, seen with qlctl locks and broken with qlctl
// unlock; the other clients' edits and the commits around it; status,
// sessions and stop; the channel's privacy; a roll-back the disk refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "client/session.h"
#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/local_socket.h"
#include "server/core/server_state.h"
#include "server/shell/admin_channel.h"
#include "tests/util/client.h"
#include "tests/util/server_harness.h"
#include "tests/util/test_util.h"

namespace {

using qlclient::Connection;
using qlclient::Outcome;
using qlclient::Session;
using testutil::Body;
using testutil::ReplyFrame;

// Makes an argument safe to paste into a sh command line by wrapping it in single quotes. Each
// embedded quote closes the quoting, adds an escaped quote and reopens, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// code is the exit status of qlctl, or 128 when it did not exit normally.
struct Result {
  int code;
  std::string out, err;
};

// An export text of view V of data source DS whose read and write levels
// are both level.
std::string ViewText(const std::string& view, int level) {
  // Example: ViewText("V", 2) gives "[DS.V]\t\tSecurity=2:2:0\r\n", a header line with no lists
  // and no sections.
  const std::string l = std::to_string(level);
  return "[DS." + view + "]\t\tSecurity=" + l + ":" + l + ":0\r\n";
}

class AdminChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h_.StartAndWait()); }

  // Runs qlctl with args; its input is /dev/null unless given.
  Result Qlctl(const std::vector<std::string>& args,
               const std::optional<std::string>& input = std::nullopt) {
    // The same three files in the test's folder serve every call, and each run overwrites them
    // through the shell redirections.
    const std::string out = dir_.path() + "out", err = dir_.path() + "err", in = dir_.path() + "in";
    std::string cmd = Quote(QL_BIN_DIR "/qlctl");
    for (const auto& a : args) cmd += " " + Quote(a);
    // The input file is always written, empty when none is given, so a qlctl prompt reads end of
    // file instead of waiting on the terminal.
    testutil::WriteFile(in, input.value_or(""));
    cmd += " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(err);
    // std::system returns a wait status, so the exit code is decoded with WIFEXITED and
    // WEXITSTATUS.
    int status = std::system(cmd.c_str());
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : 128, testutil::ReadFile(out),
                  testutil::ReadFile(err)};
  }

  // One request on the channel as any program of this user would send it.
  static std::string Channel(const std::string& request) {
    platform::SocketHandle s = platform::kInvalidSocket;
    // A readable marker instead of an abort, so the comparing expectation shows what went wrong.
    if (platform::LocalConnect(AdminSocketPath(), &s) != 0) return "(no channel)";
    platform::ScopedSocket sock(s);
    std::string line = request + "\n", in;
    platform::SocketSend(s, line.data(), line.size());
    char buf[4096];
    // The answer's end is known only when the server closes the socket, so reading goes on until
    // it closes or 10 seconds pass with no data.
    while (platform::SocketWaitReadable(s, 10000) == platform::Readiness::kReady) {
      long n = platform::SocketRecv(s, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    return in;
  }

  // A new connection and session for one client.
  struct Client {
    // session is given the address of connection, and connection is declared first, so it already
    // exists when session is built.
    explicit Client(uint16_t port) : session(&connection, 10000) {
      connection.OpenLoopback(port);
    }
    Connection connection;
    Session session;
  };

  // Exports under the view's own name, so texts taken at different times can be compared byte for
  // byte.
  std::string Export(Client& c, int32_t handle, const std::string& view) {
    std::string text;
    Outcome o = c.session.ExportView(handle, "DS", view, view, &text);
    EXPECT_TRUE(o.ok()) << o.Message();
    return text;
  }

  // A view written and committed by a client that lets go in order.
  void CommitView(const std::string& view, int level) {
    // The close releases the only exclusive lock, which is when the test below sees edits reach
    // the stored file.
    Client c(h_.port());
    int32_t handle = 0;
    ASSERT_TRUE(c.session.OpenView("DS", view, true, &handle).ok());
    ASSERT_TRUE(c.session.ImportView(handle, "DS", view, ViewText(view, level)).ok());
    ASSERT_TRUE(c.session.CloseView(handle).ok());
  }

  // The handle of a client that opened view exclusive, wrote sql and
  // vanished without releasing anything.
  int32_t AbandonedViewEdit(const std::string& view, int level) {
    // Closes the connection without CloseView, so the server keeps the handle's exclusive lock and
    // its uncommitted edit.
    Client a(h_.port());
    int32_t handle = 0;
    EXPECT_TRUE(a.session.OpenView("DS", view, true, &handle).ok());
    EXPECT_TRUE(a.session.ImportView(handle, "DS", view, ViewText(view, level)).ok());
    a.connection.Close();
    return handle;
  }

  std::string StoredPlain(const std::string& file) {
    // Stored files are passed through testutil::Complemented before they are searched for plain
    // text.
    return testutil::Complemented(testutil::ReadFile(h_.pub_path() + "ZIRURE/" + file));
  }

  // Under everything, for the test whose disk fills up.
  platform::FaultEnv env_;
  // Declared after env_ and before h_, so the fault environment is in place before the harness
  // starts a server and is removed only after the harness is gone.
  platform::ScopedEnv use_{&env_};
  testutil::ServerHarness h_;
  testutil::TempDir dir_;
};

TEST_F(AdminChannelTest, AnAbandonedExclusiveLockIsListedUnlockedAndRolledBack) {
  CommitView("V", 1);
  std::string committed;
  {
    Client c(h_.port());
    int32_t handle = 0;
    ASSERT_TRUE(c.session.OpenView("DS", "V", false, &handle).ok());
    committed = Export(c, handle, "V");
    ASSERT_TRUE(c.session.CloseView(handle).ok());
  }
  // The baseline that B must see again once A's edit has been discarded.
  ASSERT_NE(committed.find("Security=1:1:0"), std::string::npos) << committed;

  const int32_t a = AbandonedViewEdit("V", 2);
  const std::string h = std::to_string(a);

  // Stuck: nobody else can have the view.
  Client b(h_.port());
  int32_t b_handle = 0;
  Outcome refused = b.session.OpenView("DS", "V", true, &b_handle);
  // While A's lock stands, a second exclusive open is refused with 0x9007.
  EXPECT_EQ(refused.status, 0x9007) << refused.Message();

  Result r = Qlctl({"locks"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("HANDLE  KIND  OBJECT"), std::string::npos) << r.out;
  // Searching for a newline, the handle and a space finds the handle at the start of a row, so
  // handle 1 cannot match a row for handle 12.
  size_t row = r.out.find("\n" + h + " ");
  ASSERT_NE(row, std::string::npos) << r.out;
  std::string line = r.out.substr(row + 1, r.out.find('\n', row + 1) - row - 1);
  for (const char* word : {"view", "V (in DS)", "exclusive", "yes"})
    EXPECT_NE(line.find(word), std::string::npos) << word << " in " << line;
  r = Qlctl({"--json", "locks"});
  EXPECT_NE(r.out.find("{\"handle\":" + h +
                       ",\"kind\":\"view\",\"object\":\"V\",\"data_source\":\"DS\","
                       "\"mode\":\"exclusive\",\"idle_s\":"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"uncommitted\":true}"), std::string::npos) << r.out;

  // Without --yes and without an answer nothing happens.
  r = Qlctl({"unlock", h});
  // With empty input the prompt gets no answer, so qlctl exits 1 and the lock is still listed.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Release lock handle " + h + "? [y/N]"), std::string::npos) << r.err;
  EXPECT_NE(Qlctl({"locks"}).out.find("\n" + h + " "), std::string::npos) << "still held";
  r = Qlctl({"unlock", h}, std::string("y\n"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "unlocked handle " + h +
                       ": view V (in DS) exclusive, uncommitted edits discarded\n");
  EXPECT_TRUE(h_.WaitPane(">>> ロック強制解放[" + h +
                          "] 読み込み仕様定義<V>排他・変更破棄 データソース定義<DS>共有\r\n"));
  EXPECT_EQ(Qlctl({"locks"}).out.find("\n" + h + " "), std::string::npos) << "gone";
  // Once the handle is free, unlock fails with exit code 1 even with --yes.
  r = Qlctl({"unlock", h, "--yes"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("no lock handle " + h + " is in use"), std::string::npos) << r.err;

  // B takes the view, reads the last commit, not A's edits, and commits.
  Client b2(h_.port());
  ASSERT_TRUE(b2.session.OpenView("DS", "V", true, &b_handle).ok());
  // B reads the last commit exactly, which shows that A's Security=2 edit was thrown away.
  EXPECT_EQ(Export(b2, b_handle, "V"), committed);
  ASSERT_TRUE(b2.session.ImportView(b_handle, "DS", "V", ViewText("V", 3)).ok());
  std::string written = Export(b2, b_handle, "V");
  ASSERT_TRUE(b2.session.CloseView(b_handle).ok());
  EXPECT_NE(StoredPlain("QDBVIW.DAT").find("Security=3:3:0"), std::string::npos);

  // The restart shows that B's commit reached the stored file and is what a new run serves.
  ASSERT_TRUE(h_.StopAndWait());
  ASSERT_TRUE(h_.StartAndWait());
  Client c(h_.port());
  int32_t handle = 0;
  ASSERT_TRUE(c.session.OpenView("DS", "V", false, &handle).ok());
  EXPECT_EQ(Export(c, handle, "V"), written);
  ASSERT_TRUE(c.session.CloseView(handle).ok());
}

TEST_F(AdminChannelTest, UnlockKeepsWhatOthersChangedAndCommitsItAsTheLastRelease) {
  CommitView("KEPT", 1);
  // A: a new view, never committed, and a change to a data source.
  const int32_t a = AbandonedViewEdit("NEW", 5);
  int32_t a_ds = 0;
  {
    Client c(h_.port());
    ASSERT_TRUE(c.session.OpenDataSource("SALES", true, &a_ds).ok());
    std::vector<qlclient::Frame> replies;
    Body batch;
    // The request body is built by hand, with text fields padded to the widths given.
    batch.I32(302310).Text("SALES", 36).I32(a_ds).I16(3).I16(0).I32(1);
    batch.I32(1).Text("ORDERS", 162).I16(0).Text("Orders", 162).I16(0).I32(2);
    ASSERT_TRUE(c.session.Call(batch.bytes(), 1, &replies).ok());
  }
  // Meanwhile C changes view KEPT and lets go: A still holds an exclusive
  // view lock, so nothing is committed yet.
  {
    Client c(h_.port());
    int32_t handle = 0;
    ASSERT_TRUE(c.session.OpenView("DS", "KEPT", true, &handle).ok());
    ASSERT_TRUE(c.session.ImportView(handle, "DS", "KEPT", ViewText("KEPT", 2)).ok());
    ASSERT_TRUE(c.session.CloseView(handle).ok());
  }
  // C let go, but A's abandoned exclusive view lock still holds back every commit.
  EXPECT_EQ(StoredPlain("QDBVIW.DAT").find("Security=2:2:0"), std::string::npos);

  std::string locks = Channel("locks");
  // rfind with position 0 tests that the answer starts with "ok\n".
  EXPECT_EQ(locks.rfind("ok\n", 0), 0u) << locks;
  EXPECT_NE(locks.find("data source  SALES"), std::string::npos) << locks;

  // The channel takes "unlock <handle> yes" and answers with a status line followed by the same
  // sentence qlctl prints.
  EXPECT_EQ(Channel("unlock " + std::to_string(a) + " yes"),
            "ok\nunlocked handle " + std::to_string(a) +
                ": view NEW (in DS) exclusive, uncommitted edits discarded\n");
  // The last exclusive view lock went: C's change is committed, A's view is
  // not there at all.
  std::string views = StoredPlain("QDBVIW.DAT");
  EXPECT_NE(views.find("[DS.KEPT]\t\tSecurity=2:2:0"), std::string::npos) << views;
  // A's view was never committed, so its name appears nowhere in the stored file.
  EXPECT_EQ(views.find("NEW"), std::string::npos) << views;
  EXPECT_EQ(Channel("json unlock " + std::to_string(a_ds) + " yes"),
            "ok\n{\"unlocked\":{\"handle\":" + std::to_string(a_ds) +
                ",\"locks\":[{\"kind\":\"data source\",\"object\":\"SALES\",\"mode\":"
                "\"exclusive\",\"discarded\":true}]}}\n");

  ASSERT_TRUE(h_.StopAndWait());
  ASSERT_TRUE(h_.StartAndWait());
  Client c(h_.port());
  std::vector<std::string> list;
  ASSERT_TRUE(c.session.ListViews("DS", &list).ok());
  // After the restart only KEPT exists, and SALES has no tables, so A's discarded data source
  // change never reached the disk.
  EXPECT_EQ(list, std::vector<std::string>{"KEPT"});
  int32_t handle = 0;
  ASSERT_TRUE(c.session.OpenDataSource("SALES", false, &handle).ok());
  int32_t colour = 0;
  std::vector<qlclient::DsTable> tables;
  ASSERT_TRUE(c.session.ListTables(handle, "SALES", &colour, &tables).ok());
  EXPECT_TRUE(tables.empty());
  ASSERT_TRUE(c.session.CloseDataSource(handle).ok());
}

TEST_F(AdminChannelTest, ARollBackTheDiskRefusesKeepsTheLockAndTheStoredFile) {
  CommitView("V", 1);
  platform::FaultEnv& env = env_;
  const int32_t a = AbandonedViewEdit("V", 2);
  const std::string stored = testutil::ReadFile(h_.pub_path() + "ZIRURE/QDBVIW.DAT");
  // The working copies are the qlts* files: the new one cannot be written.
  env.LimitWrites(0, "qlts");
  std::string answer = Channel("unlock " + std::to_string(a) + " yes");
  EXPECT_EQ(answer.rfind("error\nlock handle " + std::to_string(a) + " was not released [0x901e]",
                         0),
            0u)
      << answer;
  env.Clear();
  // The refused roll-back leaves the stored file byte for byte as it was.
  EXPECT_EQ(testutil::ReadFile(h_.pub_path() + "ZIRURE/QDBVIW.DAT"), stored);
  std::string locks = Channel("locks");
  EXPECT_NE(locks.find(std::to_string(a) + " "), std::string::npos) << locks;
  // The handle is still listed with its uncommitted edits, so nothing was lost along the way.
  EXPECT_NE(locks.find("yes"), std::string::npos) << "the edits are still there: " << locks;
  EXPECT_EQ(Channel("unlock " + std::to_string(a) + " yes").rfind("ok\n", 0), 0u);
  EXPECT_EQ(testutil::ReadFile(h_.pub_path() + "ZIRURE/QDBVIW.DAT").empty(), false);
  // Once writes work again, the unlock succeeds and the stored file still holds the first commit.
  EXPECT_NE(StoredPlain("QDBVIW.DAT").find("Security=1:1:0"), std::string::npos);
}

TEST_F(AdminChannelTest, StatusAndSessionsTellWhatRuns) {
  CommitView("V", 1);
  Client c(h_.port());
  int32_t level = 0;
  ASSERT_TRUE(c.session.ProtocolLevel(&level).ok());
  // Two requests, so the session reports "requests":2.
  ASSERT_TRUE(c.session.ProtocolLevel(&level).ok());

  Result r = Qlctl({"sessions"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("PEER       CONNECTED            REQUESTS  IDLE\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n127.0.0.1  "), std::string::npos) << r.out;
  r = Qlctl({"--json", "sessions"});
  EXPECT_NE(r.out.find("{\"sessions\":[{\"peer\":\"127.0.0.1\",\"connected_since\":\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"requests\":2,"), std::string::npos) << r.out;

  r = Qlctl({"--json", "status"});
  ASSERT_EQ(r.code, 0) << r.err;
  // One session and no lock handles in use, because CommitView's client closed its view, and one
  // commit made by CommitView in this run.
  for (const char* part :
       {"{\"state\":\"running\",\"started\":\"", "\"sessions\":{\"now\":1,\"limit\":255}",
        "\"lock_handles\":{\"in_use\":0,\"table_size\":10}", "\"commits\":{\"made\":1,\"failed\":0}",
        "{\"name\":\"QDBVIW.DAT\",\"path\":", "{\"name\":\"QDBDSC.DAT\","})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << r.out;
  EXPECT_NE(r.out.find("\"requests\":"), std::string::npos);
  r = Qlctl({"status"});
  EXPECT_NE(r.out.find("sessions      1 of 255\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("commits       1 made, 0 failed\n"), std::string::npos) << r.out;
  // The channel's own refusals.
  EXPECT_EQ(Channel("frobnicate").rfind("error\nunknown request 'frobnicate'", 0), 0u);
  EXPECT_EQ(Channel("json unlock x yes"),
            "error\n{\"error\":\"unlock needs a lock handle (0-32767), not 'x'\"}\n");
  // Usage errors exit with 2: --yes given to status, and a handle outside 0-32767.
  EXPECT_EQ(Qlctl({"status", "--yes"}).code, 2);
  EXPECT_EQ(Qlctl({"unlock", "40000"}).code, 2);
}

TEST_F(AdminChannelTest, StopAsksWhileExclusiveLocksAreHeldAndTheChannelGoesWithTheService) {
  AbandonedViewEdit("V", 2);
  Result r = Qlctl({"stop"});
  // With exclusive locks held, stop asks first; with no answer it exits 1 and the service keeps
  // running.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("1 exclusive lock(s) are held; a stop discards their uncommitted edits\n"
                       "Stop the service? [y/N]"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(h_.WaitState(kStateRunning, 100));
  r = Qlctl({"--json", "stop", "--yes"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"stopping\":true}\n");
  ASSERT_TRUE(h_.WaitState(kStateStopped));
  EXPECT_TRUE(h_.PaneHas(">>> サーバー停止イベント　受付け"));
  EXPECT_TRUE(h_.PaneHas("読み込み仕様定義操作　未反映の変更を破棄 <V>"));
  // The socket file goes away with the service, and qlctl then exits 3.
  EXPECT_FALSE(testutil::FileExists(AdminSocketPath()));
  r = Qlctl({"status"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("no service runs with the registry in"), std::string::npos) << r.err;
  ASSERT_TRUE(h_.StartAndWait());
  EXPECT_TRUE(testutil::FileExists(AdminSocketPath()));
}

TEST_F(AdminChannelTest, TheChannelIsRefusedToAnotherUser) {
  const std::string path = AdminSocketPath();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(h_.registry().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // The mode and owner checks run for any user; only the test with a second user needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";

  // What another user gets: 0 answered, 1 refused by the file system,
  // 2 refused by the channel; the answer's first line on the pipe.
  auto as_nobody = [&](std::string* answer) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      // The group is dropped before the user, because once the uid is no longer root, setgid would
      // not be permitted.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
      platform::SocketHandle s = platform::kInvalidSocket;
      platform::OsError e = platform::LocalConnect(path, &s);
      // EACCES means the file system refused the connection (exit 1); any other connect failure
      // exits 8.
      if (e != 0) ::_exit(e == EACCES ? 1 : 8);
      const char req[] = "status\n";
      platform::SocketSend(s, req, sizeof req - 1);  // refused at once, perhaps
      char buf[256];
      // A single read takes the first chunk of the answer, which is enough to test its first line.
      ssize_t n = ::read(s, buf, sizeof buf);
      if (n > 0 && ::write(fds[1], buf, static_cast<size_t>(n)) < 0) ::_exit(7);
      ::_exit(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0).rfind("ok\n", 0) == 0 ? 0
                                                                                          : 2);
    }
    ::close(fds[1]);
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    if (n > 0) answer->assign(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string answer;
  // With the folder at 0700, the other user cannot reach the socket at all.
  EXPECT_EQ(as_nobody(&answer), 1) << "the folder keeps the other user out";
  // Even where the folder and the socket were opened up, the channel
  // serves its own user only.
  ASSERT_EQ(::chmod(h_.registry().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(as_nobody(&answer), 2);
  EXPECT_EQ(answer, "error\nthis channel serves the service's own user only\n");
  // The folder is restored to its mode; the socket keeps 0666.
  ASSERT_EQ(::chmod(h_.registry().c_str(), 0700), 0);
}

}  // namespace
