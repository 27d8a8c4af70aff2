// The data-source description file on a real store: registry and definition
// folder in a temporary folder, the working copy made by the store's start,
// and the file text checked byte for byte.
#include "server/store/datasource_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "server/core/settings.h"
#include "server/store/definition_store.h"
#include "server/engine/thread_context.h"
#include "server/locks/lock_table.h"
#include "tests/util/test_util.h"

namespace {

// Turns memory-form text into disk form by putting a CR before every LF, so "a\nb\n" becomes
// "a\r\nb\r\n"; Text() undoes this.
std::string ToDisk(const std::string& text) {
  std::string disk;
  for (char c : text) {
    if (c == '\n') disk += '\r';
    disk += c;
  }
  return disk;
}

// The record is value-initialised, so the two zero bytes and the caption's tail are 0, and the
// later memcmp comparisons see no stray bytes; strncpy stops at 161 bytes, which keeps the last
// byte a terminator.
DsTableRecord TableRecord(const char* caption, int32_t level) {
  DsTableRecord r{};
  std::strncpy(r.caption, caption, sizeof r.caption - 1);
  r.level = level;
  return r;
}

// As TableRecord, with a 67-byte limit so the 68-byte caption always ends in a terminator.
DsColumnRecord ColumnRecord(const char* caption, int32_t level) {
  DsColumnRecord r{};
  std::strncpy(r.caption, caption, sizeof r.caption - 1);
  r.level = level;
  return r;
}

// Copies the parsed items into strings so that whole lists can be compared with one EXPECT_EQ.
std::vector<std::string> Items(const ParsedList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count; ++i) out.emplace_back(list.item(i));
  return out;
}

// Each test gets its own temporary folder holding the registry and the definition folder, so the
// working copy starts as the store's start leaves it.
class DataSourceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANDRO_REGISTRY", (dir_.path() + "reg").c_str(), 1);
    PrepareRegistryOnFirstRun();
    Status st;
    // The publication path points into the temporary folder, so every store file, the working copy
    // included, is made there.
    ASSERT_EQ(SetTextSetting(kSettingPubPath, dir_.path().c_str(), &st), 0);
    ASSERT_EQ(CheckStartSettings(&st), 0) << std::hex << st;
    ASSERT_EQ(StartDefinitionStore(&st), 0) << std::hex << st;
    ASSERT_EQ(OpenThreadContext(&st), 0);
    // The one handle the lock table issues in this fixture; tests that need an unknown handle use
    // handle_ + 1.
    ASSERT_EQ(LockHandleNew(&handle_, &st), 0);
    work_ = StorePath(kPathDsWork);
  }
  // Undoes SetUp in reverse order: the thread context closes before the store stops.
  void TearDown() override {
    Status st;
    CloseThreadContext(&st);
    StopDefinitionStore(&st);
    ::unsetenv("VANDRO_REGISTRY");
  }

  // The working copy in memory form (LF line ends).
  std::string Text() {
    // A CR is dropped only when an LF follows it, so a lone CR inside a value survives: "a\r\nb\r"
    // reads as "a\nb\r".
    std::string disk = testutil::ReadFile(work_), text;
    for (size_t i = 0; i < disk.size(); ++i)
      if (!(disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n')) text += disk[i];
    return text;
  }
  // Writes the working copy directly, bypassing the engine, so tests can set up files the
  // operations would never produce.
  void SetText(const std::string& text) { testutil::WriteFile(work_, ToDisk(text)); }

  // st starts at 1, so the later EXPECT_EQ(st, 0) proves the call itself set the status.
  void WriteColumn(const char* ds, const char* table, const char* column,
                   const char* caption, int32_t level) {
    DsColumnRecord r = ColumnRecord(caption, level);
    Status st = 1;
    ASSERT_EQ(WriteDataSourceColumn(handle_, ds, table, column, &r, &st), 0) << std::hex << st;
    EXPECT_EQ(st, 0);
  }
  // No pending colour is passed, so these writes never add "BkColor".
  void WriteTable(const char* ds, const char* table, const char* caption, int32_t level) {
    DsTableRecord r = TableRecord(caption, level);
    Status st = 1;
    ASSERT_EQ(WriteDataSourceTable(handle_, ds, table, &r, nullptr, &st), 0) << std::hex << st;
    EXPECT_EQ(st, 0);
  }
  std::vector<std::string> Tables(const char* ds, int16_t* colour = nullptr) {
    ParsedList list;
    int16_t c = 0;
    Status st = 1;
    EXPECT_EQ(ReadDataSource(handle_, ds, &list, &c, &st), 0) << std::hex << st;
    if (colour != nullptr) *colour = c;
    return Items(list);
  }
  std::vector<std::string> Columns(const char* ds, const char* table) {
    ParsedList list;
    Status st = 1;
    EXPECT_EQ(ListDataSourceColumns(handle_, ds, table, &list, &st), 0) << std::hex << st;
    return Items(list);
  }

  testutil::TempDir dir_;
  std::string work_;
  int32_t handle_ = 0;
};

// After the store's start the working copy is empty; reads of an unknown data source must still
// succeed except for a column read.
TEST_F(DataSourceStoreTest, ADataSourceNeverDescribedReadsEmpty) {
  int16_t colour = 0;
  EXPECT_TRUE(Tables("NONE", &colour).empty());
  EXPECT_EQ(colour, 9);
  EXPECT_TRUE(Columns("NONE", "T").empty());
  // The record is filled with junk first to prove that the read zeroes it rather than leaving old
  // bytes.
  DsTableRecord t = TableRecord("junk", 7);
  Status st = 1;
  EXPECT_EQ(ReadDataSourceTable(handle_, "NONE", "T", &t, nullptr, &st), 0);
  EXPECT_EQ(t.caption[0], '\0');
  EXPECT_EQ(t.level, 0);
  DsColumnRecord c = ColumnRecord("junk", 7);
  // A column read fails when both keys are missing, and the status it reports is the one from the
  // caption's read.
  EXPECT_EQ(ReadDataSourceColumn(handle_, "NONE", "T", "C", &c, &st), -1);
  EXPECT_EQ(st, kStatusKeyNotFound) << "both keys missing: the caption's status";
  EXPECT_EQ(c.caption[0], '\0');
  // Deleting a data source that lists no tables succeeds and writes nothing, so the file stays
  // empty.
  EXPECT_EQ(DeleteDataSource(handle_, "NONE", &st), 0) << "nothing to delete";
  EXPECT_EQ(Text(), "");
}

TEST_F(DataSourceStoreTest, EveryOperationChecksTheHandleFirst) {
  SetText("[DS]\t\tData Source Table List=:T:\n");
  const std::string before = testutil::ReadFile(work_);
  // Only handle_ was issued in SetUp, so handle_ + 1 is taken as a handle the lock table does not
  // know.
  const int32_t unknown = handle_ + 1;
  ParsedList list;
  int16_t colour;
  DsTableRecord t = TableRecord("x", 1);
  DsColumnRecord c = ColumnRecord("x", 1);
  // A pending colour is passed so the test can show that a refused write leaves it pending.
  DsPendingColour pending{true, 3};
  DsSnapshot snapshot;
  const std::vector<std::pair<const char*, std::function<int(Status*)>>> calls = {
      {"ReadDataSource", [&](Status* st) { return ReadDataSource(unknown, "DS", &list, &colour, st); }},
      {"ReadDataSourceTable",
       [&](Status* st) { return ReadDataSourceTable(unknown, "DS", "T", &t, &list, st); }},
      {"WriteDataSourceTable",
       [&](Status* st) { return WriteDataSourceTable(unknown, "DS", "T", &t, &pending, st); }},
      {"ListDataSourceColumns",
       [&](Status* st) { return ListDataSourceColumns(unknown, "DS", "T", &list, st); }},
      {"ReadDataSourceColumn",
       [&](Status* st) { return ReadDataSourceColumn(unknown, "DS", "T", "C", &c, st); }},
      {"WriteDataSourceColumn",
       [&](Status* st) { return WriteDataSourceColumn(unknown, "DS", "T", "C", &c, st); }},
      {"DeleteDataSourceColumn",
       [&](Status* st) { return DeleteDataSourceColumn(unknown, "DS", "T", "C", st); }},
      {"DeleteDataSourceTable",
       [&](Status* st) { return DeleteDataSourceTable(unknown, "DS", "T", st); }},
      {"DeleteDataSource", [&](Status* st) { return DeleteDataSource(unknown, "DS", st); }},
      {"DsSnapshot::Load", [&](Status* st) { return snapshot.Load(unknown, st); }},
  };
  // st starts at 0 and must become kStatusUnknownHandle, proving that each call, snapshot load
  // included, fails at the handle check before it does anything else.
  for (const auto& [name, call] : calls) {
    Status st = 0;
    EXPECT_EQ(call(&st), -1) << name;
    EXPECT_EQ(st, kStatusUnknownHandle) << name;
  }
  EXPECT_TRUE(pending.pending);
  // The file is compared byte for byte with the copy taken before the calls.
  EXPECT_EQ(testutil::ReadFile(work_), before);
}

// One column write registers three levels. The table section gets no header entries because the
// table has neither caption nor level, and the column list goes on an "@" key line below it.
TEST_F(DataSourceStoreTest, WritingAColumnOfANewTableRegistersDataSourceAndTable) {
  WriteColumn("DS", "T", "C", "Code", 3);
  EXPECT_EQ(Text(),
            "[Data Source Information]\t\tData Source List=:DS:\n"
            "[DS]\t\tData Source Table List=:T:\n"
            "[DS.T]\n"
            "@ Data Source Column List=:C:\n"
            "[DS.T.C]\t\tSecurity=3\t\tButton Name=Code\n");
  // Empty caption with level 2: the column section carries only "Security".
  WriteColumn("DS", "T", "D", "", 2);
  // Rewriting an already listed column keeps its list position, so the order stays C, D.
  WriteColumn("DS", "T", "C", "Kode", 0);
  EXPECT_EQ(Columns("DS", "T"), (std::vector<std::string>{"C", "D"}));
  DsColumnRecord c{};
  Status st = 1;
  ASSERT_EQ(ReadDataSourceColumn(handle_, "DS", "T", "C", &c, &st), 0);
  EXPECT_STREQ(c.caption, "Kode");
  EXPECT_EQ(c.level, 0) << "level 0 removes Security";
  ASSERT_EQ(ReadDataSourceColumn(handle_, "DS", "T", "D", &c, &st), 0);
  EXPECT_STREQ(c.caption, "");
  EXPECT_EQ(c.level, 2);
  DsTableRecord t{};
  ParsedList columns;
  ASSERT_EQ(ReadDataSourceTable(handle_, "DS", "T", &t, &columns, &st), 0);
  EXPECT_EQ(t.caption[0], '\0');
  EXPECT_EQ(t.level, 0);
  EXPECT_EQ(columns.count, 2);
}

// Level -2 is neither 0 nor -1, so T2 is registered even with an empty caption, and its section
// carries "Security" alone.
TEST_F(DataSourceStoreTest, TablePropertiesAreWrittenReadAndCleared) {
  WriteTable("DS", "T1", "Orders", 4);
  WriteTable("DS", "T2", "", -2);
  EXPECT_EQ(Text(),
            "[Data Source Information]\t\tData Source List=:DS:\n"
            "[DS]\t\tData Source Table List=:T1:T2:\n"
            "[DS.T1]\t\tSecurity=4\t\tButton Name=Orders\n"
            "[DS.T2]\t\tSecurity=-2\n");
  DsTableRecord t{};
  Status st = 1;
  ASSERT_EQ(ReadDataSourceTable(handle_, "DS", "T2", &t, nullptr, &st), 0);
  EXPECT_EQ(t.level, -2);
  WriteColumn("DS", "T1", "C", "Code", 1);
  // An empty record keeps a table that still has columns, without properties.
  ASSERT_EQ(WriteDataSourceTable(handle_, "DS", "T1", nullptr, nullptr, &st), 0);
  ASSERT_EQ(ReadDataSourceTable(handle_, "DS", "T1", &t, nullptr, &st), 0);
  EXPECT_STREQ(t.caption, "");
  EXPECT_EQ(t.level, 0);
  EXPECT_EQ(Columns("DS", "T1"), std::vector<std::string>{"C"});
  // Level -1 with an empty caption is an empty record: T2 has no columns and goes.
  DsTableRecord empty = TableRecord("", -1);
  ASSERT_EQ(WriteDataSourceTable(handle_, "DS", "T2", &empty, nullptr, &st), 0);
  EXPECT_EQ(Tables("DS"), std::vector<std::string>{"T1"});
  EXPECT_EQ(Text(),
            "[Data Source Information]\t\tData Source List=:DS:\n"
            "[DS]\t\tData Source Table List=:T1:\n"
            "[DS.T1]\n"
            "@ Data Source Column List=:C:\n"
            "[DS.T1.C]\t\tSecurity=1\t\tButton Name=Code\n");
}

// The colour rides on the first write that actually registers something; writes that register
// nothing leave it pending.
TEST_F(DataSourceStoreTest, PendingColourGoesWithTheFirstRegisteredTable) {
  DsPendingColour colour{true, 12};
  Status st = 1;
  // No record: nothing is registered and the colour stays pending.
  ASSERT_EQ(WriteDataSourceTable(handle_, "DS", "T0", nullptr, &colour, &st), 0);
  EXPECT_TRUE(colour.pending);
  DsTableRecord t = TableRecord("Orders", 0);
  // Caption "Orders" with level 0: "Security" is left out and "BkColor" follows the table list in
  // the data source's header line.
  ASSERT_EQ(WriteDataSourceTable(handle_, "DS", "T1", &t, &colour, &st), 0);
  EXPECT_FALSE(colour.pending);
  int16_t read = 0;
  EXPECT_EQ(Tables("DS", &read), std::vector<std::string>{"T1"});
  EXPECT_EQ(read, 12);
  EXPECT_EQ(Text(),
            "[Data Source Information]\t\tData Source List=:DS:\n"
            "[DS]\t\tData Source Table List=:T1:\t\tBkColor=12\n"
            "[DS.T1]\t\tButton Name=Orders\n");
  // No table at all: the data source alone with its colour.
  DsPendingColour other{true, -5};
  // A null table registers the data source on its own and writes the colour there.
  ASSERT_EQ(WriteDataSourceTable(handle_, "EMPTY", nullptr, nullptr, &other, &st), 0);
  EXPECT_FALSE(other.pending);
  EXPECT_TRUE(Tables("EMPTY", &read).empty());
  EXPECT_EQ(read, -5);
}

// KEEP is written as well to show that the cascade removes only DS and its list entry.
TEST_F(DataSourceStoreTest, DeletingTheOnlyColumnCascadesToTableAndDataSource) {
  WriteColumn("DS", "T", "C", "Code", 3);
  WriteColumn("KEEP", "T", "C", "Code", 3);
  Status st = 1;
  ASSERT_EQ(DeleteDataSourceColumn(handle_, "DS", "T", "C", &st), 0) << std::hex << st;
  EXPECT_TRUE(Tables("DS").empty());
  EXPECT_EQ(Text(),
            "[Data Source Information]\t\tData Source List=:KEEP:\n"
            "[KEEP]\t\tData Source Table List=:T:\n"
            "[KEEP.T]\n"
            "@ Data Source Column List=:C:\n"
            "[KEEP.T.C]\t\tSecurity=3\t\tButton Name=Code\n");
  // A table with a caption stays when its last column goes.
  WriteTable("KEEP", "T", "Caption", 0);
  ASSERT_EQ(DeleteDataSourceColumn(handle_, "KEEP", "T", "C", &st), 0);
  EXPECT_EQ(Tables("KEEP"), std::vector<std::string>{"T"});
  EXPECT_TRUE(Columns("KEEP", "T").empty());
  // A column that is not listed.
  WriteColumn("KEEP", "T", "D", "x", 1);
  // Only D is listed now, so deleting C fails with kStatusItemNotInList.
  EXPECT_EQ(DeleteDataSourceColumn(handle_, "KEEP", "T", "C", &st), -1);
  EXPECT_EQ(st, kStatusItemNotInList);
  // Writing an empty column record deletes the column.
  DsColumnRecord empty = ColumnRecord("", -1);
  ASSERT_EQ(WriteDataSourceColumn(handle_, "KEEP", "T", "D", &empty, &st), 0);
  EXPECT_TRUE(Columns("KEEP", "T").empty());
}

TEST_F(DataSourceStoreTest, DeletingTablesAndDataSources) {
  WriteColumn("DS", "T1", "A", "a", 1);
  WriteColumn("DS", "T1", "B", "b", 1);
  WriteColumn("DS", "T2", "A", "a", 1);
  WriteColumn("OTHER", "T", "A", "a", 1);
  Status st = 1;
  ASSERT_EQ(DeleteDataSourceTable(handle_, "DS", "T1", &st), 0);
  EXPECT_EQ(Tables("DS"), std::vector<std::string>{"T2"});
  // "[DS.T1" matches the table section and any "[DS.T1.x]" column section, so npos shows all of
  // them went.
  EXPECT_EQ(Text().find("[DS.T1"), std::string::npos) << "columns go with their table";
  // A data source without tables is left as it is.
  const std::string before = Text();
  ASSERT_EQ(DeleteDataSource(handle_, "NONE", &st), 0);
  EXPECT_EQ(Text(), before);
  ASSERT_EQ(DeleteDataSource(handle_, "DS", &st), 0);
  EXPECT_EQ(Text(),
            "[Data Source Information]\t\tData Source List=:OTHER:\n"
            "[OTHER]\t\tData Source Table List=:T:\n"
            "[OTHER.T]\n"
            "@ Data Source Column List=:A:\n"
            "[OTHER.T.A]\t\tSecurity=1\t\tButton Name=a\n");
}

TEST_F(DataSourceStoreTest, NamesAndCaptionsTheFileCannotHoldAreRefused) {
  WriteColumn("DS", "T", "A", "a", 1);
  const std::string before = testutil::ReadFile(work_);
  // Each name on its own fits its list slot (161 < 162, 67 < 68), but joined as "ds.table.column"
  // they are too long for a section name.
  const std::string long_ds(35, 'D'), long_table(161, 'T'), long_column(67, 'C');
  struct Case {
    const char *ds, *table, *column, *caption;
  };
  const Case cases[] = {
      {"", "T", "A", "x"},              // empty name
      {"DS", "A:B", "A", "x"},          // the list separator
      {"DS", "T", "A:T", "x"},
      {"DS", "T\r\n[X]", "A", "x"},     // a line break would start a section
      {"D\nS", "T", "A", "x"},
      {"DS", "T", "A", "two\nlines"},
      {"DS", "T", "A", "a\t\tSecurity=9"},  // would add an entry
      {long_ds.c_str(), long_table.c_str(), long_column.c_str(), "x"},  // section too long
      {"DS", "T]X", "A", "x"},          // "[DS.T]X]" reads as a header of DS.T
      {"DS", "T", "A\x83", "x"},        // cut inside a two-byte character
      {"DS", "T", "A", "caption\t"},    // a last TAB is not read back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ds) + "|" + c.table + "|" + c.column + "|" + c.caption);
    EXPECT_FALSE(DsWritable(c.ds, c.table, c.column, c.caption));
    Status st = 0;
    DsColumnRecord col = ColumnRecord(c.caption, 1);
    EXPECT_EQ(WriteDataSourceColumn(handle_, c.ds, c.table, c.column, &col, &st), -1);
    // The refusal status for every unwritable name or caption is kStatusListTooLong.
    EXPECT_EQ(st, kStatusListTooLong);
    // The delete is tried only when the names alone are unwritable; for caption-only cases such as
    // "two\nlines" the names are fine and a delete would really run.
    if (!DsWritable(c.ds, c.table, c.column, nullptr)) {
      EXPECT_EQ(DeleteDataSourceColumn(handle_, c.ds, c.table, c.column, &st), -1);
    }
    DsTableRecord tab = TableRecord(c.caption, 1);
    // Likewise, the table write is tried only when the data source, table or caption is refused;
    // cases that are bad only in the column name would legitimately register the table.
    if (!DsWritable(c.ds, c.table, nullptr, c.caption)) {
      EXPECT_EQ(WriteDataSourceTable(handle_, c.ds, c.table, &tab, nullptr, &st), -1);
      EXPECT_EQ(st, kStatusListTooLong);
    }
  }
  Status st = 0;
  // "A:T" as a list item would match across the separator and cut two entries, so the deleter
  // refuses it too.
  EXPECT_EQ(DeleteDataSourceTable(handle_, "DS", "A:T", &st), -1) << "would cut two items";
  EXPECT_EQ(testutil::ReadFile(work_), before);
  // Per its comment: a dot inside a name, a ']' byte inside a two-byte character and a single
  // inner TAB are all accepted.
  EXPECT_TRUE(DsWritable("DS", "T.X", "\x83\x5D", "a\tb"));  // dots, ']' bytes, one tab
}

// The snapshot must answer exactly as the engine does, on ordinary and odd
// files alike: prefix-matched header lines, duplicate sections, values too
// long for their fields, lines longer than a line may be.
TEST_F(DataSourceStoreTest, SnapshotReadsAsTheEngineDoes) {
  // A line longer than a line may be (per the test's comment), in a table section that the data
  // source lists.
  const std::string long_line = "[DS.LONG]\t\tButton Name=" + std::string(70000, 'x') + "\n";
  // The odd cases include text before any section, a "[DS.T1]junk" line that starts with
  // "[DS.T1]", a duplicated [DS.T2], a "Security" key line, values longer than their fields, a
  // 162-byte table list item, and a last line with no LF.
  SetText("text before any section\n"
          "[Data Source Information]\t\tData Source List=:DS:\n"
          "[DS]\t\tData Source Table List=:T1:T2:T3:T.X:LONG:\t\tBkColor= -7x\n"
          "[DS.T1]junk\n"
          "[DS.T1]\t\tSecurity=5\t\tButton Name=Second\n"
          "@ Data Source Column List=:A:B:C:\n"
          "[DS.T1.A]\t\tSecurity=70000\t\tButton Name=Alpha\n"
          "[DS.T1.B]\t\tButton Name=" + std::string(67, 'b') + "\n"
          "[DS.T1.C]\n"
          "Security=4\n"
          "[DS.T2]\t\tSecurity=-3\n"
          "Button Name=not a header entry\n"
          "\n"
          "@ Data Source Column List=:X:Y:\n"
          "[DS.T2.X]\t\tButton Name=" + std::string(68, 'x') + "\n"
          "[DS.T2.Y]\t\tSecurity=2\n"
          "[DS.T2]\t\tSecurity=9\n"
          "@ Data Source Column List=:Z:\n"
          "[DS.T3]\t\tButton Name=" + std::string(162, 't') + "\n"
          "[DS.T.X]\n"
          "@ Data Source Column List=\n"
          "[DS.T\x83]]\t\tSecurity=1\n" +
          long_line +
          "[LIST]\t\tData Source Table List=:" + std::string(162, 'n') + ":\n"
          "[UNENDED]\t\tBkColor=3");
  // The file is read once here; every snap call below answers from memory.
  DsSnapshot snap;
  Status st = 1;
  ASSERT_EQ(snap.Load(handle_, &st), 0) << std::hex << st;

  // "DS.T1" is used as a data source name, so a name containing a dot is looked up as a section
  // name like any other.
  for (const char* ds : {"DS", "NONE", "LIST", "UNENDED", "DS.T1"}) {
    SCOPED_TRACE(ds);
    ParsedList a, b;
    int16_t ca = 0, cb = 0;
    Status sa = 1, sb = 1;
    EXPECT_EQ(ReadDataSource(handle_, ds, &a, &ca, &sa), snap.ReadDataSource(ds, &b, &cb, &sb));
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(Items(a), Items(b));
    EXPECT_EQ(ca, cb);
  }
  for (const char* table : {"T1", "T2", "T3", "T.X", "LONG", "NONE", "T\x83"}) {
    SCOPED_TRACE(table);
    // The records are left uninitialised so that memcmp also proves both reads zero the whole
    // record, zero bytes included.
    DsTableRecord a, b;
    ParsedList la, lb;
    Status sa = 1, sb = 1;
    EXPECT_EQ(ReadDataSourceTable(handle_, "DS", table, &a, &la, &sa),
              snap.ReadDataSourceTable("DS", table, &b, &lb, &sb));
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(Items(la), Items(lb));
  }
  const std::pair<const char*, const char*> columns[] = {
      {"T1", "A"}, {"T1", "B"}, {"T1", "C"}, {"T2", "X"}, {"T2", "Y"}, {"T9", "Z"}, {"LONG", "Q"}};
  for (const auto& [table, column] : columns) {
    SCOPED_TRACE(std::string(table) + "." + column);
    DsColumnRecord a, b;
    Status sa = 1, sb = 1;
    EXPECT_EQ(ReadDataSourceColumn(handle_, "DS", table, column, &a, &sa),
              snap.ReadDataSourceColumn("DS", table, column, &b, &sb));
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  }
  // A few answers spelled out, so that both cannot be wrong together.
  DsTableRecord t;
  ASSERT_EQ(snap.ReadDataSourceTable("DS", "T2", &t, nullptr, &st), 0);
  // The first "[DS.T2]" line answers, so the later "Security=9" is ignored, and the "Button Name"
  // key line does not count as a caption.
  EXPECT_EQ(t.level, -3);
  EXPECT_STREQ(t.caption, "");
  ParsedList cols;
  ASSERT_EQ(snap.ListDataSourceColumns("DS", "T1", &cols, &st), 0);
  EXPECT_EQ(Items(cols), (std::vector<std::string>{"A", "B", "C"}));
  DsColumnRecord c;
  ASSERT_EQ(snap.ReadDataSourceColumn("DS", "T1", "A", &c, &st), 0);
  // "Security" passes through a 16-bit short, so 70000 comes back as 70000 - 65536 = 4464.
  EXPECT_EQ(c.level, 70000 - 65536);
  // A 68-byte caption leaves no room for the terminator in the 68-byte field, so it is refused,
  // while T1.B's 67 bytes fit.
  EXPECT_EQ(snap.ReadDataSourceColumn("DS", "T2", "X", &c, &st), -1);
  EXPECT_EQ(st, kStatusListTooLong);
  EXPECT_EQ(snap.ReadDataSourceColumn("DS", "T1", "C", &c, &st), -1);
  // "Security=4" sits on a key line of [DS.T1.C], and its header line has no entries, so both keys
  // count as missing.
  EXPECT_EQ(st, kStatusKeyNotFound) << "key lines are not header entries";
  int16_t colour = 0;
  ParsedList tables;
  ASSERT_EQ(snap.ReadDataSource("DS", &tables, &colour, &st), 0);
  // The value " -7x" reads as -7: the space before it and the "x" after it do not stop the number
  // from being read.
  EXPECT_EQ(colour, -7);
}

// Without a working copy, Load succeeds and every read answers as it does for a data source never
// described.
TEST_F(DataSourceStoreTest, SnapshotOfAMissingWorkingCopyIsEmpty) {
  std::remove(work_.c_str());
  DsSnapshot snap;
  Status st = 1;
  ASSERT_EQ(snap.Load(handle_, &st), 0);
  ParsedList list;
  int16_t colour = 0;
  ASSERT_EQ(snap.ReadDataSource("DS", &list, &colour, &st), 0);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(colour, 9);
  ASSERT_EQ(snap.ListDataSourceColumns("DS", "T", &list, &st), 0);
  EXPECT_EQ(list.count, 0);
}

// Every writer on a full disk: the call fails with the disk-full status and
// the working copy stays as it was, with no "$S$" file left beside it.
TEST_F(DataSourceStoreTest, AFullDiskChangesNothing) {
  WriteColumn("DS", "T", "A", "a", 1);
  WriteColumn("DS", "T", "B", "b", 1);
  WriteTable("DS", "T", "Caption", 2);
  const std::string before = testutil::ReadFile(work_);
  DsTableRecord t = TableRecord("New", 3);
  DsColumnRecord c = ColumnRecord("New", 3);
  DsPendingColour colour{true, 5};
  const std::vector<std::pair<const char*, std::function<int(Status*)>>> writers = {
      {"table", [&](Status* st) { return WriteDataSourceTable(handle_, "DS", "U", &t, &colour, st); }},
      {"table props", [&](Status* st) { return WriteDataSourceTable(handle_, "DS", "T", nullptr, nullptr, st); }},
      {"colour", [&](Status* st) { return WriteDataSourceTable(handle_, "DS", nullptr, nullptr, &colour, st); }},
      {"column", [&](Status* st) { return WriteDataSourceColumn(handle_, "DS", "T", "C", &c, st); }},
      {"delete column", [&](Status* st) { return DeleteDataSourceColumn(handle_, "DS", "T", "A", st); }},
      {"delete table", [&](Status* st) { return DeleteDataSourceTable(handle_, "DS", "T", st); }},
      {"delete data source", [&](Status* st) { return DeleteDataSource(handle_, "DS", st); }},
  };
  // The fault environment is in use only for the rest of this test's scope.
  platform::FaultEnv env;
  platform::ScopedEnv use(&env);
  for (const auto& [name, call] : writers) {
    // The first write to a file whose name contains "$S$" fails with ENOSPC; because the fault is
    // sticky, every later such write fails too.
    env.FailNth(platform::FaultOp::kWrite, 1, ENOSPC, "$S$", /*sticky=*/true);
    Status st = 0;
    EXPECT_EQ(call(&st), -1) << name;
    EXPECT_EQ(st, kStatusDiskFull) << name;
    // The fault is cleared before the checks, so reading the working copy is not itself disturbed.
    env.Clear();
    EXPECT_EQ(testutil::ReadFile(work_), before) << name;
    // Writes go through a ".$S$" file beside the working copy, and a failed write must not leave
    // it behind.
    EXPECT_FALSE(testutil::FileExists(work_ + ".$S$")) << name;
  }
  // Both colour writers failed, so the colour must still be pending for the next write.
  EXPECT_TRUE(colour.pending) << "a colour that was not written stays pending";
}

}  // namespace
