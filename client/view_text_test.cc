// Renaming a view export text for an import under another name.
#include "client/view_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ViewTextTest, EverySectionOfTheViewIsRenamedAndNothingElse) {
  // "ゾ" ends in the byte ']' as its second byte; it must not end a name.
  const std::string text =
      "[DS.ゾ]\t\tSecurity=5:7:0\t\tBkColor=-1\r\n"
      "@ Select List=:T1.A:\r\n"
      "@ Relation List=:T1.T2:\r\n"
      "[Select.DS.ゾ.T1]\t\tColumn List=:A:\r\n"
      "[Select.DS.ゾ.T1.A]\t\tSort=1\r\n"
      "[Condition.DS.ゾ.条件1]\t\tCondition Code=2\t\tLeft Token=[DS.ゾ]\r\n"
      "[Expression.DS.ゾ.E1]\t\tOperation Code1=3\r\n"
      "[Relation.DS.ゾ.T1.T2]\t\tColor=4\t\tJoin=1\r\n"
      "@ Relation Object List=:T1.A:T2.K:\r\n";
  std::string view, out, why;
  ASSERT_TRUE(qlclient::ViewTextName(text, "DS", &view));
  EXPECT_EQ(view, "ゾ");
  ASSERT_TRUE(qlclient::RenameViewText(text, "DS", "新", &out, &why)) << why;
  EXPECT_EQ(out,
            "[DS.新]\t\tSecurity=5:7:0\t\tBkColor=-1\r\n"
            "@ Select List=:T1.A:\r\n"
            "@ Relation List=:T1.T2:\r\n"
            "[Select.DS.新.T1]\t\tColumn List=:A:\r\n"
            "[Select.DS.新.T1.A]\t\tSort=1\r\n"
            "[Condition.DS.新.条件1]\t\tCondition Code=2\t\tLeft Token=[DS.ゾ]\r\n"
            "[Expression.DS.新.E1]\t\tOperation Code1=3\r\n"
            "[Relation.DS.新.T1.T2]\t\tColor=4\t\tJoin=1\r\n"
            "@ Relation Object List=:T1.A:T2.K:\r\n");
  // The same name leaves the text as it is.
  ASSERT_TRUE(qlclient::RenameViewText(text, "DS", "ゾ", &out, &why));
  EXPECT_EQ(out, text);
}

TEST(ViewTextTest, TextsOfAnotherDataSourceOrNoSectionAreRefused) {
  for (const char* text :
       {"", "Security=1\r\n", "[DS]\r\n", "[DS.]\r\n", "[OTHER.V]\r\n", "[DS.V\r\n"}) {
    std::string out, why;
    EXPECT_FALSE(qlclient::RenameViewText(text, "DS", "W", &out, &why)) << text;
    EXPECT_NE(why.find("not a view export"), std::string::npos);
  }
}

}  // namespace
