// A client's session thread: counted in, its store context opened, requests
// received, routed and answered until the client ends, goes idle or fails.
#include "server/core/session.h"

#include <atomic>
#include <list>
#include <mutex>

#include "platform/clock.h"
#include "platform/env.h"
#include "server/core/core_texts.h"
#include "server/core/event_log.h"
#include "server/core/frame_io.h"
#include "server/core/server_state.h"

namespace {

// The live sessions for ListSessions; the lock is a leaf.
struct SessionRecord {
  std::string peer;
  int64_t connected_since = 0;
  std::atomic<uint64_t> requests{0};
  std::atomic<int64_t> last_activity_ms{0};  // monotonic
};
std::mutex g_sessions_mu;
std::list<SessionRecord> g_sessions;
std::atomic<uint64_t> g_requests{0};

// The session's entry in the list for its lifetime.
class ListedSession {
 public:
  explicit ListedSession(platform::SocketHandle sock) {
    std::lock_guard<std::mutex> lk(g_sessions_mu);
    it_ = g_sessions.emplace(g_sessions.end());
    it_->peer = platform::SocketPeerAddress(sock);
    it_->connected_since = platform::NowSeconds();
    it_->last_activity_ms = platform::MonotonicMs();
  }
  ~ListedSession() {
    std::lock_guard<std::mutex> lk(g_sessions_mu);
    g_sessions.erase(it_);
  }
  ListedSession(const ListedSession&) = delete;
  ListedSession& operator=(const ListedSession&) = delete;
  SessionRecord* record() { return &*it_; }

 private:
  std::list<SessionRecord>::iterator it_;
};

// Ends a stop when this was the last one out: the server and timer threads
// have finished and no session is left.
// REQUIRES: ServerMutex held.
void LeaveSessionHeld() {
  --SessionCount;
  if (ServerState == kStateStopping && SessionCount < 1 && ListenActive == kActiveNo &&
      TimerActive == kActiveNo) {
    ServerState = kStateStopped;
    ApplyStateDisplay(StateDisplay::kStopped);
  }
}

// The session's place in SessionCount, given back when it ends.
class CountedSession {
 public:
  CountedSession() = default;
  CountedSession(const CountedSession&) = delete;
  CountedSession& operator=(const CountedSession&) = delete;
  // False with 0x8120 when kMaxSessions are counted already. A session whose
  // wait for ServerMutex fails goes on uncounted, as it always has.
  bool Enter(Status* status) {
    MutexLock lock(ServerMutex);
    if (!lock.ok()) return true;
    if (SessionCount >= kMaxSessions) {
      *status = kStatusTooManySessions;
      return false;
    }
    ++SessionCount;
    counted_ = true;
    return true;
  }
  ~CountedSession() {
    if (!counted_) return;
    MutexLock lock(ServerMutex);
    if (!lock.ok()) {
      EventLine(Format(kTxtSessionAbnormalEnd, static_cast<unsigned short>(lock.status())).c_str());
      return;
    }
    LeaveSessionHeld();
  }

 private:
  bool counted_ = false;
};

// The session's store context, closed when the session ends.
class SessionContext {
 public:
  explicit SessionContext(const ServiceHooks& hooks) : hooks_(hooks) {}
  SessionContext(const SessionContext&) = delete;
  SessionContext& operator=(const SessionContext&) = delete;
  bool Open(Status* status) {
    open_ = hooks_.open_context(status) == 0;
    return open_;
  }
  ~SessionContext() {
    Status st;
    if (open_) hooks_.close_context(&st);
  }

 private:
  const ServiceHooks& hooks_;
  bool open_ = false;
};

// How the request loop ended.
struct LoopEnd {
  bool failed = false;
  bool send_failed = false;  // the peer's socket took no more
  int32_t last_telid = 0;
};

// A body of 1-3 bytes carries only part of a telid: read what is there.
int32_t TelidOf(const uint8_t* frame) {
  uint8_t bytes[4] = {};
  uint32_t len = FrameBodyLength(frame);
  for (uint32_t i = 0; i < 4 && i < len; ++i) bytes[i] = FrameBody(frame)[i];
  return static_cast<int32_t>(LoadLE32(bytes));
}

// Receives, routes and answers requests until 400110, an orderly end of the
// connection, or the first failure (reported through *status).
LoopEnd ServeRequests(platform::SocketHandle sock, const ServiceHooks& hooks,
                      SessionRecord* record, Status* status) {
  LoopEnd end;
  ReplyList replies;
  RecvAhead ahead;
  for (;;) {
    // Declared first, destroyed last: the body stays counted against the
    // budget until the request is answered and freed.
    BodyReservation reserved;
    Frame request;
    int r = RecvFrame(sock, &request, &reserved, status, &ahead);
    if (r == 1) return end;
    if (r != 0) break;
    if (FrameBodyLength(request.get()) == 0) {
      *status = kStatusEmptyRequest;
      break;
    }
    int32_t telid = TelidOf(request.get());
    ++record->requests;
    ++g_requests;
    record->last_activity_ms = platform::MonotonicMs();
    DebugLine(Format(kTxtSessionTelid, telid).c_str());
    end.last_telid = telid;
    if (telid == kEndSessionTelid) return end;
    Dispatcher dispatch = hooks.dispatcher_for(telid);
    if (dispatch == nullptr) {
      *status = kStatusUnroutedTelid;
      break;
    }
    replies.clear();
    if (dispatch(request.get(), &replies, status) != 0) break;
    int sent = SendFrames(sock, replies, status);
    replies.clear();
    if (sent != 0) {
      *status = kStatusSend;
      end.send_failed = true;
      break;
    }
  }
  end.failed = true;
  return end;
}

void RunSession(platform::SocketHandle handle, const ServiceHooks& hooks) {
  EventLine(kTxtSessionStart);
  {
    // Destroyed in reverse: the socket closes, then the context, then the
    // session leaves the count.
    CountedSession counted;
    SessionContext context(hooks);
    platform::ScopedSocket sock(handle);
    ListedSession listed(handle);
    Status status = 0;
    LoopEnd end;
    if (!counted.Enter(&status) || !context.Open(&status))
      end.failed = true;
    else
      end = ServeRequests(sock.get(), hooks, listed.record(), &status);
    if (end.failed) {
      SendErrorReply(sock.get(), status, /*wait_when_full=*/!end.send_failed);
      EventLine(Format(kTxtSessionFailure, static_cast<long>(end.last_telid),
                       static_cast<unsigned short>(status)).c_str());
    }
  }
  EventLine(kTxtSessionEnd);
  ServerThreadLeave();
}

}  // namespace

std::vector<SessionInfo> ListSessions() {
  std::vector<SessionInfo> out;
  int64_t now = platform::MonotonicMs();
  std::lock_guard<std::mutex> lk(g_sessions_mu);
  for (const SessionRecord& r : g_sessions)
    out.push_back(SessionInfo{r.peer, r.connected_since, r.requests.load(),
                              now - r.last_activity_ms.load()});
  return out;
}

uint64_t RequestsServed() { return g_requests.load(); }

int StartSessionThread(platform::SocketHandle sock, const ServiceHooks& hooks, Status* status) {
  *status = 0;
  ServerThreadEnter();
  if (!platform::Env::Current()->StartThread([sock, hooks] { RunSession(sock, hooks); })) {
    ServerThreadLeave();
    // Nobody else will ever close it.
    platform::SocketClose(sock);
    *status = kStatusThreadStart;
  }
  return 0;
}
