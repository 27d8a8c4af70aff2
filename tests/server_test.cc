// The running server on loopback: start and stop, sessions, lock handles
// and commits, through real sockets and a real registry and store folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "server/core/operator_notes.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/core/sync.h"
#include "server/store/definition_store.h"
#include "server/locks/lock_table.h"
#include "tests/util/client.h"
#include "tests/util/server_harness.h"

namespace {

using testutil::Body;
using testutil::Client;
using testutil::ReplyFrame;

// Every error reply checked by ExpectError carries this telid first; the detail status sits at
// byte offset 8.
constexpr int32_t kErrorTelid = 900000;

// Sends a request and returns its first reply frame.
ReplyFrame Call(Client& c, const std::string& body) {
  // Failures are EXPECTs, not ASSERTs, so a lost send or reply marks the test failed but still
  // returns r as it stands, and the caller's checks on it fail in turn.
  ReplyFrame r;
  EXPECT_TRUE(c.Send(body));
  EXPECT_TRUE(c.Recv(&r));
  return r;
}

// Body layout for the handle requests: telid, the data-source name in a 36-byte text field, the
// lock mode, then the handle where one is needed.
std::string HandleNew(const std::string& ds, int32_t mode) {
  return Body().I32(300110).Text(ds, 36).I32(mode).bytes();
}
std::string HandleChange(const std::string& ds, int32_t mode, int32_t handle) {
  return Body().I32(300210).Text(ds, 36).I32(mode).I32(handle).bytes();
}
// A free names no data source; the 36-byte field is still sent, so the handle stays at the same
// offset.
std::string HandleFree(int32_t handle) {
  return Body().I32(300310).Text("", 36).I32(handle).bytes();
}

// An error reply is exactly 12 bytes: telid 900000, -1 at offset 4, then the 16-bit status at
// offset 8.
void ExpectError(const ReplyFrame& r, uint16_t status) {
  EXPECT_EQ(r.body.size(), 12u);
  EXPECT_EQ(r.I32(0), kErrorTelid);
  EXPECT_EQ(r.I32(4), -1);
  EXPECT_EQ(r.U16(8), status) << std::hex << r.U16(8);
}

TEST(ServerTest, StartsAndStopsWithoutClients) {
  testutil::ServerHarness h;
  ASSERT_TRUE(h.StartAndWait());
  EXPECT_TRUE(h.PaneHas("サーバー処理　開始"));
  EXPECT_TRUE(testutil::FileExists(StorePath(kPathDsWork)));
  // Taken before the stop, since StorePath no longer gives this path once the store has shut down.
  std::string work = StorePath(kPathDsWork);
  ASSERT_TRUE(h.StopAndWait());
  EXPECT_FALSE(testutil::FileExists(work)) << "working copies go at stop";
  auto states = h.view().States();
  // The view records each state it was shown, so this is the full order of one start and one stop.
  std::vector<StateDisplay> want = {StateDisplay::kStarting, StateDisplay::kRunning,
                                    StateDisplay::kStopping, StateDisplay::kStopped};
  EXPECT_EQ(states, want);
  // A second start works on the same process.
  ASSERT_TRUE(h.StartAndWait());
  ASSERT_TRUE(h.StopAndWait());
}

TEST(ServerTest, RefusalsOfTheConsoleCommands) {
  testutil::ServerHarness h;
  ASSERT_TRUE(h.StartAndWait());
  // Each refused console command leaves only a pane line. Exit also returns false, and Settings
  // leaves settings_opened unset until the server has stopped.
  h.control().Start();
  EXPECT_TRUE(h.WaitPane("    サーバーは既に起動されています(もしくは遷移中)"));
  EXPECT_FALSE(h.control().Exit());
  EXPECT_TRUE(h.WaitPane("    サーバー稼動中(もしくは遷移中)は終了できません"));
  h.control().Settings();
  EXPECT_TRUE(h.WaitPane("    サーバー稼動中(もしくは遷移中)は環境設定操作を行えません"));
  EXPECT_FALSE(h.view().settings_opened);
  ASSERT_TRUE(h.StopAndWait());
  h.control().Stop();
  EXPECT_TRUE(h.WaitPane("    サーバーは起動されていません(もしくは遷移中)"));
  h.control().Settings();
  EXPECT_TRUE(h.view().settings_opened);
}

TEST(ServerTest, MissingPublicFolderRefusesTheStart) {
  testutil::ServerHarness h;
  // With the public folder gone, the start check fails before any thread starts, so the state can
  // be read at once without waiting.
  std::filesystem::remove_all(h.pub_path());
  h.control().Start();
  EXPECT_TRUE(h.WaitPane("サーバー　起動異常(ini情報)[0xf033]"));
  EXPECT_EQ(h.control().State(), kStateStopped);
}

TEST(ServerTest, StopWithClientsEndsAfterTheLastSession) {
  testutil::ServerHarness h;
  ASSERT_TRUE(h.StartAndWait());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<Client>(h.port()));
    // Each client is answered first, so all three sessions are live before the stop.
    EXPECT_EQ(Call(*clients.back(), Body().I32(600110).bytes()).I32(12), 3001);
  }
  ASSERT_TRUE(h.WaitSessions(3));
  h.control().Stop();
  ASSERT_TRUE(h.WaitState(kStateStopped));
  // The stop reaches kStateStopped only after every session has ended, so no session may remain at
  // that point.
  EXPECT_EQ(h.Sessions(), 0) << "stopped only once every session has ended";
  for (auto& c : clients) EXPECT_TRUE(c->ClosedWithoutData());
}

TEST(ServerTest, EndSessionAndUnroutedRequests) {
  testutil::ServerHarness h;
  ASSERT_TRUE(h.StartAndWait());
  {
    Client c(h.port());
    // 400110 ends the session with no reply at all.
    ASSERT_TRUE(c.Send(Body().I32(400110).bytes()));
    EXPECT_TRUE(c.ClosedWithoutData());
  }
  // Each of these telids gets status 0x8113, and the session is closed after the reply.
  for (int32_t telid : {400210, 700000, 99999}) {
    Client c(h.port());
    ExpectError(Call(c, Body().I32(telid).bytes()), 0x8113);
    EXPECT_TRUE(c.ClosedWithoutData());
  }
  {
    Client c(h.port());
    // A raw header declaring a zero-length body draws 0x8112 without closing before the reply.
    ASSERT_TRUE(c.SendRaw(Body().I32(0).I32(0).bytes()));
    ReplyFrame r;
    ASSERT_TRUE(c.Recv(&r));
    ExpectError(r, 0x8112);
  }
  {
    // A failing service ends the session after its error reply.
    Client c(h.port());
    ExpectError(Call(c, Body().I32(301010).bytes()), 0x7102);
    EXPECT_TRUE(c.ClosedWithoutData());
  }
  {
    // A request with no reply lets the session go on.
    Client c(h.port());
    // 100510 gets no reply, so the next call on the same session must find 600120 as its first
    // frame, not a stale reply.
    ASSERT_TRUE(c.Send(Body().I32(100510).bytes()));
    EXPECT_EQ(Call(c, Body().I32(600110).bytes()).I32(0), 600120);
  }
  EXPECT_TRUE(h.WaitPane("サービス実行スレッド　処理異常[telid = (400210) dtlcd = (0x8113)]"));
}

TEST(ServerTest, The256thSessionIsRefused) {
  testutil::ServerHarness h;
  ASSERT_TRUE(h.StartAndWait());
  std::vector<std::unique_ptr<Client>> clients;
  // 255 sessions are held open without sending anything; the waits get 30 s because that many
  // connects and session starts take time.
  for (int i = 0; i < 255; ++i) {
    clients.push_back(std::make_unique<Client>(h.port()));
    ASSERT_TRUE(clients.back()->connected());
  }
  ASSERT_TRUE(h.WaitSessions(255, 30000));
  Client extra(h.port());
  ReplyFrame r;
  // The 256th connection is answered without sending a request, and the 255 live sessions are left
  // untouched.
  ASSERT_TRUE(extra.Recv(&r));
  ExpectError(r, 0x8120);
  EXPECT_TRUE(extra.ClosedWithoutData());
  EXPECT_EQ(h.Sessions(), 255);
  // An old session is still served while the table is full.
  EXPECT_EQ(Call(*clients[0], Body().I32(600110).bytes()).I32(12), 3001);
  clients.clear();
  ASSERT_TRUE(h.WaitSessions(0, 30000));
}

TEST(ServerTest, IdleSessionIsDroppedWithoutReply) {
  Intervals iv = testutil::FastIntervals();
  // Set after the harness is built and before the start; with a 200 ms idle limit, a client that
  // sends nothing is closed with no data well inside the 10 s wait.
  iv.idle_limit_ms = 200;
  testutil::ServerHarness h;
  SetIntervalsForTesting(iv);
  ASSERT_TRUE(h.StartAndWait());
  Client c(h.port());
  EXPECT_TRUE(c.ClosedWithoutData(10000));
  EXPECT_TRUE(h.WaitSessions(0));
}

TEST(ServerTest, PortInUseReportsBindAndStops) {
  testutil::ServerHarness h;
  // The blocker holds the port first, so the server's bind fails. The pane reports it in Winsock
  // terms, and the server goes back to stopped.
  platform::SocketHandle blocker = platform::SocketCreateTcp();
  ASSERT_TRUE(platform::SocketBindAny(blocker, h.port()));
  ASSERT_TRUE(platform::SocketListen(blocker, 1));
  h.control().Start();
  EXPECT_TRUE(h.WaitPane("    WINSOCK ERR  API = bind DETAIL = WSAEADDRINUSE"));
  EXPECT_TRUE(h.WaitPane("サーバースレッド　異常終了[0x8105]"));
  EXPECT_TRUE(h.WaitState(kStateStopped));
  // A stopped store gives an empty path, so its first character is the terminator.
  EXPECT_EQ(StorePath(kPathDsWork)[0], '\0') << "the store was shut down";
  // Closing the blocker frees the port, so the next start must bind it.
  platform::SocketClose(blocker);
  ASSERT_TRUE(h.StartAndWait()) << "a later start works";
}

// Notes the operator would read, collected for a test.
std::mutex g_notes_mu;
// Operator notes may be pushed and read from different threads, so every access to g_notes takes
// g_notes_mu.
std::vector<std::string> g_notes;
void CollectNote(const std::string& note) {
  std::lock_guard<std::mutex> lk(g_notes_mu);
  g_notes.push_back(note);
}
bool NoteHas(const std::string& text) {
  std::lock_guard<std::mutex> lk(g_notes_mu);
  for (const auto& n : g_notes)
    if (n.find(text) != std::string::npos) return true;
  return false;
}

void SetListenAddressSetting(const char* address) {
  Status st;
  // The text value is written with its terminating NUL, so its length is strlen + 1.
  ASSERT_EQ(RegCreateWriteValue(kAreaCommon, nullptr, "SRVADDR", kRegText, address,
                                static_cast<uint32_t>(std::strlen(address) + 1), &st),
            0);
}

// True only when a framed 600110 request is sent and at least 20 bytes come back. Each read waits
// up to 5 s, and a close or a timeout counts as not served.
bool Served(const std::string& address, uint16_t port) {
  platform::ScopedSocket s(platform::SocketConnectAddress(address, port));
  if (s.get() == platform::kInvalidSocket) return false;
  std::string frame = qlclient::FrameBytes(Body().I32(600110).bytes());
  if (platform::SocketSend(s.get(), frame.data(), frame.size()) != static_cast<long>(frame.size()))
    return false;
  char reply[20];
  size_t got = 0;
  while (got < sizeof reply) {
    if (platform::SocketWaitReadable(s.get(), 5000) != platform::Readiness::kReady) return false;
    long n = platform::SocketRecv(s.get(), reply + got, sizeof reply - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

TEST(ServerTest, SrvaddrListensOnOneAddressOnly) {
  testutil::ServerHarness h;
  SetListenAddressSetting("127.0.0.2");
  ASSERT_TRUE(h.StartAndWait());
  EXPECT_TRUE(Served("127.0.0.2", h.port()));
  platform::SocketHandle refused = platform::SocketConnectAddress("127.0.0.1", h.port());
  EXPECT_EQ(refused, platform::kInvalidSocket);
  EXPECT_EQ(platform::LastSocketError(), 10061);
  ASSERT_TRUE(h.StopAndWait());

  // The command line's address wins over the registry's.
  SetListenAddressOverride("127.0.0.1");
  // The override set just above takes effect at this start, replacing the registry address for the
  // listener.
  ASSERT_TRUE(h.StartAndWait());
  EXPECT_TRUE(Served("127.0.0.1", h.port()));
  EXPECT_EQ(platform::SocketConnectAddress("127.0.0.2", h.port()), platform::kInvalidSocket);
  ASSERT_TRUE(h.StopAndWait());
  SetListenAddressOverride("");
}

TEST(ServerTest, AListenAddressThatCannotBeUsedIsNamed) {
  testutil::ServerHarness h;
  // Without this sink the notes checked below could not be read; it is removed at the end of the
  // test.
  SetOperatorNoteSink(CollectNote);
  // Not an address: the start check refuses it before anything starts.
  SetListenAddressSetting("127.0.0");
  // The malformed address stops the start with 0xf034 in the start check, so the state is stopped
  // at once.
  h.control().Start();
  EXPECT_TRUE(h.WaitPane("サーバー　起動異常(ini情報)[0xf034]"));
  EXPECT_EQ(h.control().State(), kStateStopped);
  EXPECT_TRUE(NoteHas("the listen address '127.0.0' (SRVADDR under HKCU\\Software"));
  // An address no interface of this host has (TEST-NET-1): the bind fails
  // and the note names the address with the port.
  SetListenAddressSetting("192.0.2.1");
  // The second address passes the start check but fails at bind, so the server thread ends with
  // 0x8105 and a wait is needed.
  h.control().Start();
  EXPECT_TRUE(h.WaitPane("サーバースレッド　異常終了[0x8105]"));
  EXPECT_TRUE(h.WaitState(kStateStopped));
  EXPECT_TRUE(NoteHas("cannot listen on 192.0.2.1:" + std::to_string(h.port()) + " (bind): "));
  EXPECT_TRUE(NoteHas("No interface of this host has the address 192.0.2.1"));
  SetOperatorNoteSink(nullptr);
}

TEST(ServerTest, HandlesAreSharedBetweenSessionsAndCheckedByNumber) {
  testutil::ServerHarness h;
  ASSERT_TRUE(h.StartAndWait());
  Client a(h.port()), b(h.port());
  // Mode 1 takes an exclusive lock on DS1, and the handle number comes back at offset 12 of the
  // 300120 reply.
  ReplyFrame r = Call(a, HandleNew("DS1", 1));
  ASSERT_EQ(r.I32(0), 300120);
  int32_t handle = r.I32(12);

  // Another session presents the same number.
  EXPECT_EQ(Call(b, HandleChange("DS1", 0, handle)).I32(0), 300220);
  // A conflicting lock through a new handle is refused and leaves no handle.
  ExpectError(Call(b, HandleNew("DS1", 1)), 0x9007);
  // The refusal just above ended b's session, as any failed service does, so the free goes through
  // a new client.
  Client b2(h.port());
  EXPECT_EQ(Call(b2, HandleFree(handle)).I32(0), 300320);
  // Once freed, the number is unknown to every session, including the one that created it.
  ExpectError(Call(a, HandleChange("DS1", 0, handle)), 0x9011);
  LockEntry slots[20];
  // The snapshot shows that neither the refused request nor the freed handle left a slot in use.
  int n = LockTableSnapshot(slots, 20);
  for (int i = 0; i < n && i < 20; ++i) EXPECT_EQ(slots[i].inUse, 0);
}

int64_t g_clock_offset = 0;
// Lets a test move the lock table's clock forward without waiting in real time.
int64_t OffsetClock() { return static_cast<int64_t>(time(nullptr)) + g_clock_offset; }

TEST(ServerTest, IdleSharedLockIsSweptWithItsLine) {
  testutil::ServerHarness h;
  SetLockClockForTesting(OffsetClock);
  ASSERT_TRUE(h.StartAndWait());
  Client c(h.port());
  int32_t handle = Call(c, HandleNew("SWEPT", 0)).I32(12);
  // Moving the clock 10802 s ahead makes the shared lock look idle, so a timer sweep frees it and
  // writes its pane line.
  g_clock_offset = 10802;
  EXPECT_TRUE(h.WaitPane("データソース定義操作　タイムアウト <SWEPT>"));
  // After the sweep, the handle is unknown, just as after a free.
  ExpectError(Call(c, HandleChange("SWEPT", 0, handle)), 0x9011);
  SetLockClockForTesting(nullptr);
  g_clock_offset = 0;
}

TEST(ServerTest, StopAsksWhileAClientHoldsAnExclusiveLock) {
  testutil::ServerHarness h;
  ASSERT_TRUE(h.StartAndWait());
  Client c(h.port());
  ASSERT_EQ(Call(c, HandleNew("EDITED", 1)).I32(0), 300120);
  // While an exclusive lock is held, a stop first asks the operator. Answering no leaves the
  // server running and still counts as a confirmation.
  h.view().confirm_answer = false;
  h.control().Stop();
  EXPECT_EQ(h.view().confirmations, 1);
  EXPECT_EQ(h.control().State(), kStateRunning);
  h.view().confirm_answer = true;
  h.control().Stop();
  EXPECT_EQ(h.view().confirmations, 2);
  EXPECT_TRUE(h.WaitState(kStateStopped));
  EXPECT_TRUE(c.ClosedWithoutData());
}

TEST(ServerTest, ReleaseOfTheLastExclusiveLockCommits) {
  testutil::ServerHarness h;
  std::filesystem::create_directories(h.pub_path() + "ZIRURE");
  // The old stored bytes must come back as the only .bak after the commit.
  testutil::WriteFile(h.pub_path() + "ZIRURE/QDBDSC.DAT", "\x9E\x9D\x9C");
  ASSERT_TRUE(h.StartAndWait());
  Client c(h.port());
  int32_t handle = Call(c, HandleNew("DS", 1)).I32(12);
  // The client's edits go into the working copy that the release commits.
  testutil::WriteFile(StorePath(kPathDsWork), "abc[X]\r\n");
  EXPECT_EQ(Call(c, HandleFree(handle)).I32(0), 300320);
  std::string stored = testutil::ReadFile(h.pub_path() + "ZIRURE/QDBDSC.DAT");
  std::string want = "abc[X]\r\n";
  // The committed file holds the bitwise complement of each byte of the working copy.
  for (char& ch : want) ch = static_cast<char>(~ch);
  EXPECT_EQ(stored, want);
  int backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(h.pub_path() + "ZIRURE"))
    if (e.path().extension() == ".bak") {
      ++backups;
      EXPECT_EQ(testutil::ReadFile(e.path().string()), "\x9E\x9D\x9C");
    }
  EXPECT_EQ(backups, 1);
}

TEST(ServerTest, ConnectionWhoseSessionCannotStartIsClosed) {
  testutil::ServerHarness h;
  platform::FaultEnv env;
  platform::Env::SetCurrentForTesting(&env);
  ASSERT_TRUE(h.StartAndWait());
  // Every thread creation now fails with EAGAIN, so an accepted connection gets no session thread
  // and is closed with no data.
  env.FailAll(platform::FaultOp::kThread, EAGAIN);
  {
    Client c(h.port());
    EXPECT_TRUE(c.ClosedWithoutData());
  }
  env.Clear();
  Client c(h.port());
  // Once the fault is cleared, the same listener accepts and serves again.
  EXPECT_EQ(Call(c, Body().I32(600110).bytes()).I32(12), 3001) << "accepting goes on";
  c.Close();
  ASSERT_TRUE(h.StopAndWait());
  platform::Env::SetCurrentForTesting(nullptr);
}

TEST(ServerTest, StopWaitsForTheRequestInHandBeforeTheStoreGoes) {
  testutil::ServerHarness h;
  std::atomic<bool> hold{false}, entered{false};
  platform::FaultEnv env;
  // While hold is set, any rename whose paths contain $S$ blocks in the hook, which keeps the
  // commit stuck mid-way so a stop can arrive during it.
  env.OnCall(platform::FaultOp::kRename, [&](const std::string& paths) {
    if (hold && paths.find("$S$") != std::string::npos) {
      entered = true;
      while (hold) platform::SleepMs(1);
    }
  });
  platform::Env::SetCurrentForTesting(&env);
  ASSERT_TRUE(h.StartAndWait());
  Client c(h.port());
  int32_t handle = Call(c, HandleNew("DS", 1)).I32(12);
  std::string work = StorePath(kPathDsWork);
  testutil::WriteFile(work, "[DS]\r\n");
  hold = true;
  ASSERT_TRUE(c.Send(HandleFree(handle)));
  while (!entered) platform::SleepMs(1);
  {
    // What the stop command does once it has its answer (its lock query
    // itself would wait for the commit in hand).
    MutexLock lock(ServerMutex);
    ServerState = kStateStopping;
  }
  // Given 100 ms, the server must neither finish stopping nor remove the working copy while the
  // request is unfinished.
  platform::SleepMs(100);
  EXPECT_EQ(h.control().State(), kStateStopping);
  EXPECT_TRUE(testutil::FileExists(work)) << "the working copy outlives the request";
  // Releasing the hook lets the commit finish. Its reply comes before the stop completes, and only
  // then does the working copy go.
  hold = false;
  ReplyFrame r;
  ASSERT_TRUE(c.Recv(&r));
  EXPECT_EQ(r.I32(0), 300320);
  EXPECT_TRUE(h.WaitState(kStateStopped));
  EXPECT_FALSE(testutil::FileExists(work));
  EXPECT_EQ(testutil::ReadFile(h.pub_path() + "ZIRURE/QDBDSC.DAT"), "\xA4\xBB\xAC\xA2\xF2\xF5");
  platform::Env::SetCurrentForTesting(nullptr);
}

// One client filling the handle table must not hold up anyone else: with
// the table full, 300110 is refused with 0x9001 as it arrives, and 600110 is
// answered, while several clients keep asking for handles.
TEST(ServerTest, AFullHandleTableRefusesAtOnceAndKeepsServing) {
  constexpr int kTable = 40;
  // The limit is set before the harness starts; 0 is passed at the end of the test.
  SetLockHandleLimitForTesting(kTable);
  testutil::ServerHarness h;
  ASSERT_TRUE(h.StartAndWait());
  Client holder(h.port());
  std::vector<int32_t> handles;
  for (int i = 0; i < kTable; ++i) {
    // Mode 0 takes shared locks, so one session can fill all 40 slots on one data source.
    ReplyFrame r = Call(holder, HandleNew("FULL", 0));
    ASSERT_EQ(r.I32(0), 300120);
    handles.push_back(r.I32(12));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, other{0};
  std::vector<std::thread> askers;
  // Eight threads keep asking for handles on new sessions, since each refusal ends its session;
  // any other outcome counts in other.
  for (int t = 0; t < 8; ++t) {
    askers.emplace_back([&] {
      while (!stop) {
        Client c(h.port());
        ReplyFrame r;
        // A failing request ends its session, so each asks on a new one.
        if (c.Send(HandleNew("MORE", 0)) && c.Recv(&r) && r.I32(0) == kErrorTelid &&
            r.U16(8) == 0x9001)
          ++refused;
        else
          ++other;
      }
    });
  }
  Client probe(h.port());
  // The probe runs at least 100 rounds and keeps going until the askers have 100 refusals, so it
  // is served while the table stays full.
  for (int i = 0; i < 100 || refused < 100; ++i) {
    ReplyFrame r = Call(probe, Body().I32(600110).bytes());
    ASSERT_EQ(r.I32(0), 600120);
    ASSERT_EQ(r.I32(12), 3001);
  }
  stop = true;
  for (auto& t : askers) t.join();
  EXPECT_GE(refused, 100);
  EXPECT_EQ(other, 0) << "every request for a handle got its refusal, none a time-out";

  // A freed handle can be had again; the stop's lock query answers too.
  EXPECT_EQ(Call(holder, HandleFree(handles[7])).I32(0), 300320);
  EXPECT_EQ(Call(holder, HandleNew("MORE", 1)).I32(0), 300120);
  h.view().confirm_answer = true;
  ASSERT_TRUE(h.StopAndWait());
  EXPECT_EQ(h.view().confirmations, 1);
  SetLockHandleLimitForTesting(0);
}

// While one client's commit holds the lock table, the timer's sweeps wait
// for it without ServerMutex: new clients are accepted and answered.
TEST(ServerTest, ACommitInHandHoldsUpNoOtherClient) {
  testutil::ServerHarness h;
  std::atomic<bool> hold{false}, entered{false};
  platform::FaultEnv env;
  // This is the same rename hook as the stop test: the commit blocks while hold is set.
  env.OnCall(platform::FaultOp::kRename, [&](const std::string& paths) {
    if (hold && paths.find("$S$") != std::string::npos) {
      entered = true;
      while (hold) platform::SleepMs(1);
    }
  });
  platform::Env::SetCurrentForTesting(&env);
  ASSERT_TRUE(h.StartAndWait());
  Client a(h.port());
  int32_t handle = Call(a, HandleNew("DS", 1)).I32(12);
  testutil::WriteFile(StorePath(kPathDsWork), "[DS]\r\n");
  hold = true;
  ASSERT_TRUE(a.Send(HandleFree(handle)));
  while (!entered) platform::SleepMs(1);
  // Several timer periods: each sweep now waits for the table.
  platform::SleepMs(10 * GetIntervals().timer_ms);
  // Each new client is accepted and answered, and the state stays running, while the commit is
  // still held.
  for (int i = 0; i < 3; ++i) {
    Client b(h.port());
    EXPECT_EQ(Call(b, Body().I32(600110).bytes()).I32(12), 3001);
  }
  EXPECT_EQ(h.control().State(), kStateRunning);
  hold = false;
  ReplyFrame r;
  ASSERT_TRUE(a.Recv(&r));
  EXPECT_EQ(r.I32(0), 300320);
  ASSERT_TRUE(h.StopAndWait());
  platform::Env::SetCurrentForTesting(nullptr);
}

// A commit that fails on a full disk fails the release the client asked
// for; the edits survive, the same handle releases them once there is room,
// and a stop in between keeps them beside the stored file.
TEST(ServerTest, AFailedCommitIsAFailureTheClientSeesAndLosesNothing) {
  const std::string old_text = "[OLD]\r\n", edits = "[DS]\r\nkey=value\r\n";
  enum Release { kFree, kDowngrade };
  // Run once with a free and once with a downgrade to shared, the two requests that release the
  // exclusive lock and so commit.
  for (Release release : {kFree, kDowngrade}) {
    SCOPED_TRACE(release);
    testutil::ServerHarness h;
    const std::string stored = h.pub_path() + "ZIRURE/QDBDSC.DAT";
    std::filesystem::create_directories(h.pub_path() + "ZIRURE");
    testutil::WriteFile(stored, testutil::Complemented(old_text));
    platform::FaultEnv env;
    platform::Env::SetCurrentForTesting(&env);
    ASSERT_TRUE(h.StartAndWait());
    int32_t handle;
    {
      Client c(h.port());
      handle = Call(c, HandleNew("DS", 1)).I32(12);
    }
    auto release_body = [&] {
      return release == kFree ? HandleFree(handle) : HandleChange("DS", 0, handle);
    };
    const int32_t reply = release == kFree ? 300320 : 300220;
    testutil::WriteFile(StorePath(kPathDsWork), edits);
    // Writes to paths containing $S$ are capped at zero bytes, so the commit's write fails as on a
    // full disk.
    env.LimitWrites(0, "$S$");
    {
      Client c(h.port());
      // The release fails with 0x9024, the pane names the stored file, and the stored file keeps
      // its old bytes.
      ExpectError(Call(c, release_body()), 0x9024);
    }
    EXPECT_TRUE(h.WaitPane("定義ファイル更新　異常終了 <" + stored + "> ディスク容量不足[0x9024]"));
    EXPECT_EQ(testutil::ReadFile(stored), testutil::Complemented(old_text));
    {
      // The handle still holds the exclusive lock.
      Client c(h.port());
      // A new shared lock is refused, so the failed release left the exclusive lock in place.
      ExpectError(Call(c, HandleNew("DS", 0)), 0x9007);
    }
    if (release == kFree) {
      env.Clear();
      Client c(h.port());
      // With room again, the same handle's release commits the edits that survived the failure.
      EXPECT_EQ(Call(c, release_body()).I32(0), reply);
      EXPECT_EQ(testutil::ReadFile(stored), testutil::Complemented(edits));
      ASSERT_TRUE(h.StopAndWait());
    } else {
      // A stop while the commit stays failed keeps the edits.
      h.control().Stop();
      ASSERT_TRUE(h.WaitState(kStateStopped));
      EXPECT_EQ(h.view().confirmations, 1);
      env.Clear();
      std::string kept;
      for (const auto& name : testutil::ListDir(h.pub_path() + "ZIRURE"))
        if (name.find(".wrk") != std::string::npos) kept = h.pub_path() + "ZIRURE/" + name;
      ASSERT_FALSE(kept.empty());
      EXPECT_EQ(testutil::ReadFile(kept), testutil::Complemented(edits));
      EXPECT_TRUE(h.WaitPane("未反映の作業ファイル　保存 <" + kept + ">"));
      EXPECT_FALSE(h.PaneHas("未反映の変更を破棄"));
      // A later start must succeed and must leave the kept .wrk file where it is.
      ASSERT_TRUE(h.StartAndWait()) << "a later start works";
      EXPECT_TRUE(testutil::FileExists(kept));
    }
    platform::Env::SetCurrentForTesting(nullptr);
  }
}

}  // namespace
