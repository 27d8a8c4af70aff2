// Request-and-answer steps the protocol tests share.
#ifndef TESTS_UTIL_PROTOCOL_CALLS_H_
#define TESTS_UTIL_PROTOCOL_CALLS_H_

#include <cstdint>
#include <string>

#include "tests/util/client.h"

namespace testutil {

constexpr int32_t kErrorTelid = 900000;

// Sends one request and receives one reply frame; a failed send or receive
// fails the test.
ReplyFrame Call(Client& c, const std::string& body);
// The reply is the error reply with this status.
void ExpectError(const ReplyFrame& r, uint16_t status);

}  // namespace testutil

#endif  // TESTS_UTIL_PROTOCOL_CALLS_H_
