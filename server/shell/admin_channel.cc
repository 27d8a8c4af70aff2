// The administration channel: its socket and thread, the requests, and the
// two forms of every answer.
//
// Sections: words and JSON; the figures (status, sessions, locks); unlock
// and stop; the request line; the channel's thread.
#include "server/shell/admin_channel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/local_socket.h"
#include "platform/registry.h"
#include "platform/sjis.h"
#include "platform/thread.h"
#include "server/core/event_log.h"
#include "server/core/intervals.h"
#include "server/core/operator_notes.h"
#include "server/core/server_state.h"
#include "server/core/session.h"
#include "server/engine/store_paths.h"
#include "server/locks/lock_table.h"
#include "server/store/definition_store.h"
#include "server/shell/shell_texts.h"

namespace {

// ---- Words and JSON ----------------------------------------------------------

std::string Utf8(const std::string& sjis) { return platform::Cp932ToUtf8(sjis); }

std::string J(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Formats a seconds value in local time as "YYYY-MM-DD HH:MM:SS".
std::string TimeText(int64_t t) {
  platform::LocalTime lt = platform::ToLocalTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", lt.year, lt.month, lt.day,
                lt.hour, lt.minute, lt.second);
  return text;
}

// Negative spans print as 0s. There are three forms: under a minute, 42 gives "42s"; under an
// hour, 307 gives "5m07s"; otherwise seconds are dropped, so 3725 gives "1h02m".
std::string Duration(int64_t s) {
  if (s < 0) s = 0;
  char text[32];
  if (s < 60)
    std::snprintf(text, sizeof text, "%llds", static_cast<long long>(s));
  else if (s < 3600)
    std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  else
    std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60));
  return text;
}

// Rows printed with aligned columns; widths count UTF-8 characters.
std::string Columns(const std::vector<std::vector<std::string>>& rows) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which is the character
  // count, so a two-byte "é" counts as 1.
  auto width = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  // Rows may differ in length, so w grows to the longest row and each column takes the widest cell
  // found in it.
  std::vector<size_t> w;
  for (const auto& r : rows)
    for (size_t i = 0; i < r.size(); ++i) {
      if (w.size() <= i) w.push_back(0);
      w[i] = std::max(w[i], width(r[i]));
    }
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      // Pads each cell to its column width plus two spaces, so a cell "ab" in a column 5 wide gets
      // 3+2 spaces. The last cell of a row gets no padding, so lines have no trailing blanks.
      if (i + 1 < r.size()) line += std::string(w[i] - width(r[i]) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

// Both forms end in a newline; the JSON form puts the text under the "error" key.
AdminAnswer Error(bool json, const std::string& text) {
  return AdminAnswer{AdminAnswer::kError, json ? "{\"error\":" + J(text) + "}\n" : text + "\n"};
}

// Any value other than the three named states prints as "stopped".
const char* StateName(int state) {
  switch (state) {
    case kStateRunning: return "running";
    case kStateStarting: return "starting";
    case kStateStopping: return "stopping";
    default: return "stopped";
  }
}

// A request that reads the lock table or the store enters as a store
// visitor, so that the store does not go while it works.
class StoreVisit {
 public:
  // Enters the store visit while holding ServerMutex and releases the mutex when the constructor
  // returns; the visit itself lasts until destruction. ok_ stays false if the mutex was not got or
  // the entry was refused, and the destructor leaves only a visit that was entered, so a refused
  // entry is never left.
  StoreVisit() {
    MutexLock lock(ServerMutex);
    ok_ = lock.ok() && StoreVisitEnterHeld();
  }
  ~StoreVisit() {
    if (ok_) StoreVisitLeave();
  }
  StoreVisit(const StoreVisit&) = delete;
  StoreVisit& operator=(const StoreVisit&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The answer given wherever a store visit is refused.
constexpr char kNotRunning[] = "the service is not running (or is starting or stopping)";

// ---- The channel's state -------------------------------------------------------

struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;    // a thread serves the socket
  bool ended = true;    // that thread has left
  // Serve's loop and ReadLine read this flag without taking mu; AdminChannelClose sets it and
  // AdminChannelOpen clears it.
  std::atomic<bool> closing{false};
  int64_t started = 0;  // when the service came up
  // RequestsServed() as it was when the channel opened; status subtracts it, so its count covers
  // only requests since then.
  uint64_t requests_base = 0;
};
Channel g_channel;
// Set by a stop answer and cleared by TakeAdminStopRequest; the stop itself belongs to whoever
// takes the flag.
std::atomic<bool> g_stop_requested{false};

// ---- The figures ---------------------------------------------------------------

struct FileFigures {
  std::string name, path;
  uint64_t size = 0;
  int64_t modified = 0;  // seconds; 0: no file
};

// The name is whatever follows the last '/', or the whole path when it has no slash. modified
// stays 0 when the path is empty or either query fails. The time comes in nanoseconds and is
// truncated to seconds, so 1.5e9 ns gives 1.
FileFigures Figures(StorePathSlot slot) {
  FileFigures f;
  f.path = StorePath(slot);
  size_t slash = f.path.rfind('/');
  f.name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
  platform::Env* env = platform::Env::Current();
  int64_t ns = 0;
  if (!f.path.empty() && env->GetFileSize(f.path, &f.size) == 0 &&
      env->GetModTime(f.path, &ns) == 0)
    f.modified = ns / 1000000000;
  return f;
}

// Reads the state and session count under ServerMutex, then the lock-table figures and file
// figures inside a store visit. Formatting happens after both are released. A state of -1 marks a
// mutex that was not got.
AdminAnswer StatusAnswer(bool json) {
  int state = -1, sessions = 0;
  {
    MutexLock lock(ServerMutex);
    if (lock.ok()) {
      state = ServerState;
      sessions = SessionCount;
    }
  }
  if (state < 0) return Error(json, "the server mutex was not free within its wait");
  LockTableStats locks;
  std::vector<FileFigures> files;
  {
    StoreVisit visit;
    if (!visit.ok()) return Error(json, kNotRunning);
    Status st;
    if (LockTableStatsGet(&locks, &st) != 0)
      return Error(json, "the lock table was not free within its wait");
    // The view file comes first, then the data-source file, and both answer forms list them in
    // this order.
    files = {Figures(kPathViewFile), Figures(kPathDsFile)};
  }
  uint64_t requests = RequestsServed() - g_channel.requests_base;
  std::string out;
  if (json) {
    out = "{\"state\":" + J(StateName(state)) + ",\"started\":" + J(TimeText(g_channel.started)) +
          ",\"started_unix\":" + std::to_string(g_channel.started) +
          ",\"sessions\":{\"now\":" + std::to_string(sessions) +
          ",\"limit\":" + std::to_string(kMaxSessions) + "}" +
          ",\"lock_handles\":{\"in_use\":" + std::to_string(locks.in_use) +
          ",\"table_size\":" + std::to_string(locks.slots) + "}" +
          ",\"requests\":" + std::to_string(requests) +
          ",\"commits\":{\"made\":" + std::to_string(locks.commits) +
          ",\"failed\":" + std::to_string(locks.failed_commits) + "},\"files\":[";
    for (size_t i = 0; i < files.size(); ++i) {
      const FileFigures& f = files[i];
      // last_commit is null when no modification time was read.
      out += std::string(i ? "," : "") + "{\"name\":" + J(f.name) + ",\"path\":" + J(Utf8(f.path)) +
             ",\"size\":" + std::to_string(f.size) + ",\"last_commit\":" +
             (f.modified ? J(TimeText(f.modified)) : "null") + "}";
    }
    out += "]}\n";
  } else {
    std::vector<std::vector<std::string>> rows = {
        {"state", StateName(state)},
        {"started", TimeText(g_channel.started)},
        {"sessions", std::to_string(sessions) + " of " + std::to_string(kMaxSessions)},
        {"lock handles", std::to_string(locks.in_use) + " in a table of " +
                             std::to_string(locks.slots)},
        {"requests", std::to_string(requests)},
        {"commits", std::to_string(locks.commits) + " made, " +
                        std::to_string(locks.failed_commits) + " failed"}};
    for (const FileFigures& f : files)
      rows.push_back({f.name, std::to_string(f.size) + " bytes, last commit " +
                                  (f.modified ? TimeText(f.modified) : "none")});
    out = Columns(rows);
  }
  return AdminAnswer{AdminAnswer::kOk, out};
}

// Idle milliseconds are truncated to whole seconds, so 1999 ms shows as 1.
AdminAnswer SessionsAnswer(bool json) {
  std::vector<SessionInfo> list = ListSessions();
  std::string out;
  if (json) {
    out = "{\"sessions\":[";
    for (size_t i = 0; i < list.size(); ++i) {
      const SessionInfo& s = list[i];
      out += std::string(i ? "," : "") + "{\"peer\":" + J(s.peer) +
             ",\"connected_since\":" + J(TimeText(s.connected_since)) +
             ",\"requests\":" + std::to_string(s.requests) +
             ",\"idle_s\":" + std::to_string(s.idle_ms / 1000) + "}";
    }
    out += "]}\n";
  } else {
    std::vector<std::vector<std::string>> rows = {{"PEER", "CONNECTED", "REQUESTS", "IDLE"}};
    for (const SessionInfo& s : list)
      rows.push_back({s.peer.empty() ? "-" : s.peer, TimeText(s.connected_since),
                      std::to_string(s.requests), Duration(s.idle_ms / 1000)});
    out = Columns(rows);
  }
  return AdminAnswer{AdminAnswer::kOk, out};
}

// One lock as the operator sees it.
struct LockLine {
  int32_t handle = 0;
  std::string kind;  // "view", "data source", "none"
  std::string object, data_source;  // Shift-JIS
  std::string mode;  // "shared", "exclusive", "none"
  int64_t idle_s = 0;
  bool uncommitted = false;
};

// Any state other than exclusive or shared prints as "none".
const char* ModeName(int16_t state) {
  return state == kLockExclusive ? "exclusive" : state == kLockShared ? "shared" : "none";
}

// The lines of every handle in use (or of one handle), oldest slot first.
// REQUIRES: a store visit.
std::vector<LockLine> LockLines(int32_t only = -1) {
  // LockTableSnapshot returns the number of slots in use, which can exceed the buffer. In that
  // case the buffer grows to that count plus 64 and the snapshot is taken again, so a count that
  // rose in the meantime still fits.
  std::vector<LockEntry> slots(64);
  for (;;) {
    int n = LockTableSnapshot(slots.data(), static_cast<int>(slots.size()));
    if (n <= static_cast<int>(slots.size())) {
      slots.resize(static_cast<size_t>(n));
      break;
    }
    slots.resize(static_cast<size_t>(n) + 64);
  }
  // Caches StoreHasUncommittedEdits per kind and name, so an object locked by several handles is
  // asked about once.
  std::map<std::pair<int, std::string>, bool> edits;  // asked once per object
  auto uncommitted = [&](int kind, const std::string& name) {
    auto key = std::make_pair(kind, name);
    auto it = edits.find(key);
    if (it == edits.end())
      it = edits.emplace(key, StoreHasUncommittedEdits(static_cast<DefinitionKind>(kind), name))
               .first;
    return it->second;
  };
  int64_t now = platform::NowSeconds();
  std::vector<LockLine> out;
  for (const LockEntry& e : slots) {
    if (!e.inUse || (only >= 0 && e.handle != only)) continue;
    LockLine base;
    base.handle = e.handle;
    // Seconds since the handle was last used.
    base.idle_s = now - e.lastUsed;
    // A view line also carries the data-source name when the same handle locks a data source, and
    // the text form prints it as "(in ...)".
    if (e.viewState != kLockNone) {
      LockLine l = base;
      l.kind = "view";
      l.object = e.viewName;
      if (e.dsState != kLockNone) l.data_source = e.dsName;
      l.mode = ModeName(e.viewState);
      l.uncommitted = uncommitted(kKindViews, e.viewName);
      out.push_back(l);
    }
    // A data source gets its own line only when there is no view lock or when it is held
    // exclusive. A shared view over a shared data source gives one line; over an exclusive data
    // source it gives two.
    if (e.dsState != kLockNone && (e.viewState == kLockNone || e.dsState == kLockExclusive)) {
      LockLine l = base;
      l.kind = "data source";
      l.object = e.dsName;
      l.mode = ModeName(e.dsState);
      l.uncommitted = uncommitted(kKindDataSources, e.dsName);
      out.push_back(l);
    }
    // A handle in use with neither lock still gets a "none" line, so it appears in the list.
    if (e.viewState == kLockNone && e.dsState == kLockNone) {
      LockLine l = base;
      l.kind = "none";
      l.mode = "none";
      out.push_back(l);
    }
  }
  return out;
}

// The JSON form returns a bare array that callers wrap under their own key. In the text form an
// empty object prints "-", and "none" lines show "-" for UNCOMMITTED.
std::string LockBody(const std::vector<LockLine>& lines, bool json) {
  if (json) {
    std::string out = "[";
    for (size_t i = 0; i < lines.size(); ++i) {
      const LockLine& l = lines[i];
      out += std::string(i ? "," : "") + "{\"handle\":" + std::to_string(l.handle) +
             ",\"kind\":" + J(l.kind) + ",\"object\":" + J(Utf8(l.object));
      if (!l.data_source.empty()) out += ",\"data_source\":" + J(Utf8(l.data_source));
      out += ",\"mode\":" + J(l.mode) + ",\"idle_s\":" + std::to_string(l.idle_s) +
             ",\"uncommitted\":" + (l.uncommitted ? "true" : "false") + "}";
    }
    return out + "]";
  }
  std::vector<std::vector<std::string>> rows = {
      {"HANDLE", "KIND", "OBJECT", "MODE", "IDLE", "UNCOMMITTED"}};
  for (const LockLine& l : lines) {
    std::string object = l.object.empty() ? "-" : Utf8(l.object);
    if (!l.data_source.empty()) object += " (in " + Utf8(l.data_source) + ")";
    rows.push_back({std::to_string(l.handle), l.kind, object, l.mode, Duration(l.idle_s),
                    l.kind == "none" ? "-" : l.uncommitted ? "yes" : "no"});
  }
  return Columns(rows);
}

// The visit stays open across LockLines, as that function requires.
AdminAnswer LocksAnswer(bool json) {
  StoreVisit visit;
  if (!visit.ok()) return Error(json, kNotRunning);
  std::vector<LockLine> lines = LockLines();
  return AdminAnswer{AdminAnswer::kOk,
                     json ? "{\"locks\":" + LockBody(lines, true) + "}\n" : LockBody(lines, false)};
}

// ---- Unlock and stop -------------------------------------------------------------

int RollBack(int kind, const std::string& name, bool* discarded, Status* status) {
  return StoreRollBackObject(static_cast<DefinitionKind>(kind), name, discarded, status);
}

// The event line of an unlock: the handle, each object, its mode and what
// became of its edits.
std::string UnlockEventLine(const LockEntry& e, const bool discarded[2]) {
  // Both helpers index discarded as UnlockAnswer does: [1] holds the view's fate and [0] the data
  // source's. Only exclusive locks get a note on discarded edits; shared ones add nothing.
  auto mode = [](int16_t s) {
    return s == kLockExclusive ? kTxtAdminModeExclusive : kTxtAdminModeShared;
  };
  auto fate = [](int16_t s, bool d) {
    return s != kLockExclusive ? "" : d ? kTxtAdminDiscarded : kTxtAdminNothingDiscarded;
  };
  std::string line = Format(kTxtAdminUnlock, e.handle);
  if (e.viewState != kLockNone)
    line += Format(kTxtAdminUnlockView, e.viewName, mode(e.viewState)) +
            fate(e.viewState, discarded[1]);
  if (e.dsState != kLockNone)
    line += Format(kTxtAdminUnlockDataSource, e.dsName, mode(e.dsState)) +
            fate(e.dsState, discarded[0]);
  return line;
}

AdminAnswer UnlockAnswer(bool json, const std::string& operand, bool confirmed) {
  char* end = nullptr;
  // An empty operand becomes -1. Because handle < 0 is tested first, end (still null in that case)
  // is never read. Otherwise strtol must consume the whole operand, so "12x" is refused, and the
  // value must lie in 0..kLockHandleValues-1.
  long handle = operand.empty() ? -1 : std::strtol(operand.c_str(), &end, 10);
  if (handle < 0 || handle >= kLockHandleValues || *end != '\0')
    return Error(json, "unlock needs a lock handle (0-32767), not '" + operand + "'");
  StoreVisit visit;
  if (!visit.ok()) return Error(json, kNotRunning);
  std::vector<LockLine> lines = LockLines(static_cast<int32_t>(handle));
  // No lines means the handle is not in use.
  if (lines.empty()) return Error(json, "no lock handle " + operand + " is in use");
  // Without "yes", the answer is a confirm that lists what would be released, and nothing changes.
  if (!confirmed) {
    return AdminAnswer{AdminAnswer::kConfirm,
                       json ? "{\"unlock\":" + LockBody(lines, true) + "}\n"
                            : LockBody(lines, false)};
  }
  LockEntry before;
  bool discarded[2];
  Status st = 0;
  // LockHandleBreak fills before with the entry as it stood and discarded with each object's fate.
  // On failure the status is shown as four hex digits and the handle keeps its locks.
  if (LockHandleBreak(static_cast<int32_t>(handle), RollBack, &before, discarded, &st) != 0) {
    char code[8];
    std::snprintf(code, sizeof code, "%04x", st);
    return Error(json, "lock handle " + operand + " was not released [0x" + code +
                           "]: its edits could not be rolled back or the others' edits "
                           "committed; it keeps its locks (see the event lines)");
  }
  // The event line is written before the answer goes out.
  EventLine(UnlockEventLine(before, discarded).c_str());
  std::vector<std::string> parts, items;
  // Builds the text part and the JSON item side by side; the answer uses only one of the two
  // lists.
  auto add = [&](const char* kind, const char* name, int16_t state, bool d,
                 const std::string& in) {
    std::string part = std::string(kind) + " " + Utf8(name) + in + " " + ModeName(state);
    if (state == kLockExclusive)
      part += d ? ", uncommitted edits discarded" : ", no uncommitted edits";
    parts.push_back(part);
    items.push_back("{\"kind\":" + J(kind) + ",\"object\":" + J(Utf8(name)) +
                    ",\"mode\":" + J(ModeName(state)) +
                    ",\"discarded\":" + (d ? "true" : "false") + "}");
  };
  if (before.viewState != kLockNone)
    add("view", before.viewName, before.viewState, discarded[1],
        before.dsState != kLockNone ? " (in " + Utf8(before.dsName) + ")" : "");
  // Follows the same selection rule as LockLines, so the result names the same objects the confirm
  // listed.
  if (before.dsState != kLockNone &&
      (before.viewState == kLockNone || before.dsState == kLockExclusive))
    add("data source", before.dsName, before.dsState, discarded[0], "");
  std::string out;
  if (json) {
    out = "{\"unlocked\":{\"handle\":" + std::to_string(handle) + ",\"locks\":[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    out += "]}}\n";
  } else {
    out = "unlocked handle " + std::to_string(handle);
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "; " : ": ") + parts[i];
    out += "\n";
  }
  return AdminAnswer{AdminAnswer::kOk, out};
}

// Without "yes", it counts the exclusive lock lines and asks for confirmation only when there is
// at least one; with none held, it stops at once. With "yes", it only checks under the mutex that
// the service is running.
AdminAnswer StopAnswer(bool json, bool confirmed) {
  if (!confirmed) {
    StoreVisit visit;
    if (!visit.ok()) return Error(json, kNotRunning);
    int exclusive = 0;
    for (const LockLine& l : LockLines())
      exclusive += l.mode == "exclusive";
    if (exclusive > 0) {
      std::string text = std::to_string(exclusive) +
                         " exclusive lock(s) are held; a stop discards their uncommitted edits";
      return AdminAnswer{AdminAnswer::kConfirm,
                         json ? "{\"exclusive_locks\":" + std::to_string(exclusive) +
                                    ",\"text\":" + J(text) + "}\n"
                              : text + "\n"};
    }
  } else {
    MutexLock lock(ServerMutex);
    if (!lock.ok() || ServerState != kStateRunning) return Error(json, kNotRunning);
  }
  g_stop_requested = true;
  return AdminAnswer{AdminAnswer::kOk,
                     json ? std::string("{\"stopping\":true}\n") : "stopping the service\n"};
}

// ---- The channel's thread ----------------------------------------------------------

constexpr size_t kMaxRequestLine = 1024;
// Used both as the read deadline for a request and as the socket timeouts of each connection.
constexpr int kRequestTimeMs = 10000;

// Reads one request line; false when none came whole in time, the peer
// closed first, or the channel is closing.
bool ReadLine(platform::SocketHandle s, std::string* line) {
  line->clear();
  int64_t deadline = platform::MonotonicMs() + kRequestTimeMs;
  char buf[256];
  while (line->find('\n') == std::string::npos) {
    if (g_channel.closing || platform::MonotonicMs() > deadline ||
        line->size() > kMaxRequestLine)
      return false;
    platform::Readiness r = platform::SocketWaitReadable(s, GetIntervals().poll_ms);
    if (r == platform::Readiness::kTimeout) continue;
    if (r == platform::Readiness::kError) return false;
    long n = platform::SocketRecv(s, buf, sizeof buf);
    if (n <= 0) return false;
    line->append(buf, static_cast<size_t>(n));
  }
  // Anything after the first newline is dropped.
  line->resize(line->find('\n'));
  // Strips the carriage return of a CRLF line ending.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Loops over partial sends and gives up silently when a send returns zero or less.
void SendAll(platform::SocketHandle s, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    long n = platform::SocketSend(s, bytes.data() + off, bytes.size() - off);
    if (n <= 0) return;  // the peer left, or stopped reading for too long
    off += static_cast<size_t>(n);
  }
}

// Each answer is a one-word head line (ok, confirm or error) followed by the body.
void Answer(platform::SocketHandle s, const AdminAnswer& a) {
  const char* head = a.kind == AdminAnswer::kOk        ? "ok\n"
                     : a.kind == AdminAnswer::kConfirm ? "confirm\n"
                                                       : "error\n";
  SendAll(s, head + a.body);
}

// Accepts with a poll_ms timeout so the loop sees closing. Each connection carries one request and
// one answer, and ScopedSocket closes it on every pass, including the continue paths. When the
// loop ends, the listener is closed and the socket file removed.
void Serve(platform::SocketHandle listener, std::string path) {
  const uint32_t me = platform::CurrentUserId();
  while (!g_channel.closing) {
    uint32_t uid = 0;
    platform::OsError e = 0;
    platform::ScopedSocket c(
        platform::LocalAccept(listener, GetIntervals().poll_ms, &uid, &e));
    if (c.get() == platform::kInvalidSocket) {
      // A plain accept timeout leaves e at 0 and loops at once; an accept error sleeps one poll
      // interval first.
      if (e != 0) platform::SleepMs(GetIntervals().poll_ms);  // never spin on a failure
      continue;
    }
    // A client that stops reading cannot hold the channel (or the stop).
    platform::SocketSetTimeouts(c.get(), kRequestTimeMs);
    // The peer's user id, reported by LocalAccept, must equal this process's user.
    if (uid != me) {
      Answer(c.get(), Error(false, "this channel serves the service's own user only"));
      continue;
    }
    std::string line;
    if (ReadLine(c.get(), &line)) Answer(c.get(), AdminRequest(line));
  }
  platform::SocketClose(listener);
  platform::Env::Current()->RemoveFile(path);
}

}  // namespace

std::string AdminSocketPath() {
  std::string folder = platform::RegistryFolder();
  // A slash is appended only when the folder lacks one; an empty folder yields the bare socket
  // name.
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder + kAdminSocketName;
}

// exchange returns the flag and clears it in one step, so each stop request is taken once.
bool TakeAdminStopRequest() { return g_stop_requested.exchange(false); }

// Splits the line on spaces and tabs. A leading "json" selects JSON, and a trailing "yes" is
// stripped only when there are at least two words: "json unlock 7 yes" gives JSON, confirmed, and
// the words unlock and 7, while a lone "yes" stays as the verb and is unknown. Extra words make
// any verb unknown.
AdminAnswer AdminRequest(const std::string& line) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t b = line.find_first_not_of(" \t", pos);
    if (b == std::string::npos) break;
    size_t e = line.find_first_of(" \t", b);
    if (e == std::string::npos) e = line.size();
    words.push_back(line.substr(b, e - b));
    pos = e;
  }
  bool json = !words.empty() && words[0] == "json";
  if (json) words.erase(words.begin());
  bool yes = words.size() > 1 && words.back() == "yes";
  if (yes) words.pop_back();
  const std::string verb = words.empty() ? "" : words[0];
  if (verb == "status" && words.size() == 1) return StatusAnswer(json);
  if (verb == "sessions" && words.size() == 1) return SessionsAnswer(json);
  if (verb == "locks" && words.size() == 1) return LocksAnswer(json);
  if (verb == "unlock" && words.size() == 2) return UnlockAnswer(json, words[1], yes);
  if (verb == "stop" && words.size() == 1) return StopAnswer(json, yes);
  return Error(json, "unknown request '" + line +
                         "'; the requests are status, sessions, locks, unlock HANDLE [yes] "
                         "and stop [yes]");
}

// Does nothing while the channel is open. If listening fails, an operator note is written and the
// channel stays closed. The stop flag, start time, request base and closing are reset before the
// thread starts. ServerThreadEnter is taken here and left by the thread when it finishes, or by
// this function if the thread cannot start.
void AdminChannelOpen() {
  {
    std::lock_guard<std::mutex> lk(g_channel.mu);
    if (g_channel.open) return;
  }
  const std::string path = AdminSocketPath();
  platform::SocketHandle listener = platform::kInvalidSocket;
  if (platform::OsError e = platform::LocalListen(path, &listener); e != 0) {
    OperatorNote("the administration channel " + path + " cannot be opened: " +
                 platform::OsErrorText(e) +
                 "; qlctl status, sessions, locks, unlock and stop are off until the next start");
    return;
  }
  g_stop_requested = false;
  g_channel.started = platform::NowSeconds();
  g_channel.requests_base = RequestsServed();
  g_channel.closing = false;
  {
    std::lock_guard<std::mutex> lk(g_channel.mu);
    g_channel.open = true;
    g_channel.ended = false;
  }
  ServerThreadEnter();
  bool started = platform::Env::Current()->StartThread([listener, path] {
    Serve(listener, path);
    {
      // ended is set under mu before the notify, so AdminChannelClose cannot miss the wake-up.
      std::lock_guard<std::mutex> lk(g_channel.mu);
      g_channel.ended = true;
    }
    g_channel.cv.notify_all();
    ServerThreadLeave();
  });
  // Undoes the opening: leaves the server thread, closes the listener, removes the socket file and
  // marks the channel closed and ended.
  if (!started) {
    ServerThreadLeave();
    platform::SocketClose(listener);
    platform::Env::Current()->RemoveFile(path);
    std::lock_guard<std::mutex> lk(g_channel.mu);
    g_channel.open = false;
    g_channel.ended = true;
    OperatorNote("the administration channel " + path +
                 " is off: the system refused a thread for it");
  }
}

// Sets closing and waits until the thread has ended; the wait releases mu meanwhile. open is
// cleared only after the thread is gone, and closing stays true until the next open.
void AdminChannelClose() {
  std::unique_lock<std::mutex> lk(g_channel.mu);
  if (!g_channel.open) return;
  g_channel.closing = true;
  g_channel.cv.wait(lk, [] { return g_channel.ended; });
  g_channel.open = false;
}
