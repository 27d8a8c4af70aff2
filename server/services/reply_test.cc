#include "server/services/reply.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/util/client.h"

namespace {

Frame MakeRequest(const std::string& body) {
  uint8_t* p;
  Frame f = AllocFrame(static_cast<uint32_t>(body.size()), &p);
  std::memcpy(p, body.data(), body.size());
  return f;
}

TEST(RequestReaderTest, FieldsInsideTheBodyAreRead) {
  std::string body = testutil::Body().I32(100110).I32(-7).bytes() + std::string("ab\0cd", 5);
  Frame f = MakeRequest(body);
  RequestReader r(f.get(), 0x7101);
  EXPECT_EQ(r.I32(0), 100110);
  EXPECT_EQ(r.I32(4), -7);
  char name[6];
  EXPECT_TRUE(r.Name(8, 5, name));
  EXPECT_STREQ(name, "ab");
  EXPECT_TRUE(r.Text(11, 2, name));  // no terminator: cut at the field
  EXPECT_STREQ(name, "cd");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.status(), 0);
}

TEST(RequestReaderTest, AnythingBeyondTheBodyFailsTheRequest) {
  const std::string body = testutil::Body().I32(1).I32(2).bytes() + "xyz";  // 11 bytes
  struct Case {
    const char* what;
    bool (*read)(RequestReader&);
  } cases[] = {
      {"I32 across the end", [](RequestReader& r) { return r.I32(8) != 0; }},
      {"I16 past the end", [](RequestReader& r) { return r.I16(11) != 0; }},
      {"text wider than the rest", [](RequestReader& r) {
         char out[8];
         return r.Text(8, 4, out);
       }},
      {"name without terminator", [](RequestReader& r) {
         char out[4];
         return r.Name(8, 3, out);
       }},
      {"bytes at a huge offset", [](RequestReader& r) { return r.Bytes(0xFFFFFFF0u, 32) != nullptr; }},
      {"records that do not fit", [](RequestReader& r) {
         int32_t n;
         return r.Records(4, 8, 2, &n);  // 2 records of 2 bytes need 4, 3 remain
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame f = MakeRequest(body);
    RequestReader r(f.get(), 0x2101);
    c.read(r);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status(), 0x2101);
    EXPECT_EQ(r.I32(0), 0) << "a failed reader reads nothing more";
  }
}

TEST(RequestReaderTest, NegativeCountsAreRefused) {
  const std::string body = testutil::Body().I32(-1).I32(0).bytes();
  Frame f = MakeRequest(body);
  RequestReader r(f.get(), 0x7101);
  int32_t n;
  EXPECT_FALSE(r.Records(0, 4, 4, &n));
  EXPECT_EQ(r.status(), 0x7101);
}

TEST(RequestReaderTest, HugeCountsDoNotWrapAround) {
  const std::string body = testutil::Body().I32(0x7FFFFFFF).bytes() + std::string(64, 'r');
  Frame f = MakeRequest(body);
  RequestReader r(f.get(), 0x7101);
  int32_t n = -1;
  EXPECT_FALSE(r.Records(0, 4, 0x40000000u, &n));
  EXPECT_EQ(n, 0);
  RequestReader fits(f.get(), 0x7101);
  EXPECT_FALSE(fits.Records(0, 4, 1, &n));  // 2^31-1 one-byte records, 64 there
}

}  // namespace
