// View services over real loopback against the running server: reading a
// whole view (101010) on a 1 MB QDBVIW.DAT of 200 views, p50 and p99, and
// one 100-record select-column batch (106110) on a 10 MB store. Prints
// "view-read p50_us=... p99_us=..." and "view-batch100 ms=...".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"
#include "server/core/event_log.h"
#include "server/core/intervals.h"
#include "server/core/memory.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/shell/server_control.h"

namespace {

// The condition word in Shift-JIS (this file is not compiled to CP932).
const std::string kWord = "\x8F\xF0\x8C\x8F";

// Lets ServerControl run with no console: each pane, menu and dialog call does nothing, and
// ConfirmStop answers true, so nothing stops to wait for a user.
class QuietView : public ConsoleView {
 public:
  void AppendPaneLine(const char*) override {}
  void EmptyPane() override {}
  void ShowState(StateDisplay) override {}
  void EnableMenuItem(int, bool) override {}
  bool ConfirmStop(const char*, const char*) override { return true; }
  void SetBusy(bool) override {}
  void Destroy() override {}
  void OpenSettings() override {}
  void OpenHelp() override {}
  void ShowVersion() override {}
};

// Four bytes, lowest first; the cast keeps the bit pattern of negative values.
std::string Le32(int32_t v) {
  std::string s(4, '\0');
  StoreLE32(reinterpret_cast<uint8_t*>(s.data()), static_cast<uint32_t>(v));
  return s;
}
// Fixed-width field: cut to width, then padded with NULs. Field("DS", 33) is "DS" followed by 31
// zero bytes. A text of width bytes or more gets no terminating NUL.
std::string Field(const std::string& text, size_t width) {
  std::string f = text.substr(0, width);
  f.resize(width, '\0');
  return f;
}
// The head shared by view requests: telid, a 33-byte data source name, a 295-byte view name and
// the handle, 4 + 33 + 295 + 4 = 336 bytes.
std::string Head(int32_t telid, const std::string& view, int32_t handle) {
  return Le32(telid) + Field("DS", 33) + Field(view, 295) + Le32(handle);
}

// One blocking loopback socket per object, closed by the destructor.
class Connection {
 public:
  explicit Connection(uint16_t port) : s_(platform::SocketConnectLoopback(port)) {}
  ~Connection() { platform::SocketClose(s_); }
  bool Send(const std::string& body) {
    // Each request goes out as an 8-byte header, a zero word and then the body length, followed by
    // the body.
    std::string frame = Le32(0) + Le32(static_cast<int32_t>(body.size())) + body;
    size_t off = 0;
    // SocketSend may take only part of the frame, so the loop resends the rest; a return of zero
    // or less ends it with false.
    while (off < frame.size()) {
      long n = platform::SocketSend(s_, frame.data() + off, frame.size() - off);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // The first reply's telid; the rest of its frames are read and dropped.
  int32_t Recv(int frames, std::string* first = nullptr) {
    int32_t telid = -1;
    // frames is a limit, not an exact count: a frame whose telid is 900000 ends the loop early.
    // Any short read returns -1 at once.
    for (int i = 0; i < frames; ++i) {
      std::string head, body;
      if (!Read(8, &head)) return -1;
      if (!Read(LoadLE32(reinterpret_cast<const uint8_t*>(head.data()) + 4), &body)) return -1;
      // The telid is the first four bytes of each frame body.
      int32_t id = static_cast<int32_t>(LoadLE32(reinterpret_cast<const uint8_t*>(body.data())));
      if (i == 0) {
        telid = id;
        if (first != nullptr) *first = body;
      }
      if (id == 900000) break;
    }
    return telid;
  }

 private:
  // Fills exactly n bytes, looping over partial receives; a closed or failed socket (zero or
  // negative return) gives false.
  bool Read(size_t n, std::string* out) {
    out->resize(n);
    size_t got = 0;
    while (got < n) {
      long r = platform::SocketRecv(s_, out->data() + got, n - got);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  platform::SocketHandle s_;
};

// A view of about 5 KB: header, selected columns and tables with marks, three
// conditions, two expressions, two relations with their column pairs.
std::string ViewText(int n) {
  const std::string v = "DS.View" + std::to_string(n);
  std::string s = "[" + v + "]\t\tSecurity=1:1:0\t\tGroup=3\t\tBkColor=001:015:120\t\tSQL=SELECT;";
  for (int i = 0; i < 20; ++i) s += "T1.COLUMN" + std::to_string(i) + ",";
  s += ";FROM;T1,T2\n@ Select List=:";
  for (int i = 0; i < 20; ++i) s += "T1.COLUMN" + std::to_string(i) + ":";
  // Condition names are kWord plus a digit, so the list entries and the Condition section names
  // below carry the raw Shift-JIS bytes.
  s += "\n@ Select Table List=:T1:T2:\n@ Condition List=:" + kWord + "1:" + kWord + "2:" +
       kWord + "3:\n";
  s += "@ Expression List=:E1:E2:\n@ Relation List=:T1.T2:T2.T3:\n";
  s += "[Select." + v + ".T1]\t\tColumn List=:";
  for (int i = 0; i < 20; ++i) s += "COLUMN" + std::to_string(i) + ":";
  s += "\n";
  for (int i = 0; i < 20; ++i)
    s += "[Select." + v + ".T1.COLUMN" + std::to_string(i) + "]\t\tSort=1\t\tGroup Function=2\n";
  // One Condition section per entry of the Condition List above, named the same way.
  for (int c = 1; c <= 3; ++c)
    s += "[Condition." + v + "." + kWord + std::to_string(c) +
         "]\t\tCondition Code=1\t\tOperation Code=2\t\tLeft Token ID=4\t\tLeft Token=T1:COLUMN1"
         "\t\tRight1 Token ID=2\t\tRight1 Token='abc'\t\tRight2 Token ID=5\t\t"
         "Right2 Token=1:2:3\t\tOpen Code=0\t\tClose Code=0\n";
  for (int e = 1; e <= 2; ++e)
    s += "[Expression." + v + ".E" + std::to_string(e) +
         "]\t\tOperation Code1=1\t\tItem1 Token ID=3\t\tItem1 Token=X\t\tItem2 Token ID=1\n";
  s += "[Relation." + v + ".T1.T2]\t\tColor=4\t\tJoin=1\n@ Relation Object List=:T1.A:T2.A:\n";
  s += "[Relation." + v + ".T2.T3]\t\tColor=5\t\tJoin=0\n@ Relation Object List=:T2.B:T3.B:\n";
  return s;
}

// The stored (complemented, CR LF) file of count views, padded with further
// data sources' views until it reaches bytes.
void WriteStore(const std::string& path, int count, size_t bytes) {
  std::string list, text;
  for (int i = 0; i < count; ++i) list += ":View" + std::to_string(i);
  text = "[View Information]\t\tData Source List=:DS:\n[DS]\t\tView List=" + list + ":\n";
  for (int i = 0; i < count; ++i) text += ViewText(i);
  // Padding views are numbered on from count and added whole, so the text ends up to one view past
  // bytes.
  for (int i = count; text.size() < bytes; ++i) {
    std::string other = ViewText(i);
    // Same shape under another data source, so DS keeps its 200 views.
    for (size_t at; (at = other.find("DS.View")) != std::string::npos;) other[at] = 'X';
    text += other;
  }
  std::string disk;
  disk.reserve(text.size() * 11 / 10);
  for (char c : text) {
    // Each byte is stored complemented, and each LF gets a complemented CR before it. The 11/10
    // reserve covers the added CRs.
    if (c == '\n') disk += static_cast<char>(~'\r');
    disk += static_cast<char>(~c);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(disk.data(), 1, disk.size(), f);
  std::fclose(f);
}

// Calls MovePendingLines on every pass before reading State, for up to 4000 passes of 5 ms each,
// so it gives up after at least 20 seconds.
bool WaitState(ServerControl& control, int state) {
  for (int i = 0; i < 4000; ++i) {
    control.MovePendingLines();
    if (control.State() == state) return true;
    platform::SleepMs(5);
  }
  return false;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  std::random_device rd;
  // One random value names the folder and picks the port: 20000 + salt % 20000 lies in
  // 20000–39999. For example, salt 123456 gives port 23456.
  const unsigned salt = rd();
  const fs::path dir = fs::temp_directory_path() / ("view_bench_" + std::to_string(salt));
  fs::create_directories(dir / "registry");
  fs::create_directories(dir / "pub" / "ZIRURE");
  ::setenv("VANDRO_REGISTRY", (dir / "registry").c_str(), 1);
  // The 20 ms intervals are set before the registry and server are prepared.
  Intervals iv;
  iv.poll_ms = 20;
  iv.timer_ms = 20;
  iv.pane_tick_ms = 20;
  SetIntervalsForTesting(iv);
  PrepareRegistryOnFirstRun();
  Status st;
  const std::string pub = (dir / "pub").string() + "/";
  SetTextSetting(kSettingPubPath, pub.c_str(), &st);
  const int port = 20000 + static_cast<int>(salt % 20000);
  SetIntSetting(kSettingPort, port, &st);
  // The server mutex and the stopped state are set before ServerControl is built.
  MutexCreate(&ServerMutex);
  ServerState = kStateStopped;
  PendingLinesInit(&st);
  QuietView view;
  auto control = std::make_unique<ServerControl>(&view);
  // The store goes in the ZIRURE folder created under pub above.
  const std::string stored = pub + "ZIRURE/QDBVIW.DAT";

  // 101010 on 1 MB of 200 views.
  WriteStore(stored, 200, 1 << 20);
  // The file is written while the server is stopped, so this start finds the 1 MB store.
  control->Start();
  if (!WaitState(*control, kStateRunning)) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  {
    Connection c(static_cast<uint16_t>(port));
    std::string reply;
    // Open request for View100 with three zero words after the names; the reply's telid must be
    // 100220.
    c.Send(Le32(100210) + Field("DS", 33) + Field("View100", 295) + Le32(0) + Le32(0) +
           Le32(0));
    if (c.Recv(1, &reply) != 100220) {
      std::fprintf(stderr, "open failed\n");
      return 1;
    }
    // The view handle is read from bytes 12–15 of the open reply body.
    const int32_t handle = static_cast<int32_t>(
        LoadLE32(reinterpret_cast<const uint8_t*>(reply.data()) + 12));
    const std::string read = Head(101010, "View100", handle);
    std::vector<double> us;
    // 1100 round trips; the first 100 are dropped as warm-up. The 1000 sorted samples give p50 at
    // index 500 and p99 at index 990.
    for (int i = 0; i < 1100; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      c.Send(read);
      if (c.Recv(7) != 101021) {
        std::fprintf(stderr, "read failed\n");
        return 1;
      }
      if (i >= 100)
        us.push_back(std::chrono::duration<double, std::micro>(
                         std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("view-read p50_us=%.0f p99_us=%.0f\n", us[us.size() / 2],
                us[us.size() * 99 / 100]);
  }
  // Stopped and awaited before the store is rewritten for the 10 MB phase.
  control->Stop();
  WaitState(*control, kStateStopped);

  // 106110 with 100 records on 10 MB.
  WriteStore(stored, 200, 10 << 20);
  control->Start();
  if (!WaitState(*control, kStateRunning)) return 1;
  {
    Connection c(static_cast<uint16_t>(port));
    std::string reply;
    // This open for View7 sends 1 as its first trailing word; its reply is read for the handle but
    // its telid is not compared.
    c.Send(Le32(100210) + Field("DS", 33) + Field("View7", 295) + Le32(1) + Le32(0) +
           Le32(0));
    c.Recv(1, &reply);
    const int32_t handle = static_cast<int32_t>(
        LoadLE32(reinterpret_cast<const uint8_t*>(reply.data()) + 12));
    // Body: the 336-byte head, a count of 100, then 100 records of 4 + 4 + 162 + 70 = 240 bytes
    // each, 24340 bytes in all.
    std::string batch = Head(106110, "View7", handle) + Le32(100);
    for (int i = 0; i < 100; ++i)
      batch += Le32(1) + Le32(0) + Field("T9", 162) + Field("NEW" + std::to_string(i), 70);
    // The time covers the send and the first reply frame only.
    auto t0 = std::chrono::steady_clock::now();
    c.Send(batch);
    if (c.Recv(1) != 106120) {
      std::fprintf(stderr, "batch failed\n");
      return 1;
    }
    std::printf("view-batch100 ms=%.0f\n", std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - t0).count());
  }
  control->Stop();
  WaitState(*control, kStateStopped);
  // The server control is destroyed while view is still alive and before its folder is deleted.
  control.reset();
  fs::remove_all(dir);
  return 0;
}
