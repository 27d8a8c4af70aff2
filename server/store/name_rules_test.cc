#include "server/store/name_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NameRulesTest, NamesTheSectionTextCanHold) {
  struct Case {
    std::string name;
    bool fits, fits_when_empty_ok;
  } cases[] = {
      {"Orders", true, true},
      {"S.T", true, true},                  // dots make longer section names
      {"a\tb", true, true},                 // one TAB ends nothing
      {"\x83\x5D", true, true},             // a two-byte character ending in 0x5D
      {"\x8E\xF3\x92\x8D", true, true},     // two two-byte characters
      {"", false, true},
      {"A:B", false, false},                // the list separator
      {"A\x83:", false, false},             // ':' as a byte, even after a lead byte
      {"A\rB", false, false},
      {"A\nB", false, false},
      {"A\t\tKey=1", false, false},         // an entry of its own
      {"T]X", false, false},                // "[T]X]" starts with "[T]"
      {"]", false, false},
      {"T\x83", false, false},              // ends inside a two-byte character
      {"T\x83\x5D]", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameFits(c.name), c.fits);
    EXPECT_EQ(NameFits(c.name, true), c.fits_when_empty_ok);
  }
}

TEST(NameRulesTest, EntryValuesSectionsAndHeaderLines) {
  struct Case {
    std::string value;
    bool fits;
  } values[] = {
      {"", true},          {"a\tb", true},        {"\ta", true},   {"x:y]z", true},
      {"a\t", false},      {"a\t\tb", false},     {"a\r", false},  {"a\nb", false},
  };
  for (const Case& c : values) EXPECT_EQ(EntryTextFits(c.value), c.fits) << c.value;
  EXPECT_TRUE(SectionNameFits(std::string(256, 's')));
  EXPECT_FALSE(SectionNameFits(std::string(257, 's')));
  EXPECT_TRUE(HeaderLineFits(65509));
  EXPECT_FALSE(HeaderLineFits(65510));
}

}  // namespace
