#include "tests/util/protocol_calls.h"

#include <gtest/gtest.h>

namespace testutil {

ReplyFrame Call(Client& c, const std::string& body) {
  ReplyFrame r;
  EXPECT_TRUE(c.Send(body));
  EXPECT_TRUE(c.Recv(&r));
  return r;
}

void ExpectError(const ReplyFrame& r, uint16_t status) {
  EXPECT_EQ(r.I32(0), kErrorTelid);
  EXPECT_EQ(r.I32(4), -1);
  EXPECT_EQ(r.U16(8), status) << std::hex << r.U16(8);
}

}  // namespace testutil
