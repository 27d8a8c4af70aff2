/*
 * Checks that ParseRegText recognises and decodes version-5, REGEDIT4 and hive texts, and that
 * FormatHiveText output parses back to the same entries. The export test builds UTF-16LE input by
 * widening UTF-8, then checks string conversion, deletions, continuations, comments and two
 * malformed inputs.
 */
#include "platform/reg_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Parsed strings keep one NUL terminator, so expected data gets one too.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

TEST(RegTextTest, ParsesWindowsExports) {
  // Version 5: UTF-16LE with a byte-order mark; its string hex types are
  // UTF-16LE too.
  std::string utf8 =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\\xe8\xa1\xa8]\r\n"
      "\"S\"=\"\xe6\x9d\xa1\"\r\n"
      "\"E\"=hex(2):25,00,41,00,25,00,00,00\r\n"
      "\"D\"=-\r\n"
      "\r\n[-HKEY_CURRENT_USER\\Gone]\r\n";
  std::string utf16 = "\xff\xfe";
  {
    // Widen the UTF-8 text (BMP only) to UTF-16LE.
    size_t i = 0;
    // Only one- and three-byte UTF-8 sequences are decoded, which is all this text holds.
    while (i < utf8.size()) {
      unsigned char c = static_cast<unsigned char>(utf8[i]);
      uint32_t cp;
      if (c < 0x80) {
        cp = c;
        i += 1;
      } else {
        // E8 A1 A8 gives 0x8000 | 0x840 | 0x28 = 0x8868.
        cp = (c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
        i += 3;
      }
      utf16.push_back(static_cast<char>(cp & 0xFF));
      utf16.push_back(static_cast<char>(cp >> 8));
    }
  }
  RegTextFormat format;
  std::vector<RegTextEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseRegText(utf16, &format, &entries, &error)) << error;
  EXPECT_EQ(format, RegTextFormat::kRegedit5);
  // Key, S, E, D and the deleted key; blank lines add no entry.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].path, "HKEY_CURRENT_USER\\Software\\表");
  EXPECT_EQ(entries[1].value.data, Sz("条"));
  EXPECT_EQ(entries[2].value.type, kRegExpandSz);
  EXPECT_EQ(entries[2].value.data, Sz("%A%"));
  EXPECT_EQ(entries[3].kind, RegTextEntry::kDeleteValue);
  EXPECT_EQ(entries[4].kind, RegTextEntry::kDeleteKey);
  EXPECT_EQ(entries[4].path, "HKEY_CURRENT_USER\\Gone");

  // REGEDIT4 is Shift-JIS throughout, its hex(1) included.
  std::string v4 = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\S]\r\n\"条\"=\"件\"\r\n"
                   "\"H\"=hex(1):8c,8f,\\\r\n  00\r\n; comment \\\r\n\"Z\"=\"z\"\r\n";
  ASSERT_TRUE(ParseRegText(v4, &format, &entries, &error)) << error;
  EXPECT_EQ(format, RegTextFormat::kRegedit4);
  // The comment line ends with '\' yet "Z" still counts: key, 条, H, Z.
  ASSERT_EQ(entries.size(), 4u);  // a comment never continues
  EXPECT_EQ(entries[1].value.name, "条");
  EXPECT_EQ(entries[1].value.data, Sz("件"));
  EXPECT_EQ(entries[2].value.data, std::string("\x8c\x8f\x00", 3));
  // An entry keeps the line it began on, not that of its continuation.
  EXPECT_EQ(entries[2].line, 5);

  // An unknown header line, then a UTF-16LE text with an odd byte count.
  EXPECT_FALSE(ParseRegText("REGEDIT5\n", &format, &entries, &error));
  EXPECT_FALSE(ParseRegText(std::string("\xff\xfe\x41", 3), &format, &entries, &error));
}

TEST(RegTextTest, HiveTextRoundTrips) {
  std::vector<RegKeyData> keys = {
      {"A", {RegValue{"s", kRegSz, std::string("x\\\"y\0", 5)}, RegValue{"", kRegSz, std::string("0\0", 2)}}},
      {"A\\B", {RegValue{"d", kRegDword, std::string("\xa0\x0f\0\0", 4)},
                RegValue{"raw", 1, std::string("ab", 2)}}},
  };
  const std::string text = FormatHiveText(keys);
  // Backslash and quote are escaped, the terminator dropped, the empty name written as @,
  // little-endian a0 0f shown as 00000fa0, and the unterminated type-1 string kept as hex(1).
  EXPECT_EQ(text,
            "VANDRO REGISTRY 1\n\n[A]\n\"s\"=\"x\\\\\\\"y\"\n@=\"0\"\n\n[A\\B]\n"
            "\"d\"=dword:00000fa0\n\"raw\"=hex(1):61,62\n");
  RegTextFormat format;
  std::vector<RegTextEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseRegText(text, &format, &entries, &error)) << error;
  EXPECT_EQ(format, RegTextFormat::kHive);
  // Two key lines and four value lines.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[3].path, "A\\B");
  EXPECT_EQ(entries[1].value.data, std::string("x\\\"y\0", 5));
  EXPECT_EQ(entries[5].value.data, "ab");
}

}  // namespace
}  // namespace platform
