// The protocol tests' client: the client library's connection and wire
// records under the names the tests have always used.
#ifndef TESTS_UTIL_CLIENT_H_
#define TESTS_UTIL_CLIENT_H_

#include <cstdint>

#include "client/connection.h"
#include "client/wire.h"

namespace testutil {

using Body = qlclient::Body;
using ReplyFrame = qlclient::Frame;

// A blocking connection to the server on 127.0.0.1:port; connected() tells
// whether it was made.
class Client : public qlclient::Connection {
 public:
  explicit Client(uint16_t port) { OpenLoopback(port); }
};

// A local port nobody listens on right now.
uint16_t FreePort();

}  // namespace testutil

#endif  // TESTS_UTIL_CLIENT_H_
