// The view definition file on a real store: registry and definition folder
// in a temporary folder, the working copy made by the store's start, real
// lock handles.
#include "server/store/view_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fault_env.h"
#include "server/core/event_log.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/store/definition_store.h"
#include "server/engine/section_update.h"
#include "server/engine/thread_context.h"
#include "server/store/view_parts.h"
#include "server/store/view_transfer.h"
#include "server/locks/lock_table.h"
#include "tests/util/test_util.h"

namespace {

// Zero-fills the whole record before copying, so bytes past each terminator are zero and records
// built here compare equal byte for byte; strcpy has no bound, so callers pass only names that fit
// the fields.
QualifiedName Q(const std::string& qualifier, const std::string& name) {
  QualifiedName q;
  std::memset(&q, 0, sizeof q);
  std::strcpy(q.qualifier, qualifier.c_str());
  std::strcpy(q.name, name.c_str());
  return q;
}

// The record is zeroed before ParseTokenText fills value for the given kind, so unused bytes are
// zero; the tests compare tokens read back with memcmp over the whole 264 bytes, which depends on
// this. Kind 1 (none) takes the default empty text.
TokenRecord Token(int16_t kind, const std::string& text = "") {
  TokenRecord t;
  std::memset(&t, 0, sizeof t);
  t.kind = kind;
  ParseTokenText(kind, text, &t);
  return t;
}

// Each test starts on an empty temporary folder with one lock handle in h_; tests that need a
// second handle make it with LockHandleNew themselves.
class ViewStoreTest : public ::testing::Test {
 protected:
  // The steps run in this order, and the store is started only after the settings pass their
  // check. A failing ASSERT here stops the test before its body runs.
  void SetUp() override {
    ::setenv("VANDRO_REGISTRY", (dir_.path() + "reg").c_str(), 1);
    PrepareRegistryOnFirstRun();
    Status st;
    ASSERT_EQ(SetTextSetting(kSettingPubPath, dir_.path().c_str(), &st), 0);
    ASSERT_EQ(CheckStartSettings(&st), 0) << std::hex << st;
    ASSERT_EQ(MutexCreate(&ServerMutex), 0);
    ASSERT_EQ(PendingLinesInit(&st), 0);
    ASSERT_EQ(StartDefinitionStore(&st), 0) << std::hex << st;
    ASSERT_EQ(OpenThreadContext(&st), 0);
    ASSERT_EQ(LockHandleNew(&h_, &st), 0);
  }
  // Undoes SetUp in reverse order; statuses of the closing calls are not checked.
  void TearDown() override {
    Status st;
    CloseThreadContext(&st);
    StopDefinitionStore(&st);
    PendingLinesFree();
    MutexClose(ServerMutex);
    ServerMutex = nullptr;
    ::unsetenv("VANDRO_REGISTRY");
  }

  // The working copy in memory form (LF line ends).
  std::string Text() {
    // Turns the disk form back into the LF form the expectations use: a CR is dropped only when an
    // LF follows, so a lone CR stays in the text.
    std::string disk = testutil::ReadFile(StorePath(kPathViewWork)), text;
    for (size_t i = 0; i < disk.size(); ++i)
      if (!(disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n')) text += disk[i];
    return text;
  }
  // The inverse of Text: every LF becomes CRLF. NoteFileChanged reports the outside write, since
  // header entries are read through the section cache.
  void SetText(const std::string& text) {
    std::string disk;
    for (char c : text) {
      if (c == '\n') disk += '\r';
      disk += c;
    }
    testutil::WriteFile(StorePath(kPathViewWork), disk);
    NoteFileChanged(StorePath(kPathViewWork));
  }
  // The colour vector must hold at most kMaxColours (2048) values, the length of
  // ColourList::values. The select lists stay empty, and the write goes through WriteViewHeader,
  // the store's entry for header writes.
  int WriteHeader(const char* view, int32_t r, int32_t w, int32_t third, int16_t group,
                  std::vector<int16_t> colours, const char* sql, Status* st) {
    ViewHeader h;
    h.read_level = r;
    h.write_level = w;
    h.third = third;
    h.group = group;
    ColourList c;
    c.count = static_cast<int32_t>(colours.size());
    for (size_t i = 0; i < colours.size(); ++i) c.values[i] = colours[i];
    return WriteViewHeader(h_, "DS", view, &h, &c, sql, st);
  }
  // A view with every kind of part.
  void BuildFullView(const char* view) {
    // Builds one of each part: header (read 5, write 7, group 3, colours 1 and 15), select column
    // T1.A, table T1, sort mark on A, condition 1, expression E1, and relation T1–T2 with one
    // object. The export test expects exactly these sections.
    Status st;
    ASSERT_EQ(WriteHeader(view, 5, 7, 0, 3, {1, 15}, "SELECT a", &st), 0) << std::hex << st;
    ASSERT_EQ(AddSelectColumn(h_, "DS", view, Q("T1", "A"), &st), 0);
    ASSERT_EQ(AddSelectTable(h_, "DS", view, "T1", &st), 0);
    SelectColumnRecord marks{};
    std::strcpy(marks.name, "A");
    marks.sort = 1;
    ASSERT_EQ(WriteColumnMarks(h_, "DS", view, "T1", &marks, &st), 0);
    ConditionRecord c{};
    c.number = 1;
    c.condition_code = 2;
    c.left = Token(4, "T1:A");
    c.right1 = Token(2, "'x'");
    c.open_code = 1;
    ASSERT_EQ(WriteCondition(h_, "DS", view, 1, &c, &st), 0);
    ExpressionRecord e{};
    std::strcpy(e.name, "E1");
    e.operation_code1 = 3;
    // Kind 5 carries three shorts, given here as colon-separated text.
    e.item1 = Token(5, "1:2:3");
    e.item2 = Token(1);
    ASSERT_EQ(WriteExpression(h_, "DS", view, "E1", &e, &st), 0);
    ASSERT_EQ(WriteRelation(h_, "DS", view, Q("T1", "T2"), 4, 1, &st), 0);
    ASSERT_EQ(AddRelationObject(h_, "DS", view, Q("T1", "T2"), Q("T1", "A"), &st), 0);
  }

  testutil::TempDir dir_;
  int32_t h_ = 0;
};

// The outputs are overwritten, not left as they were: sql starts as "x" and must come back empty.
// The first colour value reads -1 even though the count is 0.
TEST_F(ViewStoreTest, NeverWrittenViewReadsAsEmptyHeader) {
  ViewHeader h;
  ColourList c;
  std::string sql = "x";
  Status st;
  ASSERT_EQ(ReadViewHeader(h_, "DS", "V", &h, &c, &sql, &st), 0) << std::hex << st;
  EXPECT_EQ(h.read_level, 0);
  EXPECT_EQ(h.group, 0);
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(c.values[0], -1);
  EXPECT_EQ(sql, "");
  EXPECT_TRUE(h.select_columns.empty());
  EXPECT_TRUE(h.select_tables.empty());
  std::vector<std::string> views;
  ASSERT_EQ(ReadViewList("DS", &views, &st), 0);
  EXPECT_TRUE(views.empty());
}

// Only the text after the last TAB names the view, so "prefix\tsales" is stored as "sales" and
// "other\tsales" reads it back. The SQL "SELECT a\r\nFROM t;" is stored as "SELECT;a;;FROM;t;"
// (CR, LF and blank become ';'), and the read turns every ';' into a blank. Colours are written
// zero-padded to three digits: 1 becomes 001.
TEST_F(ViewStoreTest, HeaderRoundTripAndFileForm) {
  Status st;
  ASSERT_EQ(WriteHeader("prefix\tsales", 5, 7, 9, 2, {1, 15, 120},
                        "SELECT a\r\nFROM t;", &st), 0) << std::hex << st;
  EXPECT_EQ(Text(),
            "[View Information]\t\tData Source List=:DS:\n"
            "[DS]\t\tView List=:sales:\n"
            "[DS.sales]\t\tSecurity=5:7:9\t\tGroup=2\t\tBkColor=001:015:120\t\t"
            "SQL=SELECT;a;;FROM;t;\n");
  ViewHeader h;
  ColourList c;
  std::string sql;
  ASSERT_EQ(ReadViewHeader(h_, "DS", "other\tsales", &h, &c, &sql, &st), 0);
  EXPECT_EQ(h.read_level, 5);
  EXPECT_EQ(h.write_level, 7);
  EXPECT_EQ(h.third, 9);
  EXPECT_EQ(h.group, 2);
  ASSERT_EQ(c.count, 3);
  EXPECT_EQ(c.values[2], 120);
  EXPECT_EQ(c.values[3], -1);
  EXPECT_EQ(sql, "SELECT a  FROM t ");
  ViewAccessRecord a;
  ASSERT_EQ(ReadViewAccess("DS", "sales", &a, &st), 0);
  EXPECT_EQ(a.read_level, 5);
  EXPECT_EQ(a.write_level, 7);

  // Colour count 0 keeps BkColor; Security 0:0:0 and group 0 remove theirs.
  ASSERT_EQ(WriteHeader("sales", 0, 0, 0, 0, {}, "", &st), 0);
  EXPECT_EQ(Text(),
            "[View Information]\t\tData Source List=:DS:\n"
            "[DS]\t\tView List=:sales:\n"
            "[DS.sales]\t\tBkColor=001:015:120\n");
  // With Security gone, the access read fails with the engine's status instead of reading zeros.
  EXPECT_EQ(ReadViewAccess("DS", "sales", &a, &st), -1);
  EXPECT_EQ(st, kStatusKeyNotFound);
}

// The values cover both ends of the int16 range and go beyond three digits; each one must read
// back unchanged.
TEST_F(ViewStoreTest, ColoursOutsideThreeDigitsReadBackAsThemselves) {
  Status st;
  std::vector<int16_t> colours = {5, 999, 1000, 32767, -2, -32768, 12345};
  ASSERT_EQ(WriteHeader("V", 1, 1, 0, 0, colours, "", &st), 0);
  ViewHeader h;
  ColourList c;
  std::string sql;
  ASSERT_EQ(ReadViewHeader(h_, "DS", "V", &h, &c, &sql, &st), 0);
  ASSERT_EQ(c.count, static_cast<int32_t>(colours.size()));
  for (size_t i = 0; i < colours.size(); ++i) EXPECT_EQ(c.values[i], colours[i]) << i;
}

// Writes 2100 values cycling through 1..900; the read keeps the first 2048. Index 2047 holds 2047
// % 900 + 1 = 248.
TEST_F(ViewStoreTest, BkColorOfMoreThan2048NumbersReadsItsFirst2048) {
  std::string many;
  for (int i = 0; i < 2100; ++i) many += (i ? ":" : "") + std::to_string(i % 900 + 1);
  SetText("[DS.V]\t\tSecurity=1:1:0\t\tBkColor=" + many + "\n");
  ViewHeader h;
  ColourList c;
  std::string sql;
  Status st;
  ASSERT_EQ(ReadViewHeader(h_, "DS", "V", &h, &c, &sql, &st), 0) << std::hex << st;
  EXPECT_EQ(c.count, 2048);
  EXPECT_EQ(c.values[2047], 2047 % 900 + 1);
}

// The list already holds V0..V199. Rewriting V7 registers nothing new and succeeds. NEW would be
// the 201st view, so both the header write and AddSelectTable, which also registers the view, fail
// with kStatusDataSourceFull, and the list stays at 200.
TEST_F(ViewStoreTest, TwoHundredViewsPerDataSource) {
  std::string list;
  for (int i = 0; i < 200; ++i) list += ":V" + std::to_string(i);
  SetText("[View Information]\t\tData Source List=:DS:\n[DS]\t\tView List=" + list + ":\n");
  Status st;
  EXPECT_EQ(WriteHeader("V7", 1, 1, 0, 0, {}, "", &st), 0) << "one of the 200";
  EXPECT_EQ(WriteHeader("NEW", 1, 1, 0, 0, {}, "", &st), -1);
  EXPECT_EQ(st, kStatusDataSourceFull);
  EXPECT_EQ(AddSelectTable(h_, "DS", "NEW", "T", &st), -1);
  EXPECT_EQ(st, kStatusDataSourceFull);
  std::vector<std::string> views;
  ASSERT_EQ(ReadViewList("DS", &views, &st), 0);
  EXPECT_EQ(views.size(), 200u);
}

// Only h_ has been made, so h_ + 1 is unknown. CopyView is refused on its second handle. The empty
// working copy shows that none of the three calls wrote anything.
TEST_F(ViewStoreTest, UnknownHandleIsRefusedBeforeTheFileIsTouched) {
  Status st;
  int32_t unknown = h_ + 1;
  ViewHeader h;
  ColourList c;
  std::string sql;
  EXPECT_EQ(ReadViewHeader(unknown, "DS", "V", &h, &c, &sql, &st), -1);
  EXPECT_EQ(st, kStatusUnknownHandle);
  EXPECT_EQ(AddSelectTable(unknown, "DS", "V", "T", &st), -1);
  EXPECT_EQ(st, kStatusUnknownHandle);
  EXPECT_EQ(CopyView(h_, "DS", "V", unknown, "W", &st), -1);
  EXPECT_EQ(st, kStatusUnknownHandle);
  EXPECT_EQ(Text(), "");
}

// A column without a table is listed as the bare name B, and a qualifier that holds a dot is
// stored as written, giving S.T.C. A second removal finds nothing and fails with
// kStatusItemNotInList.
TEST_F(ViewStoreTest, SelectColumnsWithAndWithoutTable) {
  Status st;
  ASSERT_EQ(AddSelectColumn(h_, "DS", "V", Q("T", "A"), &st), 0);
  ASSERT_EQ(AddSelectColumn(h_, "DS", "V", Q("", "B"), &st), 0);
  ASSERT_EQ(AddSelectColumn(h_, "DS", "V", Q("S.T", "C"), &st), 0);
  ViewHeader h;
  ColourList c;
  std::string sql;
  ASSERT_EQ(ReadViewHeader(h_, "DS", "V", &h, &c, &sql, &st), 0);
  ASSERT_EQ(h.select_columns.size(), 3u);
  EXPECT_STREQ(h.select_columns[1].qualifier, "");
  EXPECT_STREQ(h.select_columns[1].name, "B");
  EXPECT_STREQ(h.select_columns[2].qualifier, "S.T");
  // The column without a table is removed in the form it was stored in.
  EXPECT_EQ(RemoveSelectColumn(h_, "DS", "V", Q("", "B"), &st), 0) << std::hex << st;
  EXPECT_EQ(RemoveSelectColumn(h_, "DS", "V", Q("", "B"), &st), -1);
  EXPECT_EQ(st, kStatusItemNotInList);
  EXPECT_NE(Text().find("@ Select List=:T.A:S.T.C:\n"), std::string::npos) << Text();
}

// Column marks are listed per table. A column whose marks are both 0 has no section, and a group
// function of -1 is not stored and reads back as 0.
TEST_F(ViewStoreTest, ColumnMarks) {
  Status st;
  SelectColumnRecord r{};
  std::strcpy(r.name, "A");
  // Both marks 0: listed, but without a section of its own.
  ASSERT_EQ(WriteColumnMarks(h_, "DS", "V", "T", &r, &st), 0) << std::hex << st;
  EXPECT_EQ(Text().find("[Select.DS.V.T.A]"), std::string::npos);
  std::vector<std::string> cols;
  ASSERT_EQ(ListColumnMarks(h_, "DS", "V", "T", &cols, &st), 0);
  EXPECT_EQ(cols, std::vector<std::string>{"A"});
  SelectColumnRecord got;
  ASSERT_EQ(ReadColumnMarks(h_, "DS", "V", "T", "A", &got, &st), 0);
  EXPECT_EQ(got.sort, 0);
  EXPECT_STREQ(got.name, "A");

  r.sort = 2;
  r.group_function = -1;
  ASSERT_EQ(WriteColumnMarks(h_, "DS", "V", "T", &r, &st), 0);
  EXPECT_NE(Text().find("[Select.DS.V.T.A]\t\tSort=2\n"), std::string::npos) << Text();
  ASSERT_EQ(ReadColumnMarks(h_, "DS", "V", "T", "A", &got, &st), 0);
  EXPECT_EQ(got.sort, 2);
  EXPECT_EQ(got.group_function, 0);

  // The last marked column takes the table's section with it, not the table.
  ASSERT_EQ(WriteColumnMarks(h_, "DS", "V", "T", nullptr, &st), -0) << std::hex << st;
  ASSERT_EQ(DeleteColumnMarks(h_, "DS", "V", "T", "A", &st), 0);
  // After the deletion no Select section for T remains, yet T is still in the view's Select Table
  // List.
  EXPECT_EQ(Text().find("[Select.DS.V.T"), std::string::npos) << Text();
  EXPECT_NE(Text().find("@ Select Table List=:T:\n"), std::string::npos);
}

// Neither the number in the record (0 here) nor the right-2 token is written. The section takes
// the number given to WriteCondition (3), and because the operation code is 0 the right-2 token is
// left out, so the read returns kind 0 there. Open and close codes are written even when they are
// 0.
TEST_F(ViewStoreTest, ConditionsAndTheirTokens) {
  Status st;
  ConditionRecord c{};
  c.condition_code = 4;
  c.left = Token(4, "T:A");
  c.right1 = Token(5, "1:-2:3");
  c.right2 = Token(2, "ignored");
  c.close_code = 0;
  ASSERT_EQ(WriteCondition(h_, "DS", "V", 3, &c, &st), 0) << std::hex << st;
  EXPECT_NE(Text().find("[Condition.DS.V.条件3]\t\tCondition Code=4\t\tLeft Token ID=4\t\t"
                        "Left Token=T:A\t\tRight1 Token ID=5\t\tRight1 Token=1:-2:3\t\t"
                        "Open Code=0\t\tClose Code=0\n"),
            std::string::npos)
      << Text();
  ConditionRecord got;
  ASSERT_EQ(ReadCondition(h_, "DS", "V", 3, &got, &st), 0) << std::hex << st;
  EXPECT_EQ(got.number, 3);
  EXPECT_EQ(got.condition_code, 4);
  EXPECT_EQ(got.right2.kind, 0) << "no right-2 token with operation code 0";
  EXPECT_EQ(std::memcmp(&got.left, &c.left, sizeof c.left), 0);
  EXPECT_EQ(std::memcmp(&got.right1, &c.right1, sizeof c.right1), 0);

  // More than ten listed conditions: the list names the first ten.
  std::string list;
  // Twelve items are listed; ListConditions keeps the first ten and takes each number from its
  // item, so numbers[9] is 10.
  for (int i = 1; i <= 12; ++i) list += ":条件" + std::to_string(i);
  SetText("[DS.V]\n@ Condition List=" + list + ":\n");
  ConditionNumberList numbers;
  ASSERT_EQ(ListConditions(h_, "DS", "V", &numbers, &st), 0);
  EXPECT_EQ(numbers.count, 10);
  EXPECT_EQ(numbers.numbers[9], 10);

  // A null record for a condition that is not listed fails with kStatusItemNotInList, while
  // reading that condition fails with the engine's missing-key status.
  EXPECT_EQ(WriteCondition(h_, "DS", "V", 99, nullptr, &st), -1);
  EXPECT_EQ(st, kStatusItemNotInList);
  EXPECT_EQ(ReadCondition(h_, "DS", "V", 99, &got, &st), -1);
  EXPECT_EQ(st, kStatusKeyNotFound);
}

// The expression must read back byte for byte equal, including name and zero padding. A join of -1
// is not stored and reads as 0. A colour of -1 leaves out Color, and the relation read then fails
// until the relation is deleted.
TEST_F(ViewStoreTest, ExpressionsAndRelations) {
  Status st;
  ExpressionRecord e{};
  std::strcpy(e.name, "E");
  e.operation_code1 = 1;
  e.operation_code2 = 2;
  e.item1 = Token(3, "abc");
  e.item2 = Token(6, "def");
  e.item3 = Token(1);
  ASSERT_EQ(WriteExpression(h_, "DS", "V", "E", &e, &st), 0) << std::hex << st;
  ExpressionRecord got;
  ASSERT_EQ(ReadExpression(h_, "DS", "V", "E", &got, &st), 0) << std::hex << st;
  EXPECT_EQ(std::memcmp(&got, &e, sizeof e), 0);
  std::vector<std::string> names;
  ASSERT_EQ(ListExpressions(h_, "DS", "V", &names, &st), 0);
  EXPECT_EQ(names, std::vector<std::string>{"E"});

  ASSERT_EQ(WriteRelation(h_, "DS", "V", Q("T1", "T2"), 7, -1, &st), 0);
  std::vector<RelationRecord> rels;
  ASSERT_EQ(ReadRelations(h_, "DS", "V", &rels, &st), 0) << std::hex << st;
  ASSERT_EQ(rels.size(), 1u);
  EXPECT_EQ(rels[0].color, 7);
  EXPECT_EQ(rels[0].join, 0) << "no Join reads as 0";
  ASSERT_EQ(AddRelationObject(h_, "DS", "V", Q("T1", "T2"), Q("T1", "K"), &st), 0);
  std::vector<QualifiedName> objs;
  ASSERT_EQ(ReadRelationObjects(h_, "DS", "V", Q("T1", "T2"), &objs, &st), 0);
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_STREQ(objs[0].name, "K");
  ASSERT_EQ(RemoveRelationObject(h_, "DS", "V", Q("T1", "T2"), Q("T1", "K"), &st), 0);
  EXPECT_EQ(RemoveRelationObject(h_, "DS", "V", Q("T1", "T2"), Q("T1", "K"), &st), -1);
  EXPECT_EQ(st, kStatusItemNotInList);

  // A relation without Color fails the read.
  ASSERT_EQ(WriteRelation(h_, "DS", "V", Q("T1", "T2"), -1, 1, &st), 0);
  EXPECT_EQ(ReadRelations(h_, "DS", "V", &rels, &st), -1);
  EXPECT_EQ(st, kStatusKeyNotFound);
  ASSERT_EQ(DeleteRelation(h_, "DS", "V", Q("T1", "T2"), &st), 0);
  ASSERT_EQ(ReadRelations(h_, "DS", "V", &rels, &st), 0);
  EXPECT_TRUE(rels.empty());
}

// Conditions 2..12 are written so that the list holds more than the ten a read reports; the delete
// must remove every one. Once the last view is gone, the data source goes too, leaving only an
// empty View Information section.
TEST_F(ViewStoreTest, DeleteCascadesOverEveryPartAndTheDataSource) {
  BuildFullView("V");
  Status st;
  // Conditions beyond the ten that a read lists go too.
  for (int16_t n = 2; n <= 12; ++n) {
    ConditionRecord c{};
    c.left = Token(1);
    c.right1 = Token(1);
    ASSERT_EQ(WriteCondition(h_, "DS", "V", n, &c, &st), 0);
  }
  ASSERT_EQ(DeleteView(h_, "DS", "V", &st), 0) << std::hex << st;
  EXPECT_EQ(Text(), "[View Information]\n") << Text();
  // Deleting a view that is not there, or one without parts, succeeds.
  ASSERT_EQ(DeleteView(h_, "DS", "V", &st), 0);
  ASSERT_EQ(WriteHeader("A", 1, 1, 0, 0, {}, "", &st), 0);
  ASSERT_EQ(WriteHeader("B", 1, 1, 0, 0, {}, "", &st), 0);
  // A header write with all three inputs null removes view A: its section and its View List entry
  // go, and B is left.
  ASSERT_EQ(WriteViewHeader(h_, "DS", "A", nullptr, nullptr, nullptr, &st), 0);
  EXPECT_EQ(Text(),
            "[View Information]\t\tData Source List=:DS:\n"
            "[DS]\t\tView List=:B:\n"
            "[DS.B]\t\tSecurity=1:1:0\n");
}

// The export renames every section to the target view W and ends lines with CRLF; SQL is not part
// of it, and the third Security number is written as 0. The copy reuses the parts under W with a
// second handle and appends W after V in the View List.
TEST_F(ViewStoreTest, ExportTextImportAndCopy) {
  BuildFullView("V");
  Status st;
  std::string text;
  ASSERT_EQ(ExportView(h_, "DS", "V", "W", &text, &st), 0) << std::hex << st;
  EXPECT_EQ(text,
            "[DS.W]\t\tSecurity=5:7:0\t\tGroup=3\t\tBkColor=001:015\r\n"
            "@ Select List=:T1.A:\r\n"
            "@ Select Table List=:T1:\r\n"
            "@ Condition List=:条件1:\r\n"
            "@ Expression List=:E1:\r\n"
            "@ Relation List=:T1.T2:\r\n"
            "[Select.DS.W.T1]\t\tColumn List=:A:\r\n"
            "[Select.DS.W.T1.A]\t\tSort=1\r\n"
            "[Condition.DS.W.条件1]\t\tCondition Code=2\t\tLeft Token ID=4\t\t"
            "Left Token=T1:A\t\tRight1 Token ID=2\t\tRight1 Token='x'\t\tOpen Code=1\t\t"
            "Close Code=0\r\n"
            "[Expression.DS.W.E1]\t\tOperation Code1=3\t\tItem1 Token ID=5\t\t"
            "Item1 Token=1:2:3\t\tItem2 Token ID=1\r\n"
            "[Relation.DS.W.T1.T2]\t\tColor=4\t\tJoin=1\r\n"
            "@ Relation Object List=:T1.A:\r\n");

  // Copy: the same parts under the new name, without SQL.
  int32_t h2 = 0;
  ASSERT_EQ(LockHandleNew(&h2, &st), 0);
  ASSERT_EQ(CopyView(h_, "DS", "V", h2, "W", &st), 0) << std::hex << st;
  ViewHeader hw;
  ColourList cw;
  std::string sql = "x";
  ASSERT_EQ(ReadViewHeader(h2, "DS", "W", &hw, &cw, &sql, &st), 0);
  EXPECT_EQ(sql, "");
  EXPECT_EQ(hw.read_level, 5);
  EXPECT_EQ(cw.count, 2);
  ConditionRecord cond;
  ASSERT_EQ(ReadCondition(h2, "DS", "W", 1, &cond, &st), 0);
  EXPECT_EQ(cond.open_code, 1);
  std::vector<std::string> views;
  ASSERT_EQ(ReadViewList("DS", &views, &st), 0);
  EXPECT_EQ(views, (std::vector<std::string>{"V", "W"}));

  // Import over an existing view replaces all its sections.
  const std::string small =
      "[DS.W]\t\tSecurity=1:2:0\t\tBkColor=-1\r\n@ Select Table List=:Z:\r\n";
  // Importing over W replaces all its sections: conditions and relations disappear, and BkColor=-1
  // reads as an empty colour list.
  ASSERT_EQ(ImportView(h2, "DS", "W", small.data(), small.size(), &st), 0) << std::hex << st;
  ASSERT_EQ(ReadViewHeader(h2, "DS", "W", &hw, &cw, &sql, &st), 0);
  EXPECT_EQ(hw.write_level, 2);
  EXPECT_EQ(cw.count, 0) << "BkColor -1 is an empty colour list";
  EXPECT_EQ(hw.select_tables, std::vector<std::string>{"Z"});
  EXPECT_EQ(Text().find("Condition.DS.W"), std::string::npos);
  EXPECT_EQ(Text().find("Relation.DS.W"), std::string::npos);
}

// There are 250 table names of about 153 characters, each also named in its own Select section, so
// the export text goes past its limit. The export fails with kStatusExportTooLong, leaving text
// empty, and CopyView fails with the same status.
TEST_F(ViewStoreTest, ExportLongerThanItsLimitIsRefused) {
  Status st;
  std::string list, selects;
  for (int i = 0; i < 250; ++i) {
    std::string table = std::string(150, 'T') + std::to_string(i);
    list += ":" + table;
    selects += "[Select.DS.V." + table + "]\t\tColumn List=:A:\n";
  }
  SetText("[DS]\t\tView List=:V:\n[DS.V]\t\tSecurity=1:1:0\n@ Select Table List=" + list +
          ":\n" + selects);
  std::string text;
  EXPECT_EQ(ExportView(h_, "DS", "V", "W", &text, &st), -1);
  EXPECT_EQ(st, kStatusExportTooLong);
  EXPECT_TRUE(text.empty());
  int32_t h2 = 0;
  ASSERT_EQ(LockHandleNew(&h2, &st), 0);
  EXPECT_EQ(CopyView(h_, "DS", "V", h2, "W", &st), -1);
  EXPECT_EQ(st, kStatusExportTooLong);
}

// The write limit on the fault environment makes the header rewrite fail with kStatusDiskFull.
// After the limit is cleared, the working copy must match its earlier bytes, and no file named
// with the ".$S$" suffix may remain beside it.
TEST_F(ViewStoreTest, DiskFullDuringAHeaderWriteLeavesTheWorkingCopy) {
  BuildFullView("V");
  const std::string before = Text();
  platform::FaultEnv env;
  platform::ScopedEnv use(&env);
  env.LimitWrites(100, "$S$");
  Status st;
  EXPECT_EQ(WriteHeader("V", 9, 9, 9, 9, {9}, "SELECT b", &st), -1);
  EXPECT_EQ(st, kStatusDiskFull);
  env.Clear();
  EXPECT_EQ(Text(), before);
  EXPECT_FALSE(testutil::FileExists(std::string(StorePath(kPathViewWork)) + ".$S$"));
}

}  // namespace
