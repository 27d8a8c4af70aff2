#include "server/engine/section_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/engine/file_ops.h"
#include "server/engine/section_update.h"
#include "server/engine/thread_context.h"
#include "tests/util/test_util.h"

namespace {

// Every test runs on a thread with its own context, as a session does.
class SectionFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Status st;
    ASSERT_EQ(ContextSlotAlloc(&st), 0);
    ASSERT_EQ(SectionMutexCreate(&st), 0);
    ASSERT_EQ(OpenThreadContext(&st), 0);
    path_ = dir_.path() + "QDBVIW.WRK";
  }
  void TearDown() override {
    Status st;
    CloseThreadContext(&st);
    SectionMutexClose(&st);
    ContextSlotFree(&st);
  }
  // Writes LF text to the file the way the disk holds it: CR LF.
  void Write(const std::string& text) {
    std::string disk;
    for (char c : text) {
      if (c == '\n') disk += '\r';
      disk += c;
    }
    testutil::WriteFile(path_, disk);
  }
  // Reads key; returns the value, or "!" followed by the status in hex.
  std::string Get(const char* section, const char* key, size_t size = 4096) {
    std::vector<char> buf(size + 1, 'x');
    Status st = 0;
    int r = SecGetStr(path_.c_str(), section, key, buf.data(), size, &st);
    EXPECT_EQ(buf[size], 'x') << "wrote past the buffer";
    if (r != 0) {
      for (size_t i = 0; i < size; ++i) EXPECT_EQ(buf[i], 0) << "failure left bytes";
      char hex[16];
      std::snprintf(hex, sizeof hex, "!%04x", st);
      return hex;
    }
    EXPECT_EQ(st, 0);
    return buf.data();
  }
  void Load(const char* section) {
    Status st = 1;
    ASSERT_EQ(SecLoad(path_.c_str(), section, &st), 0);
    ASSERT_EQ(st, 0);
  }

  testutil::TempDir dir_;
  std::string path_;
};

const char kViewFile[] =
    "[View Information]\t\tData Source List=:DS1:DS2:\n"
    "[DS1.V1]\t\tSecurity=1,2\t\tGroup=G\t\tSQL=select 1\n"
    "@ Select List=:T1.C1:T1.C2:\n"
    "Group=line value\n"
    "[DS1.V2]\n"
    "Security=3,4\n"
    "@ Select List=:T2.C1:\n"
    "[DS1.V3]\t\tBkColor=255\n";

TEST_F(SectionFileTest, ReadsHeaderEntriesThroughTheCache) {
  Write(kViewFile);
  Load("DS1.V1");
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"Security", "1,2"},          // runs to the next two tabs
      {"Group", "G"},               // cached: the header entry, not the key line
      {"SQL", "select 1"},          // the last entry runs to the line end
      {"@ Select List", ":T1.C1:T1.C2:"},  // "@" keys always come from the file
      {"Missing", "!9019"},
      {"Securit", "!9019"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get("DS1.V1", c.key), c.want) << c.key;
}

TEST_F(SectionFileTest, ReadsKeyLinesFromTheFile) {
  Write(kViewFile);
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"DS1.V2", "Security", "3,4"},
      {"DS1.V2", "@ Select List", ":T2.C1:"},
      {"DS1.V1", "Group", "line value"},  // not cached: key lines only
      {"DS1.V1", "Security", "!9019"},    // header entries are not key lines
      {"DS1.V3", "@ Select List", "!9019"},
      {"DS1.V9", "Security", "!9018"},
      {"DS1", "Security", "!9018"},       // "[DS1." is not "[DS1]"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.section, c.key), c.want) << c.section << " " << c.key;
  }
}

TEST_F(SectionFileTest, BareHeaderSectionFindsNothingInTheCache) {
  Write(kViewFile);
  EXPECT_EQ(Get("DS1.V2", "Security"), "3,4");
  Load("DS1.V2");
  IfmThreadContext* ctx;
  Status st;
  ASSERT_EQ(GetThreadContext(&ctx, &st), 0);
  EXPECT_STREQ(ctx->CacheText, "[DS1.V2]");
  EXPECT_EQ(Get("DS1.V2", "Security"), "!9019");
  EXPECT_EQ(Get("DS1.V2", "@ Select List"), ":T2.C1:");
}

TEST_F(SectionFileTest, KeyMatchingIsExactAndCaseSensitive) {
  Write("[S]\nAbc=long\nAB=upper\n[T]\nAb=after next header\n");
  EXPECT_EQ(Get("S", "Ab"), "!9019");
  EXPECT_EQ(Get("S", "ab"), "!9019");
  EXPECT_EQ(Get("S", "Abc"), "long");
  EXPECT_EQ(Get("S", "AB"), "upper");
  EXPECT_EQ(Get("s", "AB"), "!9018");

  Write("[S]\t\tAbc=1\t\tAB=2\n");
  Load("S");
  EXPECT_EQ(Get("S", "Ab"), "!9019");
  EXPECT_EQ(Get("S", "ab"), "!9019");
  EXPECT_EQ(Get("S", "AB"), "2");
}

TEST_F(SectionFileTest, MissingFileLoadsAsAnEmptySection) {
  Load("DS1.V1");
  EXPECT_EQ(Get("DS1.V1", "Security"), "!9019");
  EXPECT_EQ(Get("DS1.V1", "@ Select List"), "!9017");
  EXPECT_EQ(Get("Other", "Security"), "!9017");
}

TEST_F(SectionFileTest, UnendedLastLineKeepsItsLastCharacter) {
  testutil::WriteFile(path_, "[A]\r\nKey=value");
  EXPECT_EQ(Get("A", "Key"), "value");
  testutil::WriteFile(path_, "[B]\r\n[A]\t\tKey=value");
  Load("A");
  EXPECT_EQ(Get("A", "Key"), "value");
  path_ = dir_.path() + "other";
  testutil::WriteFile(path_, "[A]");
  EXPECT_EQ(Get("A", "Key"), "!9019");  // "[A]" unended is still the header
}

// A value that does not fit the caller's buffer with its terminator is
// refused, not cut: a cut list written back would lose items.
TEST_F(SectionFileTest, ValueLongerThanTheBufferIsRefused) {
  Write("[S]\nK=12345\n[C]\t\tH=abcdef\n");
  EXPECT_EQ(Get("S", "K", 6), "12345");
  EXPECT_EQ(Get("S", "K", 5), "!9002");
  EXPECT_EQ(Get("S", "K", 0), "!9002");
  Load("C");
  EXPECT_EQ(Get("C", "H", 7), "abcdef");
  EXPECT_EQ(Get("C", "H", 6), "!9002");
}

TEST_F(SectionFileTest, LinesLongerThanTheLineBuffer) {
  const std::string long_value(70000, 'v');
  // The second piece of the K line starts with "[" and of the L line with
  // "After=": neither is taken for a line of its own.
  const std::string piece_rest(kLineBufferSize - 1 - 2, 'v');
  Write("[S]\nK=" + piece_rest + "[T]\nL=" + piece_rest + "After=2\nAfter=1\n[H]\t\tX=" +
        long_value + "\n");
  EXPECT_EQ(Get("S", "K", 65510), "!9002");
  EXPECT_EQ(Get("S", "After"), "1");
  Status st = 0;
  EXPECT_EQ(SecLoad(path_.c_str(), "H", &st), -1);
  EXPECT_EQ(st, kStatusListTooLong);
}

TEST_F(SectionFileTest, GetShortParsesLikeTheRuntime) {
  Write("[S]\nA=12\nB=  -7x\nC=abc\nD=70000\nE=+32767\nF=99999999999\n");
  struct Case {
    const char* key;
    int16_t want;
  } cases[] = {{"A", 12}, {"B", -7}, {"C", 0}, {"D", 4464}, {"E", 32767}, {"F", -1}};
  for (const Case& c : cases) {
    int16_t v = 1234;
    Status st = 1;
    ASSERT_EQ(SecGetShort(path_.c_str(), "S", c.key, &v, &st), 0) << c.key;
    EXPECT_EQ(st, 0);
    EXPECT_EQ(v, c.want) << c.key;
  }
  int16_t v = 1234;
  Status st = 0;
  EXPECT_EQ(SecGetShort(path_.c_str(), "S", "Z", &v, &st), -1);
  EXPECT_EQ(st, kStatusKeyNotFound);
  EXPECT_EQ(v, 1234);
}

TEST_F(SectionFileTest, ListParseSplitsIntoFixedSlots) {
  struct Case {
    const char* list;
    std::vector<std::string> items;
  } cases[] = {
      {":a:b:c:", {"a", "b", "c"}},
      {"", {}},
      {":", {}},
      {":a:b", {"a"}},  // text after the last colon is no item
      {":\x8c\x8f:x:", {"\x8c\x8f", "x"}},
  };
  for (const Case& c : cases) {
    ParsedList out;
    Status st = 1;
    ASSERT_EQ(ListParse(7, 10, c.list, &out, &st), 0) << c.list;
    EXPECT_EQ(st, 0);
    ASSERT_EQ(out.count, static_cast<int>(c.items.size())) << c.list;
    if (out.count == 0) {
      EXPECT_EQ(out.items, nullptr);
    }
    for (int i = 0; i < out.count; ++i) EXPECT_EQ(out.item(i), c.items[i]);
  }
}

TEST_F(SectionFileTest, ListParseGrowsAndRefusesOversizedItems) {
  std::string list = ":";
  for (int i = 0; i < 25; ++i) list += "item" + std::to_string(i) + ":";
  ParsedList out;
  Status st;
  ASSERT_EQ(ListParse(33, 10, list.c_str(), &out, &st), 0);
  ASSERT_EQ(out.count, 25);
  EXPECT_STREQ(out.item(24), "item24");
  EXPECT_STREQ(out.item(9), "item9");
  EXPECT_STREQ(out.item(10), "item10");

  EXPECT_EQ(ListParse(7, 10, ":abcdef:abcdefg:", &out, &st), -1);  // 7 chars in 7
  EXPECT_EQ(st, kStatusListTooLong);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.items, nullptr);
}

// Items without a qualifier or without a name copy nothing for the missing
// part (the section-read fuzzer found a copy from a null pointer there).
TEST_F(SectionFileTest, ListParseQualifiedSplitsAtTheSecondDot) {
  QualifiedList out;
  Status st;
  ASSERT_EQ(ListParseQualified(":x.y.z:w:q.n:a.b.c.d:e.:.:", &out, &st), 0);
  ASSERT_EQ(out.count, 6);
  const char* want[][2] = {{"x.y", "z"}, {"", "w"}, {"q", "n"}, {"a.b", "c.d"}, {"e", ""},
                           {"", ""}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(out.items.get()[i].reserved, 0);
    EXPECT_STREQ(out.items.get()[i].qualifier, want[i][0]);
    EXPECT_STREQ(out.items.get()[i].name, want[i][1]);
  }
  ASSERT_EQ(ListParseQualified("", &out, &st), 0);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.items, nullptr);
  std::string long_name = ":q." + std::string(70, 'n') + ":";
  EXPECT_EQ(ListParseQualified(long_name.c_str(), &out, &st), -1);
  EXPECT_EQ(st, kStatusListTooLong);
}

TEST_F(SectionFileTest, ListCountOthers) {
  Write("[S]\n@ L=:a:b:c:\n");
  struct Case {
    const char* key;
    const char* item;
    int want;
    Status status;
  } cases[] = {{"@ L", "b", 2, 0},
               {"@ L", "x", 3, 0},
               {"@ L", "", 3, 0},
               {"@ M", "a", 0, kStatusKeyNotFound}};
  for (const Case& c : cases) {
    int count = -1;
    Status st = 1;
    ASSERT_EQ(ListCountOthers(path_.c_str(), "S", c.key, c.item, &count, &st), 0);
    EXPECT_EQ(count, c.want) << c.item;
    EXPECT_EQ(st, c.status);
  }
}

// A section cached by one session is read again once another session has
// replaced the file, instead of being served as it was.
TEST_F(SectionFileTest, CacheIsReloadedAfterAnotherThreadChangesTheFile) {
  Write("[S]\t\tK=old\n");
  Load("S");
  EXPECT_EQ(Get("S", "K"), "old");
  std::thread([&] {
    Status st;
    ASSERT_EQ(OpenThreadContext(&st), 0);
    ASSERT_EQ(SecBegin(path_.c_str(), "S", &st), 0);
    ASSERT_EQ(SecPutHeld(path_.c_str(), "S", "K", "new", &st), 0);
    ASSERT_EQ(SecCommit(path_.c_str(), "S", &st), 0);
    CloseThreadContext(&st);
  }).join();
  EXPECT_EQ(Get("S", "K"), "new");  // a read alone notices the change
  Load("S");
  EXPECT_EQ(Get("S", "K"), "new");

  // The same after the file is replaced by a complemented copy or appended to.
  const std::string plain = dir_.path() + "plain";
  const std::string stored = dir_.path() + "stored";
  testutil::WriteFile(plain, "[S]\t\tK=copied\r\n");
  Status st;
  ASSERT_EQ(FileCopyComplemented(plain.c_str(), stored.c_str(), &st), 0);
  ASSERT_EQ(FileCopyComplemented(stored.c_str(), path_.c_str(), &st), 0);
  Load("S");
  EXPECT_EQ(Get("S", "K"), "copied");
  testutil::WriteFile(path_, "");
  ASSERT_EQ(FileAppend(path_.c_str(), "[S]\t\tK=appended\r\n", 18, &st), 0);
  Load("S");
  EXPECT_EQ(Get("S", "K"), "appended");
}

}  // namespace
