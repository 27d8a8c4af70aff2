#include "platform/sjis.h"

#include <gtest/gtest.h>

namespace {

TEST(SjisTest, SearchesNeverMatchTheSecondByteOfACharacter) {
  // "ァ" is 83 40: its trail byte is '@'. "ソ" is 83 5C: its trail is '\'.
  const char* s = "\x83\x40" "a@b\x83\x5C" "\\";
  EXPECT_EQ(platform::SjisFindChar(s, '@'), s + 3);
  EXPECT_EQ(platform::SjisFindChar(s, '\\'), s + 7);
  EXPECT_EQ(platform::SjisFindStr(s, "@b"), s + 3);
  EXPECT_EQ(platform::SjisFindStr(s, "\x40" "a"), nullptr);
  EXPECT_EQ(platform::SjisFindChar(":x", ':'), ":x");
  EXPECT_EQ(platform::SjisFindChar("abc", ':'), nullptr);
  // A lead byte at the very end does not run past the terminator.
  EXPECT_EQ(platform::SjisFindChar("a\x83", ':'), nullptr);
}

TEST(SjisTest, CutLengthKeepsCharactersWhole) {
  std::string s = "a\x82\xA0\x82\xA2";  // a, あ, い
  EXPECT_EQ(platform::SjisCutLength(s.data(), s.size(), 10), 5u);
  EXPECT_EQ(platform::SjisCutLength(s.data(), s.size(), 4), 3u);
  EXPECT_EQ(platform::SjisCutLength(s.data(), s.size(), 2), 1u);
  EXPECT_EQ(platform::SjisCutLength(s.data(), s.size(), 0), 0u);
}

TEST(SjisTest, ConvertsBothWays) {
  std::string sjis = "\x8F\xF0\x8C\x8F\xBB\\";  // two kanji, a halfwidth kana, backslash
  std::string utf8 = platform::Cp932ToUtf8(sjis);
  EXPECT_EQ(utf8, "\xE6\x9D\xA1\xE4\xBB\xB6\xEF\xBD\xBB\\");
  EXPECT_EQ(platform::Utf8ToCp932(utf8), sjis);
  std::string out;
  EXPECT_FALSE(platform::Cp932ToUtf8Strict("\x83", &out));
  EXPECT_FALSE(platform::Utf8ToCp932Strict("\xF0\x9F\x98\x80", &out));  // no such character
}

}  // namespace
