#include "platform/text_file.h"

#include <gtest/gtest.h>

#include "tests/util/test_util.h"

namespace {

std::vector<std::string> ReadLines(const std::string& path, size_t cap) {
  platform::TextReader r;
  EXPECT_EQ(r.Open(path), 0);
  std::vector<std::string> out;
  std::vector<char> buf(cap);
  size_t len;
  while (r.ReadLine(buf.data(), cap, &len) == 1) out.emplace_back(buf.data(), len);
  EXPECT_TRUE(r.at_eof());
  return out;
}

TEST(TextFileTest, CrLfOnDiskIsLfInMemory) {
  testutil::TempDir dir;
  struct Case {
    std::string disk;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a\n", "b\n"}},
      {"a\rb\r\n", {"a\rb\n"}},          // a lone CR stays
      {"last", {"last"}},                // no line end at the end
      {"x\r", {"x\r"}},                  // a CR at the very end stays
      {"\r\n\r\n", {"\n", "\n"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    testutil::WriteFile(dir.path() + "f", c.disk);
    EXPECT_EQ(ReadLines(dir.path() + "f", 100), c.lines) << c.disk;
  }
}

TEST(TextFileTest, LongLinesComeInPiecesAndCrLfAcrossBufferRefills) {
  testutil::TempDir dir;
  // A CR LF pair split across the reader's 64 KiB refill boundary.
  std::string disk(65535, 'q');
  disk += "\r\nend\r\n";
  testutil::WriteFile(dir.path() + "f", disk);
  auto lines = ReadLines(dir.path() + "f", 70000);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(65535, 'q') + "\n");
  EXPECT_EQ(lines[1], "end\n");
  // fgets semantics: at most cap - 1 characters per read.
  lines = ReadLines(dir.path() + "f", 65510);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 65509u);
  EXPECT_EQ(lines[1], std::string(26, 'q') + "\n");
}

TEST(TextFileTest, WriterTurnsLfIntoCrLf) {
  testutil::TempDir dir;
  platform::TextWriter w;
  ASSERT_EQ(w.Open(dir.path() + "f"), 0);
  std::string big(100000, 'z');
  w.Write("[S]\t\tk=v\n");
  w.Write(big + "\n");
  w.Write("a\rb");
  ASSERT_EQ(w.Close(), 0);
  EXPECT_EQ(testutil::ReadFile(dir.path() + "f"), "[S]\t\tk=v\r\n" + big + "\r\na\rb");
}

}  // namespace
