// The frame reader: whatever bytes a peer sends and then closes on, RecvFrame
// gives whole frames or ends cleanly, and holds nothing of the body budget
// once a frame is let go.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/socket.h"
#include "server/core/body_budget.h"
#include "server/core/frame_io.h"
#include "server/core/intervals.h"
#include "server/core/server_state.h"
#include "server/core/sync.h"

namespace {

platform::SocketHandle g_listener = platform::kInvalidSocket;

void SetUpOnce() {
  Intervals iv;
  iv.poll_ms = 10;
  iv.idle_limit_ms = 200;
  iv.retry_ms = 1;
  SetIntervalsForTesting(iv);
  // Large announced bodies meet the budget, not the allocator.
  SetBodyBudgetForTesting(int64_t{1} << 20);
  if (MutexCreate(&ServerMutex) != 0) std::abort();
  ServerState = kStateRunning;
  g_listener = platform::SocketCreateTcp();
  if (g_listener == platform::kInvalidSocket || !platform::SocketBindAny(g_listener, 0) ||
      !platform::SocketListen(g_listener, 4))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::ScopedSocket client(platform::SocketConnectLoopback(platform::SocketLocalPort(g_listener)));
  std::string peer;
  platform::ScopedSocket server(platform::SocketAccept(g_listener, &peer));
  if (client.get() == platform::kInvalidSocket || server.get() == platform::kInvalidSocket)
    std::abort();
  platform::SocketSetNonBlocking(server.get(), true);
  size_t sent = 0;
  while (sent < size) {
    long n = platform::SocketSend(client.get(), reinterpret_cast<const char*>(data) + sent,
                                  size - sent);
    if (n <= 0) std::abort();
    sent += static_cast<size_t>(n);
  }
  client.Reset();  // the peer is done: every receive ends at once after this

  for (;;) {
    BodyReservation reserved;
    Frame frame;
    Status status = 0;
    int r = RecvFrame(server.get(), &frame, &reserved, &status);
    if (r != 0) {
      if (frame || reserved.held() != 0 || status == 0) std::abort();
      break;
    }
    if (!frame || reserved.held() != FrameBodyLength(frame.get())) std::abort();
  }
  if (BodyBytesInFlight() != 0) std::abort();
  return 0;
}
