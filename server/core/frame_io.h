// Receiving and sending frames on a session socket.
//
// The socket is non-blocking. A receive takes what has arrived at once; only
// when nothing is there does it wait, at most the poll interval, and check
// whether the server is stopping and whether its time limit has passed, so a
// session ends within about a second of a stop and a stalled, trickling or
// vanished peer never holds its thread. A busy session sees a stop before
// each receive.
#ifndef SERVER_CORE_FRAME_IO_H_
#define SERVER_CORE_FRAME_IO_H_

#include <cstdint>
#include <vector>

#include "platform/socket.h"
#include "server/core/body_budget.h"
#include "server/core/memory.h"
#include "server/core/status.h"

constexpr int32_t kErrorReplyTelid = 900000;
constexpr int32_t kEndSessionTelid = 400110;
// Larger request bodies are refused (0x8101) before anything is allocated.
constexpr uint32_t kMaxBodyLength = 64u << 20;

// 0: a whole frame in *out, its body length held in *reserved (from the
// server-wide budget of server/core/body_budget.h) until the caller releases
// or destroys it. 1: orderly end (server stopping 0x8118; idle, too slow or
// connection lost 0x8119), no frame. -1: failure with status, no frame.
// A body longer than kMaxBodyLength is refused with 0x8101 before anything
// is allocated. The body's buffer grows as its bytes arrive and is charged
// to the budget as it grows (never for the length the header announces);
// a growth that would take the bodies in flight above the budget is refused
// with 0x8101.
// Before a request's first byte the peer may be idle for the idle limit;
// from its first byte the whole request must arrive within the idle limit.
// Whatever *reserved held before is given back first; after -1 or 1 it
// holds nothing.
//
// With ahead, a request's header and as much of what follows as fits are
// taken in one receive; bytes beyond the frame stay in ahead for the next
// call. Without it, exactly the frame's bytes are read.
struct RecvAhead {
  static constexpr size_t kSize = 16384;
  char bytes[kSize];
  size_t start = 0, end = 0;  // the bytes not yet handed out
};
int RecvFrame(platform::SocketHandle sock, Frame* out, BodyReservation* reserved,
              Status* status, RecvAhead* ahead = nullptr);

// Sends the frames in order, each completely. 0, or -1 with 0x8111 on the
// first failed send (later frames are not sent). Never frees the frames.
// A peer that stops reading is waited for until a stop or the idle limit;
// without wait_when_full the send gives up at once instead.
int SendFrames(platform::SocketHandle sock, int count, const uint8_t* const* frames,
               Status* status, bool wait_when_full = true);
int SendFrames(platform::SocketHandle sock, const std::vector<Frame>& frames, Status* status);

// Sends the 20-byte error reply: telid 900000, result -1, status, 2 zeros.
// After a send that already gave up on a full socket, pass wait_when_full
// false: the reply is tried once and the session does not wait a second
// idle period for a peer that does not read.
int SendErrorReply(platform::SocketHandle sock, Status status, bool wait_when_full = true);

#endif  // SERVER_CORE_FRAME_IO_H_
