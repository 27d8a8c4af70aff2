#include "server/core/frame_io.h"

#include <cstring>

#include "platform/clock.h"
#include "server/core/core_texts.h"
#include "server/core/event_log.h"
#include "server/core/intervals.h"
#include "server/core/server_state.h"

namespace {

constexpr size_t kMaxIo = 2147483647;

// Whether the server wants sessions to end, read without waiting: the state
// is only written under ServerMutex, but a session between requests needs no
// more than a current look at it. 1 when stopping (0x8118), else 0.
int StopRequested(Status* status) {
  uint8_t state = ServerState.load(std::memory_order_acquire);
  if (state == kStateStopped || state == kStateStopping) {
    *status = kStatusServerStopping;
    return 1;
  }
  return 0;
}

// As StopRequested, under ServerMutex: a session that waits checks that the
// server is still whole. -1 when the wait failed.
int CheckStop(Status* status) {
  MutexLock lock(ServerMutex);
  if (!lock.ok()) {
    *status = kStatusServerMutexWait;
    return -1;
  }
  return StopRequested(status);
}

bool IsConnectionLoss(int wsa) {
  return wsa == platform::kWsaENetDown || wsa == platform::kWsaEConnAborted ||
         wsa == platform::kWsaEConnReset;
}

void LogRecvError(int wsa) {
  char text[256];
  WinSockErrorTextOf("recv", wsa, text);
  EventLine(text);
}

// The time limits of one request. Before its first byte the session may be
// idle for the idle limit; from its first byte the whole request must arrive
// within the idle limit, so a peer that trickles a byte now and then cannot
// hold its session for ever.
struct RequestClock {
  int64_t waiting_since;   // when the receive began
  int64_t first_byte = -1;  // when the request's first byte came, or -1
};

// One step of a receive: check the time limit and the stop request, take
// what has arrived into buf[0..want), and only when nothing has, wait for
// data (at most the poll interval) and check the stop request again.
// Returns 0 with *got (0 when nothing came yet), 1 orderly end, -1 failure.
int ReceiveStep(platform::SocketHandle sock, char* buf, size_t want, RequestClock* clock,
                size_t* got, Status* status) {
  *got = 0;
  const Intervals& iv = GetIntervals();
  int64_t since = clock->first_byte >= 0 ? clock->first_byte : clock->waiting_since;
  if (platform::MonotonicMs() - since > iv.idle_limit_ms) {
    *status = kStatusIdleOrLost;
    return 1;
  }
  int r = StopRequested(status);
  if (r != 0) return r;
  long n = platform::SocketRecv(sock, buf, want > kMaxIo ? kMaxIo : want);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    if (clock->first_byte < 0) clock->first_byte = platform::MonotonicMs();
    return 0;
  }
  if (n == 0) {
    // The peer closed its side: nothing more can arrive, so the session is
    // over now rather than after the idle limit.
    *status = kStatusIdleOrLost;
    return 1;
  }
  int wsa = platform::LastSocketError();
  if (wsa == platform::kWsaEWouldBlock) {
    platform::SocketWaitReadable(sock, iv.poll_ms);
    return CheckStop(status);
  }
  if (IsConnectionLoss(wsa)) {
    *status = kStatusIdleOrLost;
    return 1;
  }
  *status = kStatusRecv;
  LogRecvError(wsa);
  return -1;
}

// Hands out up to n bytes held in ahead; returns how many.
size_t TakeAhead(RecvAhead* ahead, char* to, size_t n) {
  if (ahead == nullptr) return 0;
  size_t have = ahead->end - ahead->start;
  if (n > have) n = have;
  std::memcpy(to, ahead->bytes + ahead->start, n);
  ahead->start += n;
  if (ahead->start == ahead->end) ahead->start = ahead->end = 0;
  return n;
}

// Reads the frame into *out; see RecvFrame. On any end other than 0 the
// caller gives back what *reserved holds.
int ReceiveFrame(platform::SocketHandle sock, Frame* out, BodyReservation* reserved,
                 RecvAhead* ahead, Status* status) {
  RequestClock clock{platform::MonotonicMs()};
  if (ahead != nullptr && ahead->end > ahead->start) clock.first_byte = clock.waiting_since;
  uint8_t header[kFrameHeaderSize];
  size_t held = TakeAhead(ahead, reinterpret_cast<char*>(header), kFrameHeaderSize);
  while (held < kFrameHeaderSize) {
    size_t got = 0;
    int r;
    if (ahead != nullptr) {
      // The header and what follows of the body in one receive.
      r = ReceiveStep(sock, ahead->bytes, RecvAhead::kSize, &clock, &got, status);
      ahead->start = 0;
      ahead->end = got;
      held += TakeAhead(ahead, reinterpret_cast<char*>(header) + held, kFrameHeaderSize - held);
    } else {
      r = ReceiveStep(sock, reinterpret_cast<char*>(header) + held, kFrameHeaderSize - held,
                      &clock, &got, status);
      held += got;
    }
    if (r != 0) return r;
  }
  uint32_t body_length = LoadLE32(header + 4);
  if (body_length > kMaxBodyLength) {
    *status = kStatusNoMemory;
    return -1;
  }
  // The body's buffer grows as its bytes arrive, charged to the budget as
  // it grows; until the first of them is here, it holds nothing.
  GrowingFrame body(header, body_length, reserved);
  while (!body.whole()) {
    if (ahead != nullptr && !body.started() && ahead->start == ahead->end) {
      size_t got = 0;
      int r = ReceiveStep(sock, ahead->bytes, RecvAhead::kSize, &clock, &got, status);
      if (r != 0) return r;
      ahead->start = 0;
      ahead->end = got;
      continue;
    }
    size_t room = 0;
    uint8_t* to = body.Room(&room);
    if (to == nullptr) {
      *status = kStatusNoMemory;
      return -1;
    }
    size_t got = TakeAhead(ahead, reinterpret_cast<char*>(to), room);
    if (got == 0) {
      int r = ReceiveStep(sock, reinterpret_cast<char*>(to), room, &clock, &got, status);
      if (r != 0) return r;
    }
    body.Filled(got);
  }
  Frame frame = body.Take();
  if (!frame) {
    *status = kStatusNoMemory;
    return -1;
  }
  *out = std::move(frame);
  return 0;
}

}  // namespace

int RecvFrame(platform::SocketHandle sock, Frame* out, BodyReservation* reserved,
              Status* status, RecvAhead* ahead) {
  *status = 0;
  reserved->Release();
  int r = ReceiveFrame(sock, out, reserved, ahead, status);
  if (r != 0) reserved->Release();
  return r;
}

int SendFrames(platform::SocketHandle sock, int count, const uint8_t* const* frames,
               Status* status, bool wait_when_full) {
  *status = 0;
  int64_t last_progress = platform::MonotonicMs();
  bool stalled = false;
  for (int i = 0; i < count; ++i) {
    const char* pos = reinterpret_cast<const char*>(frames[i]);
    size_t left = size_t{FrameBodyLength(frames[i])} + kFrameHeaderSize;
    while (left > 0) {
      long n = platform::SocketSend(sock, pos, left > kMaxIo ? kMaxIo : left);
      if (n >= 0) {
        stalled = false;
        last_progress = platform::MonotonicMs();
        pos += n;
        left -= static_cast<size_t>(n);
        continue;
      }
      int wsa = platform::LastSocketError();
      if (wsa == platform::kWsaEWouldBlock) {
        // The peer is not reading: wait until the socket takes data again,
        // but not past a stop request or the idle limit, so that a client
        // that never reads cannot hold the session for ever.
        if (!wait_when_full) {
          *status = kStatusSend;
          return -1;
        }
        if (!stalled) EventLine(kTxtSendRetry);
        stalled = true;
        Status stop_status;
        if (CheckStop(&stop_status) != 0 ||
            platform::MonotonicMs() - last_progress > GetIntervals().idle_limit_ms) {
          *status = kStatusSend;
          return -1;
        }
        platform::SocketWaitWritable(sock, GetIntervals().retry_ms);
        continue;
      }
      *status = kStatusSend;
      char text[256];
      WinSockErrorTextOf("send", wsa, text);
      EventLine(text);
      return -1;
    }
  }
  return 0;
}

int SendFrames(platform::SocketHandle sock, const std::vector<Frame>& frames, Status* status) {
  std::vector<const uint8_t*> ptrs;
  ptrs.reserve(frames.size());
  for (const Frame& f : frames) ptrs.push_back(f.get());
  return SendFrames(sock, static_cast<int>(ptrs.size()), ptrs.data(), status);
}

int SendErrorReply(platform::SocketHandle sock, Status status, bool wait_when_full) {
  uint8_t reply[20] = {};
  StoreLE32(reply + 4, 12);
  StoreLE32(reply + 8, static_cast<uint32_t>(kErrorReplyTelid));
  StoreLE32(reply + 12, static_cast<uint32_t>(-1));
  StoreLE16(reply + 16, status);
  const uint8_t* frames[1] = {reply};
  Status st;
  return SendFrames(sock, 1, frames, &st, wait_when_full);
}
