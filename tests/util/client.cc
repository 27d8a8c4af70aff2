#include "tests/util/client.h"

#include "platform/socket.h"

namespace testutil {

uint16_t FreePort() {
  platform::ScopedSocket s(platform::SocketCreateTcp());
  if (s.get() == platform::kInvalidSocket || !platform::SocketBindAny(s.get(), 0)) return 0;
  return platform::SocketLocalPort(s.get());
}

}  // namespace testutil
