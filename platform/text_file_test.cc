#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/util/test_util.h"

namespace {

std::vector<std::string> ReadRest(platform::TextReader& r, size_t cap) {
  std::vector<std::string> out;
  std::vector<char> buf(cap);
  size_t len;
  while (r.ReadLine(buf.data(), cap, &len) == 1) out.emplace_back(buf.data(), len);
  EXPECT_TRUE(r.at_eof());
  return out;
}

std::vector<std::string> ReadLines(const std::string& path, size_t cap) {
  platform::TextReader r;
  EXPECT_EQ(r.Open(path), 0);
  return ReadRest(r, cap);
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

// After a seek the reader gives what a file beginning at that byte gives,
// with CR LF pairs across every refill boundary and a seek into the middle
// of a pair; lines read before the seek leave nothing behind.
TEST(TextFileTest, SeekReadsLikeAFileThatBeginsThere) {
  testutil::TempDir dir;
  std::mt19937 rng(5);
  std::string disk;
  const char* ends[] = {"\r\n", "\n", "\r", "\r\r\n"};
  while (disk.size() < 200000) {
    disk += "[" + std::to_string(disk.size()) + "]" + std::string(rng() % 5000, 'x');
    disk += ends[rng() % 4];
  }
  // A CR LF pair on each side of the first refills after a seek to 0.
  for (size_t at : {4095, 12287, 65535}) disk.replace(at, 2, "\r\n");
  disk += "\r";  // a CR at the very end
  const std::string path = dir.path() + "f";
  testutil::WriteFile(path, disk);
  std::vector<size_t> offsets = {0, 1, 4095, 4096, 12288, 65536, disk.size() - 1, disk.size()};
  for (size_t i = 0; i + 1 < disk.size(); ++i)
    if (disk[i] == '\n' && rng() % 4 == 0) offsets.push_back(i + 1);
  platform::TextReader r;
  ASSERT_EQ(r.Open(path), 0);
  for (size_t cap : {size_t{65510}, size_t{7}}) {
    for (size_t off : offsets) {
      testutil::WriteFile(dir.path() + "tail", disk.substr(off));
      std::vector<char> buf(cap);
      size_t len;
      r.ReadLine(buf.data(), cap, &len);  // something read ahead, to be dropped
      ASSERT_EQ(r.Seek(off), 0);
      EXPECT_EQ(ReadRest(r, cap), ReadLines(dir.path() + "tail", cap))
          << "offset " << off << " cap " << cap;
    }
  }
}

TEST(TextFileTest, IdentityTellsVersionsOfAFileApart) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "f";
  testutil::WriteFile(path, "one\r\n");
  auto identity = [&] {
    platform::TextReader r;
    EXPECT_EQ(r.Open(path), 0);
    platform::FileIdentity id;
    EXPECT_EQ(r.Identify(&id), 0);
    return id;
  };
  const platform::FileIdentity first = identity();
  EXPECT_EQ(first.size, 5u);
  EXPECT_TRUE(identity() == first);
  // Replaced by a rename with the same size: another inode.
  testutil::WriteFile(path + ".new", "two\r\n");
  ASSERT_EQ(platform::ReplaceFile(path + ".new", path, platform::ReplaceOptions()), 0);
  const platform::FileIdentity second = identity();
  EXPECT_NE(second.inode, first.inode);
  // Written in place: another size.
  testutil::WriteFile(path, "three\r\n");
  EXPECT_EQ(identity().size, 7u);
  platform::TextReader closed;
  platform::FileIdentity id;
  EXPECT_NE(closed.Identify(&id), 0);
  EXPECT_NE(closed.Seek(0), 0);
}

}  // namespace
