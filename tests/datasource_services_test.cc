// The data-source services through the running server on loopback: layouts
// of every request and reply, lists and their limits, both batches, the bulk
// column read, refusals of short and hostile requests, a full disk, and the
// commit of an edit to the stored file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "platform/registry.h"
#include "server/core/memory.h"
#include "server/core/settings.h"
#include "server/store/definition_store.h"
#include "server/engine/thread_context.h"
#include "server/services/datasource_handlers.h"
#include "server/services/dispatch.h"
#include "tests/util/client.h"
#include "tests/util/server_harness.h"

namespace {

using testutil::Body;
using testutil::Client;
using testutil::ReplyFrame;

constexpr int32_t kErrorTelid = 900000;

// ---- Request bodies ----------------------------------------------------------

std::string Head(int32_t telid, const std::string& ds, int32_t handle) {
  return Body().I32(telid).Text(ds, 36).I32(handle).bytes();
}
std::string TableShape(int32_t telid, const std::string& ds, int32_t handle,
                       const std::string& table) {
  return Head(telid, ds, handle) + Body().Text(table, 162).bytes();
}
std::string ColumnShape(int32_t telid, const std::string& ds, int32_t handle,
                        const std::string& table, const std::string& column) {
  return TableShape(telid, ds, handle, table) + Body().Text(column, 68).I16(0).bytes();
}
std::string TableRecord(const std::string& caption, int32_t level) {
  return Body().Text(caption, 162).I16(0).I32(level).bytes();
}
std::string ColumnRecord(const std::string& caption, int32_t level) {
  return Body().Text(caption, 68).I32(level).bytes();
}
std::string WriteTableBody(int32_t telid, const std::string& ds, int32_t handle,
                           const std::string& table, const std::string& caption,
                           int32_t level) {
  return TableShape(telid, ds, handle, table) + Body().I16(0).bytes() +
         TableRecord(caption, level);
}
std::string WriteColumnBody(int32_t telid, const std::string& ds, int32_t handle,
                            const std::string& table, const std::string& column,
                            const std::string& caption, int32_t level) {
  return ColumnShape(telid, ds, handle, table, column) + ColumnRecord(caption, level);
}
std::string TableBare(int32_t operation, const std::string& ds, int32_t handle,
                      const std::string& table) {
  return Body().I32(301710).I32(operation).Text(ds, 36).I32(handle).Text(table, 162).bytes();
}

struct TableOp {
  int32_t operation;
  std::string table, caption;
  int32_t level;
};
std::string TableBatch(const std::string& ds, int32_t handle, int16_t colour,
                       const std::vector<TableOp>& ops) {
  Body b;
  b.I32(302310).Text(ds, 36).I32(handle).I16(colour).I16(0).I32(static_cast<int32_t>(ops.size()));
  for (const TableOp& op : ops)
    b.I32(op.operation).Text(op.table, 162).I16(0).Bytes(TableRecord(op.caption, op.level));
  return b.bytes();
}

struct ColumnOp {
  int32_t operation;
  std::string table, column, caption;
  int32_t level;
};
std::string ColumnBatch(const std::string& ds, int32_t handle, const std::vector<ColumnOp>& ops) {
  Body b;
  b.I32(302410).Text(ds, 36).I32(handle).I32(static_cast<int32_t>(ops.size()));
  for (const ColumnOp& op : ops) {
    b.I32(op.operation).Text(op.table, 162).I16(0).Text(op.column, 68).Bytes(
        ColumnRecord(op.caption, op.level));
  }
  return b.bytes();
}

std::string BulkColumns(const std::string& ds, int32_t handle,
                        const std::vector<std::string>& tables) {
  Body b;
  b.I32(302510).Text(ds, 36).I32(handle).I32(static_cast<int32_t>(tables.size()));
  for (const std::string& t : tables) b.Text(t, 162);
  return b.bytes();
}

int32_t TelidOf(const std::string& body) {
  ReplyFrame r;
  r.body = body;
  return r.I32(0);
}

// A text field of a reply: up to its first zero byte.
std::string Field(const ReplyFrame& r, size_t offset, size_t width) {
  std::string s = r.body.substr(offset, width);
  return s.substr(0, s.find('\0'));
}

bool AllZero(const std::string& s, size_t from) {
  return s.find_first_not_of('\0', from) == std::string::npos;
}

std::string ToDisk(const std::string& text) {
  std::string disk;
  for (char c : text) {
    if (c == '\n') disk += '\r';
    disk += c;
  }
  return disk;
}

std::string Complement(std::string s) {
  for (char& c : s) c = static_cast<char>(~c);
  return s;
}

// A table with n columns as the store writes it.
std::string TableText(const std::string& ds, const std::string& table, int n) {
  std::string list, sections;
  for (int i = 0; i < n; ++i) {
    const std::string c = "C" + std::to_string(i);
    list += ":" + c;
    sections += "[" + ds + "." + table + "." + c + "]\t\tSecurity=" + std::to_string(i % 5 + 1) +
                "\t\tButton Name=Cap " + c + "\n";
  }
  return "[" + ds + "." + table + "]\n@ Data Source Column List=" + list + ":\n" + sections;
}

// ---- Fixture -------------------------------------------------------------------

class DataSourceServicesTest : public ::testing::Test {
 protected:
  // Starts the server, with a stored QDBDSC.DAT holding text when given, and
  // opens an exclusive handle on "DS".
  void Start(const std::string& stored_text = "") {
    if (!stored_text.empty()) {
      std::filesystem::create_directories(zirure());
      testutil::WriteFile(zirure() + "QDBDSC.DAT", Complement(ToDisk(stored_text)));
    }
    ASSERT_TRUE(h_.StartAndWait());
    client_ = std::make_unique<Client>(h_.port());
    ReplyFrame r = Call(Body().I32(300110).Text("DS", 36).I32(1).bytes());
    ASSERT_EQ(r.I32(0), 300120);
    handle_ = r.I32(12);
  }
  std::string zirure() const { return h_.pub_path() + "ZIRURE/"; }
  std::string WorkPath() const { return StorePath(kPathDsWork); }
  std::string Work() const { return testutil::ReadFile(WorkPath()); }
  void SetWork(const std::string& text) { testutil::WriteFile(WorkPath(), ToDisk(text)); }

  // Sends on the fixture's session and returns the n frames of the answer.
  std::vector<ReplyFrame> Calls(const std::string& body, size_t n) {
    std::vector<ReplyFrame> out(n);
    EXPECT_TRUE(client_->Send(body));
    for (ReplyFrame& r : out) EXPECT_TRUE(client_->Recv(&r));
    return out;
  }
  ReplyFrame Call(const std::string& body) { return Calls(body, 1)[0]; }
  // Sends on a session of its own (a failing request ends its session) and
  // returns the status of the error reply, or -1 when the answer is no error.
  int ErrorOf(const std::string& body) {
    Client c(h_.port());
    ReplyFrame r;
    EXPECT_TRUE(c.Send(body));
    if (!c.Recv(&r) || r.I32(0) != kErrorTelid) return -1;
    EXPECT_EQ(r.body.size(), 12u);
    EXPECT_EQ(r.I32(4), -1);
    return r.U16(8);
  }
  void ExpectOk(const std::string& body, int32_t reply) {
    ReplyFrame r = Call(body);
    EXPECT_EQ(r.I32(0), reply) << "status " << std::hex << r.U16(8);
    EXPECT_EQ(r.body.size(), 12u);
  }
  std::vector<std::string> TableNames(const std::string& ds) {
    auto r = Calls(Head(300410, ds, handle_), 2);
    std::vector<std::string> out;
    for (int i = 0; i < r[0].I32(12); ++i) out.push_back(Field(r[1], 4 + 162 * i, 162));
    return out;
  }
  std::vector<std::string> ColumnNames(const std::string& ds, const std::string& table) {
    auto r = Calls(TableShape(300710, ds, handle_, table), 2);
    std::vector<std::string> out;
    for (int i = 0; i < r[0].I32(12); ++i) out.push_back(Field(r[1], 4 + 68 * i, 68));
    return out;
  }

  platform::FaultEnv env_;
  platform::ScopedEnv use_env_{&env_};
  testutil::ServerHarness h_;
  std::unique_ptr<Client> client_;
  int32_t handle_ = 0;
};

// ---- Layouts ---------------------------------------------------------------------

TEST_F(DataSourceServicesTest, ListsAndReadsOfAnEmptyDataSource) {
  Start();
  auto tables = Calls(Head(300410, "DS", handle_), 2);
  EXPECT_EQ(tables[0].I32(0), 300421);
  ASSERT_EQ(tables[0].body.size(), 20u);
  EXPECT_TRUE(AllZero(tables[0].body, 4)) << "result, status, count 0";
  EXPECT_EQ(tables[1].I32(0), 300422);
  EXPECT_EQ(tables[1].body.size(), 168u);
  EXPECT_TRUE(AllZero(tables[1].body, 4));

  auto columns = Calls(TableShape(300710, "DS", handle_, "T"), 2);
  EXPECT_EQ(columns[0].I32(0), 300721);
  EXPECT_EQ(columns[0].body.size(), 20u);
  EXPECT_EQ(columns[1].I32(0), 300722);
  EXPECT_EQ(columns[1].body.size(), 72u);

  auto props = Calls(Head(302010, "DS", handle_), 2);
  EXPECT_EQ(props[0].I32(0), 302021);
  ASSERT_EQ(props[0].body.size(), 24u);
  EXPECT_EQ(props[0].I32(12), 9) << "colour when none is written";
  EXPECT_EQ(props[0].I32(16), 0);
  EXPECT_EQ(props[1].I32(0), 302022);
  EXPECT_EQ(props[1].body.size(), 336u);

  auto colprops = Calls(TableShape(302110, "DS", handle_, "T"), 2);
  EXPECT_EQ(colprops[0].I32(0), 302121);
  EXPECT_EQ(colprops[0].body.size(), 20u);
  EXPECT_EQ(colprops[1].I32(0), 302122);
  EXPECT_EQ(colprops[1].body.size(), 144u);

  ReplyFrame table = Call(TableShape(300510, "DS", handle_, "T"));
  EXPECT_EQ(table.I32(0), 300520);
  EXPECT_EQ(table.body.size(), 180u);
  EXPECT_TRUE(AllZero(table.body, 4));

  EXPECT_EQ(ErrorOf(ColumnShape(300810, "DS", handle_, "T", "C")), 0x9019)
      << "a column without keys does not exist";
}

TEST_F(DataSourceServicesTest, TablesAndColumnsAreWrittenAndReadBack) {
  Start();
  ExpectOk(WriteTableBody(300610, "DS", handle_, "T1", "Orders", 3), 300620);
  ExpectOk(WriteTableBody(301610, "DS", handle_, "T2", "", -7), 301620);
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T1", "C1", "Code", 2), 300920);
  ExpectOk(WriteColumnBody(301810, "DS", handle_, "T1", "C2", "名前", 0), 301820);

  EXPECT_EQ(TableNames("DS"), (std::vector<std::string>{"T1", "T2"}));
  auto tables = Calls(Head(300410, "DS", handle_), 2);
  EXPECT_EQ(tables[1].body.size(), 4u + 2 * 162 + 2);
  EXPECT_EQ(ColumnNames("DS", "T1"), (std::vector<std::string>{"C1", "C2"}));

  ReplyFrame t1 = Call(TableShape(300510, "DS", handle_, "T1"));
  EXPECT_EQ(Field(t1, 12, 162), "Orders");
  EXPECT_EQ(t1.I32(12 + 164), 3);
  ReplyFrame c2 = Call(ColumnShape(300810, "DS", handle_, "T1", "C2"));
  EXPECT_EQ(c2.I32(0), 300820);
  ASSERT_EQ(c2.body.size(), 84u);
  EXPECT_EQ(Field(c2, 12, 68), "名前");
  EXPECT_EQ(c2.I32(80), 0);

  auto props = Calls(Head(302010, "DS", handle_), 2);
  EXPECT_EQ(props[0].I32(16), 2);
  ASSERT_EQ(props[1].body.size(), 4u + 2 * 332);
  EXPECT_EQ(Field(props[1], 4, 162), "T1");
  EXPECT_EQ(Field(props[1], 4 + 164, 162), "Orders");
  EXPECT_EQ(props[1].I32(4 + 164 + 164), 3);
  EXPECT_EQ(Field(props[1], 336, 162), "T2");
  EXPECT_EQ(props[1].I32(336 + 328), -7);

  auto cols = Calls(TableShape(302110, "DS", handle_, "T1"), 2);
  EXPECT_EQ(cols[0].I32(12), 2);
  ASSERT_EQ(cols[1].body.size(), 4u + 2 * 140);
  EXPECT_EQ(Field(cols[1], 4, 68), "C1");
  EXPECT_EQ(Field(cols[1], 4 + 68, 68), "Code");
  EXPECT_EQ(cols[1].I32(4 + 136), 2);
  EXPECT_EQ(Field(cols[1], 144 + 68, 68), "名前");
}

TEST_F(DataSourceServicesTest, BareWritesAndDeletions) {
  Start();
  ExpectOk(WriteTableBody(300610, "DS", handle_, "T1", "Orders", 3), 300620);
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T1", "A", "a", 1), 300920);
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T1", "B", "b", 1), 300920);
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T2", "A", "a", 1), 300920);
  ExpectOk(WriteColumnBody(300910, "OTHER", handle_, "T", "A", "a", 1), 300920);

  // Operation 1: the table keeps its columns and loses its properties.
  ExpectOk(TableBare(1, "DS", handle_, "T1"), 301720);
  ReplyFrame t1 = Call(TableShape(300510, "DS", handle_, "T1"));
  EXPECT_TRUE(AllZero(t1.body, 4));
  EXPECT_EQ(ColumnNames("DS", "T1"), (std::vector<std::string>{"A", "B"}));
  // A column without properties is deleted.
  ExpectOk(ColumnShape(301910, "DS", handle_, "T1", "B"), 301920);
  EXPECT_EQ(ColumnNames("DS", "T1"), std::vector<std::string>{"A"});
  // Any other operation deletes the table with its columns.
  ExpectOk(TableBare(2, "DS", handle_, "T1"), 301720);
  EXPECT_EQ(TableNames("DS"), std::vector<std::string>{"T2"});
  EXPECT_EQ(Work().find("[DS.T1"), std::string::npos);
  // 301510 deletes every table and so the data source.
  ExpectOk(Head(301510, "DS", handle_), 301520);
  EXPECT_TRUE(TableNames("DS").empty());
  EXPECT_EQ(Work(), ToDisk("[Data Source Information]\t\tData Source List=:OTHER:\n"
                           "[OTHER]\t\tData Source Table List=:T:\n"
                           "[OTHER.T]\n"
                           "@ Data Source Column List=:A:\n"
                           "[OTHER.T.A]\t\tSecurity=1\t\tButton Name=a\n"));
}

TEST_F(DataSourceServicesTest, DeletingTheOnlyColumnCascadesToTheDataSource) {
  Start();
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T", "C", "Code", 4), 300920);
  ExpectOk(ColumnShape(301910, "DS", handle_, "T", "C"), 301920);
  EXPECT_TRUE(TableNames("DS").empty());
  EXPECT_EQ(Work(), ToDisk("[Data Source Information]\n"));
}

// TBL_LEVEL as the settings read it: a stored 0, like a missing value,
// is the default 1.
TEST_F(DataSourceServicesTest, TableLevelIsReportedAsTheSettingReadsIt) {
  Start();
  const std::string key = "Software\\Tavik\\VandroSE\\Client\\Server";
  struct Case {
    int32_t stored;  // -100: no value
    int32_t reported;
  };
  for (const Case& c : {Case{3, 3}, Case{0, 1}, Case{-100, 1}, Case{17, 17}, Case{-2, -2}}) {
    Status st;
    if (c.stored == -100) {
      platform::DeleteRegValue(platform::RegRoot::kCurrentUser, key, "TBL_LEVEL");
    } else {
      ASSERT_EQ(SetIntSetting(kSettingTableLevel, c.stored, &st), 0);
    }
    ReplyFrame r = Call(Body().I32(302210).bytes());  // no handle, nothing else
    EXPECT_EQ(r.I32(0), 302220);
    ASSERT_EQ(r.body.size(), 16u);
    EXPECT_EQ(r.I32(12), c.reported) << "stored " << c.stored;
  }
}

// ---- Batches -------------------------------------------------------------------

TEST_F(DataSourceServicesTest, TableBatchWritesTheColourEvenWhenNoRecordRegisters) {
  Start();
  struct Case {
    const char* name;
    std::vector<TableOp> ops;
  };
  const Case cases[] = {
      {"count 0", {}},
      {"only skipped records", {{4, "T1", "x", 1}, {0, "T2", "y", 2}, {-1, "T3", "", 0}}},
      {"only deletions", {{2, "T9", "", 0}}},
  };
  int16_t colour = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++colour;
    ExpectOk(TableBatch("DS", handle_, colour, c.ops), 302320);
    auto props = Calls(Head(302010, "DS", handle_), 2);
    EXPECT_EQ(props[0].I32(12), colour);
    EXPECT_EQ(props[0].I32(16), 0);
    EXPECT_EQ(Work(), ToDisk("[Data Source Information]\t\tData Source List=:DS:\n"
                             "[DS]\t\tBkColor=" + std::to_string(colour) + "\n"));
  }
}

TEST_F(DataSourceServicesTest, TableBatchAppliesRecordsInOrderWithTheColourOfTheFirst) {
  Start();
  ExpectOk(TableBatch("DS", handle_, -3,
                      {{1, "T1", "Orders", 1}, {4, "SKIP", "x", 1}, {3, "T2", "", 5},
                       {2, "NONE", "", 0}, {1, "T3", "Gone", 2}, {2, "T3", "", 0}}),
           302320);
  EXPECT_EQ(Work(), ToDisk("[Data Source Information]\t\tData Source List=:DS:\n"
                           "[DS]\t\tData Source Table List=:T1:T2:\t\tBkColor=-3\n"
                           "[DS.T1]\t\tSecurity=1\t\tButton Name=Orders\n"
                           "[DS.T2]\t\tSecurity=5\n"));
  auto props = Calls(Head(302010, "DS", handle_), 2);
  EXPECT_EQ(props[0].I32(12), -3) << "sign-extended";
}

TEST_F(DataSourceServicesTest, AFailedTableBatchLeavesThePendingColourUnwritten) {
  Start();
  ExpectOk(WriteTableBody(300610, "DS", handle_, "T", "Orders", 1), 300620);
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T", "C", "c", 1), 300920);
  const std::string before = Work();
  // Removing T's properties rewrites its section, which cannot be put in
  // place; the renames after it would succeed.
  env_.FailNth(platform::FaultOp::kRename, 1, EIO);
  int status = ErrorOf(TableBatch("DS", handle_, 44, {{2, "T", "", 0}, {1, "T2", "x", 1}}));
  env_.Clear();
  EXPECT_NE(status, -1);
  EXPECT_NE(status, 0);
  EXPECT_EQ(Work(), before) << "neither the colour nor the later record";
  auto props = Calls(Head(302010, "DS", handle_), 2);
  EXPECT_EQ(props[0].I32(12), 9);
}

TEST_F(DataSourceServicesTest, ColumnBatchAppliesRecordsUntilTheFirstFailure) {
  Start();
  ExpectOk(ColumnBatch("DS", handle_,
                       {{1, "T", "A", "a", 1}, {3, "T", "B", "b", 2}, {7, "T", "X", "x", 1},
                        {2, "T", "A", "", 0}, {1, "U", "C", "", 3}}),
           302420);
  EXPECT_EQ(ColumnNames("DS", "T"), std::vector<std::string>{"B"});
  EXPECT_EQ(ColumnNames("DS", "U"), std::vector<std::string>{"C"});
  EXPECT_EQ(TableNames("DS"), (std::vector<std::string>{"T", "U"}));
  // Deleting a column that is not listed fails; what came before stays.
  EXPECT_EQ(ErrorOf(ColumnBatch("DS", handle_,
                                {{1, "T", "D", "d", 1}, {2, "T", "NONE", "", 0},
                                 {1, "T", "E", "e", 1}})),
            0x9008);
  EXPECT_EQ(ColumnNames("DS", "T"), (std::vector<std::string>{"B", "D"}));
  ExpectOk(ColumnBatch("DS", handle_, {}), 302420);
}

// ---- Bulk column read and limits --------------------------------------------

TEST_F(DataSourceServicesTest, BulkColumnReadFillsBuffersOfAThousand) {
  Start();
  SetWork("[Data Source Information]\t\tData Source List=:DS:\n"
          "[DS]\t\tData Source Table List=:BIG:SMALL:OVER:\n" +
          TableText("DS", "BIG", 1000) + TableText("DS", "SMALL", 3) +
          TableText("DS", "OVER", 1001));
  struct Case {
    std::vector<std::string> tables;
    std::vector<int32_t> counts;  // records per data buffer
  };
  const Case cases[] = {
      {{}, {0}},
      {{"BIG"}, {1000, 0}},
      {{"SMALL", "NONE", "SMALL"}, {6}},
      {{"SMALL", "BIG"}, {1000, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.tables));
    auto r = Calls(BulkColumns("DS", handle_, c.tables), c.counts.size() + 1);
    for (size_t i = 0; i < c.counts.size(); ++i) {
      EXPECT_EQ(r[i].I32(0), 302520);
      EXPECT_EQ(r[i].I32(4), 0);
      ASSERT_EQ(r[i].body.size(), 304016u);
      EXPECT_EQ(r[i].I32(12), c.counts[i]);
      EXPECT_TRUE(AllZero(r[i].body, 16 + 304 * static_cast<size_t>(c.counts[i])));
    }
    EXPECT_EQ(r.back().I32(0), 900001);
    EXPECT_EQ(r.back().body.size(), 4u);
  }
  // Records: table name, 2 bytes, column name, caption, level.
  auto r = Calls(BulkColumns("DS", handle_, {"SMALL", "BIG"}), 3);
  const size_t second = 16 + 304;
  EXPECT_EQ(Field(r[0], second, 162), "SMALL");
  EXPECT_EQ(Field(r[0], second + 164, 68), "C1");
  EXPECT_EQ(Field(r[0], second + 232, 68), "Cap C1");
  EXPECT_EQ(r[0].I32(second + 300), 2);
  const size_t last = 16 + 304 * 999;
  EXPECT_EQ(Field(r[0], last, 162), "BIG");
  EXPECT_EQ(Field(r[0], last + 164, 68), "C996");
  EXPECT_EQ(Field(r[1], 16 + 304 * 2, 162), "BIG");
  EXPECT_EQ(Field(r[1], 16 + 304 * 2 + 164, 68), "C999");

  // More than 1000 columns in one table.
  EXPECT_EQ(ErrorOf(BulkColumns("DS", handle_, {"SMALL", "OVER"})), 0x7105);
  EXPECT_EQ(ErrorOf(TableShape(300710, "DS", handle_, "OVER")), 0x7105);
  EXPECT_EQ(ErrorOf(TableShape(302110, "DS", handle_, "OVER")), 0x7105);
  auto big = Calls(TableShape(302110, "DS", handle_, "BIG"), 2);
  EXPECT_EQ(big[0].I32(12), 1000);
  EXPECT_EQ(big[1].body.size(), 4u + 140 * 1000);
}

TEST_F(DataSourceServicesTest, AtMost2048TablesAreListed) {
  Start();
  std::string many, too_many;
  for (int i = 0; i < 2048; ++i) many += ":T" + std::to_string(i);
  too_many = many + ":T2048";
  SetWork("[Data Source Information]\t\tData Source List=:MANY:TOO:\n"
          "[MANY]\t\tData Source Table List=" + many + ":\t\tBkColor=4\n"
          "[TOO]\t\tData Source Table List=" + too_many + ":\n"
          "[MANY.T2047]\t\tSecurity=2\t\tButton Name=Last\n");
  auto list = Calls(Head(300410, "MANY", handle_), 2);
  EXPECT_EQ(list[0].I32(12), 2048);
  EXPECT_EQ(list[1].body.size(), 4u + 2048 * 162 + 2);
  EXPECT_EQ(Field(list[1], 4 + 2047 * 162, 162), "T2047");
  auto props = Calls(Head(302010, "MANY", handle_), 2);
  EXPECT_EQ(props[0].I32(12), 4);
  EXPECT_EQ(props[0].I32(16), 2048);
  ASSERT_EQ(props[1].body.size(), 4u + 2048 * 332);
  EXPECT_EQ(Field(props[1], 4 + 2047 * 332 + 164, 162), "Last");
  EXPECT_EQ(ErrorOf(Head(300410, "TOO", handle_)), 0x7104);
  EXPECT_EQ(ErrorOf(Head(302010, "TOO", handle_)), 0x7104);
}

// ---- Refusals ------------------------------------------------------------------

TEST_F(DataSourceServicesTest, AnUnknownHandleIsRefusedBeforeAnythingIsWritten) {
  Start();
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T", "C", "c", 1), 300920);
  const std::string before = Work();
  const int32_t bad = handle_ ^ 0x4000;
  const std::string bodies[] = {
      Head(300410, "DS", bad),
      TableShape(300510, "DS", bad, "T"),
      WriteTableBody(300610, "DS", bad, "T", "x", 1),
      TableShape(300710, "DS", bad, "T"),
      ColumnShape(300810, "DS", bad, "T", "C"),
      WriteColumnBody(300910, "DS", bad, "T", "C", "x", 1),
      Head(301510, "DS", bad),
      WriteTableBody(301610, "DS", bad, "T", "x", 1),
      TableBare(1, "DS", bad, "T"),
      TableBare(2, "DS", bad, "T"),
      WriteColumnBody(301810, "DS", bad, "T", "C", "x", 1),
      ColumnShape(301910, "DS", bad, "T", "C"),
      Head(302010, "DS", bad),
      TableShape(302110, "DS", bad, "T"),
      TableBatch("DS", bad, 3, {}),
      TableBatch("DS", bad, 3, {{1, "T", "x", 1}}),
      ColumnBatch("DS", bad, {{2, "T", "C", "", 0}}),
      BulkColumns("DS", bad, {"T"}),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(TelidOf(body));
    EXPECT_EQ(ErrorOf(body), 0x9011);
  }
  EXPECT_EQ(Work(), before);
}

TEST_F(DataSourceServicesTest, RequestsThatDoNotFitTheirBodiesAreRefused) {
  Start();
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T", "C", "c", 1), 300920);
  const std::string before = Work();
  struct Case {
    std::string body;
    size_t needed;  // bytes the service reads
  };
  const Case cases[] = {
      {Head(300410, "DS", handle_), 44},
      {TableShape(300510, "DS", handle_, "T"), 206},
      {WriteTableBody(300610, "DS", handle_, "T", "x", 1), 376},
      {TableShape(300710, "DS", handle_, "T"), 206},
      {ColumnShape(300810, "DS", handle_, "T", "C"), 274},
      {WriteColumnBody(300910, "DS", handle_, "T", "C", "x", 1), 348},
      {Head(301510, "DS", handle_), 44},
      {WriteTableBody(301610, "DS", handle_, "T", "x", 1), 376},
      {TableBare(2, "DS", handle_, "T"), 210},
      {WriteColumnBody(301810, "DS", handle_, "T", "C", "x", 1), 348},
      {ColumnShape(301910, "DS", handle_, "T", "C"), 274},
      {Head(302010, "DS", handle_), 44},
      {TableShape(302110, "DS", handle_, "T"), 206},
      {TableBatch("DS", handle_, 3, {}), 52},
      {TableBatch("DS", handle_, 3, {{1, "T", "x", 1}, {2, "T", "", 0}}), 52 + 2 * 336},
      {ColumnBatch("DS", handle_, {}), 48},
      {ColumnBatch("DS", handle_, {{1, "T", "D", "d", 1}, {2, "T", "C", "", 0}}),
       48 + 2 * 308},
      {BulkColumns("DS", handle_, {"T", "T"}), 48 + 2 * 162},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TelidOf(c.body));
    ASSERT_GE(c.body.size(), c.needed);
    EXPECT_EQ(ErrorOf(c.body.substr(0, c.needed - 1)), 0x7101);
    EXPECT_EQ(Work(), before);
  }
  // Fields that fit but cannot be: names and captions that run over their
  // fields, negative and oversized counts, a bad record after a good one.
  const std::string long_ds(36, 'D'), long_table(162, 'T'), long_caption(162, 'c');
  const std::string refused[] = {
      WriteTableBody(300610, long_ds, handle_, "T", "x", 1),
      WriteTableBody(300610, "DS", handle_, long_table, "x", 1),
      WriteTableBody(300610, "DS", handle_, "T", long_caption, 1),
      WriteColumnBody(300910, "DS", handle_, "T", std::string(68, 'C'), "x", 1),
      WriteColumnBody(300910, "DS", handle_, "T", "C", std::string(68, 'c'), 1),
      Body().I32(302310).Text("DS", 36).I32(handle_).I16(1).I16(0).I32(-1).bytes(),
      Body().I32(302410).Text("DS", 36).I32(handle_).I32(0x7FFFFFFF).bytes(),
      Body().I32(302510).Text("DS", 36).I32(handle_).I32(INT32_MIN).bytes(),
      TableBatch("DS", handle_, 3, {{1, "T2", "x", 1}, {1, long_table, "x", 1}}),
      ColumnBatch("DS", handle_, {{1, "T", "D", "d", 1}, {3, "T", "E", long_caption, 1}}),
      BulkColumns("DS", handle_, {"T", long_table}),
  };
  for (const std::string& body : refused) {
    SCOPED_TRACE(TelidOf(body));
    EXPECT_EQ(ErrorOf(body), 0x7101);
  }
  EXPECT_EQ(Work(), before);
}

TEST_F(DataSourceServicesTest, NamesTheFileCannotHoldChangeNothing) {
  Start();
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T", "C", "c", 1), 300920);
  const std::string before = Work();
  const std::string bodies[] = {
      WriteTableBody(300610, "DS", handle_, "A:B", "x", 1),
      WriteTableBody(300610, "DS", handle_, "T\r\n[X]", "x", 1),
      WriteTableBody(300610, "DS", handle_, "T", "x\t\tSecurity=9", 1),
      WriteColumnBody(300910, "DS", handle_, "T", "C:T", "x", 1),
      ColumnShape(301910, "DS", handle_, "T", "C:X"),
      TableBare(2, "DS", handle_, "T:U"),
      TableBatch("D:S", handle_, 3, {}),
      TableBatch("DS", handle_, 3, {{1, "T2", "x", 1}, {1, "T\n", "x", 1}}),
      ColumnBatch("DS", handle_, {{1, "T", "D", "d", 1}, {1, "T", "E", "two\nlines", 1}}),
      // "[DS.T]X]" would be taken for the header of table T.
      WriteTableBody(300610, "DS", handle_, "T]X", "x", 1),
      WriteColumnBody(300910, "DS", handle_, "T", "C\x83", "x", 1),  // cut in a character
      WriteColumnBody(300910, "DS", handle_, "T", "C\t\tSecurity=9", "x", 1),
      WriteTableBody(300610, "DS", handle_, "T", "caption\t", 1),  // read back without it
      TableBatch("DS", handle_, 3, {{1, "T2", "x", 1}, {2, "T]", "", 0}}),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(TelidOf(body));
    EXPECT_EQ(ErrorOf(body), 0x9002);
  }
  EXPECT_EQ(Work(), before);
}

TEST_F(DataSourceServicesTest, HostileRequestsNeverTakeTheServerDown) {
  Start();
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T", "C", "c", 1), 300920);
  const int32_t telids[] = {300410, 300510, 300610, 300710, 300810, 300910, 301510,
                            301610, 301710, 301810, 301910, 302010, 302110, 302210,
                            302310, 302410, 302510};
  std::mt19937 rng(4711);
  for (int i = 0; i < 400; ++i) {
    const int32_t telid = telids[rng() % std::size(telids)];
    std::string body = Body().I32(telid).bytes();
    const size_t extra = rng() % 3 == 0 ? rng() % 2000 : rng() % 400;
    for (size_t k = 0; k < extra; ++k) {
      // Mostly printable bytes and zeros, so that names end inside fields.
      const uint32_t v = rng();
      body.push_back(v % 4 == 0 ? '\0' : static_cast<char>(v % 5 == 0 ? v >> 8 : 'A' + v % 26));
    }
    // The real handle where the services look for it, now and then.
    if (body.size() >= 44 && rng() % 2 == 0) {
      const std::string h = Body().I32(handle_).bytes();
      body.replace(telid == 301710 ? 44 : 40, 4, h);
    }
    // Counts from small to absurd.
    if ((telid == 302310 || telid == 302410 || telid == 302510) && body.size() >= 52) {
      const int32_t counts[] = {0, 1, 2, 1000, -5, 0x7FFFFFFF};
      body.replace(telid == 302310 ? 48 : 44, 4, Body().I32(counts[rng() % 6]).bytes());
    }
    Client c(h_.port());
    ASSERT_TRUE(c.Send(body));
    ReplyFrame r;
    if (c.Recv(&r, 10000)) {
      EXPECT_GE(r.body.size(), 4u);
    }
  }
  // Still serving, and what it serves still reads.
  auto props = Calls(Head(302010, "DS", handle_), 2);
  EXPECT_EQ(props[0].I32(0), 302021);
  EXPECT_EQ(Field(props[1], 4, 162), "T");
  EXPECT_EQ(Call(Body().I32(600110).bytes()).I32(12), 3001);
}

// ---- Files -----------------------------------------------------------------------

TEST_F(DataSourceServicesTest, DiskFullDuringAWriteLeavesWorkingCopyAndStoredFile) {
  const std::string stored_text = "[Data Source Information]\t\tData Source List=:DS:\n"
                                  "[DS]\t\tData Source Table List=:T:\n"
                                  "[DS.T]\t\tButton Name=Old\n";
  Start(stored_text);
  const std::string stored = testutil::ReadFile(zirure() + "QDBDSC.DAT");
  const std::string work = Work();
  ASSERT_EQ(work, ToDisk(stored_text));
  env_.FailNth(platform::FaultOp::kWrite, 1, ENOSPC, "$S$", /*sticky=*/true);
  EXPECT_EQ(ErrorOf(WriteColumnBody(300910, "DS", handle_, "T", "C", "c", 1)), 0x901E);
  EXPECT_EQ(ErrorOf(TableBatch("DS", handle_, 5, {{1, "T", "New", 1}})), 0x901E);
  env_.Clear();
  EXPECT_EQ(Work(), work);
  EXPECT_EQ(testutil::ReadFile(zirure() + "QDBDSC.DAT"), stored);
  for (const auto& e : std::filesystem::directory_iterator(platform::DirName(WorkPath())))
    EXPECT_EQ(e.path().string().find("$S$"), std::string::npos) << e.path();
  // The same write goes through once there is room again.
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T", "C", "c", 1), 300920);
}

TEST_F(DataSourceServicesTest, ACommittedEditIsStoredComplementedWithItsDatedBackup) {
  const std::string old_text = "[Data Source Information]\t\tData Source List=:OLD:\n"
                               "[OLD]\t\tData Source Table List=:T:\n"
                               "[OLD.T]\t\tButton Name=Old\n";
  Start(old_text);
  const std::string old_stored = testutil::ReadFile(zirure() + "QDBDSC.DAT");
  ExpectOk(WriteTableBody(300610, "DS", handle_, "受注", "受注明細", 2), 300620);
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "受注", "CODE", "コード", 3), 300920);
  ExpectOk(TableBatch("DS", handle_, 15, {{1, "T2", "Second", 0}}), 302320);
  EXPECT_EQ(testutil::ReadFile(zirure() + "QDBDSC.DAT"), old_stored) << "not before the release";
  ExpectOk(Body().I32(300310).Text("", 36).I32(handle_).bytes(), 300320);

  const std::string stored = testutil::ReadFile(zirure() + "QDBDSC.DAT");
  EXPECT_EQ(Complement(stored),
            ToDisk("[Data Source Information]\t\tData Source List=:OLD:DS:\n"
                   "[OLD]\t\tData Source Table List=:T:\n"
                   "[OLD.T]\t\tButton Name=Old\n"
                   "[DS]\t\tData Source Table List=:受注:T2:\t\tBkColor=15\n"
                   "[DS.受注]\t\tSecurity=2\t\tButton Name=受注明細\n"
                   "@ Data Source Column List=:CODE:\n"
                   "[DS.受注.CODE]\t\tSecurity=3\t\tButton Name=コード\n"
                   "[DS.T2]\t\tButton Name=Second\n"));
  std::vector<std::string> backups;
  for (const auto& e : std::filesystem::directory_iterator(zirure())) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".bak") {
      backups.push_back(name);
      EXPECT_EQ(testutil::ReadFile(e.path().string()), old_stored);
    }
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].size(), std::string("QDBDSC(20240131-235959).bak").size());
  EXPECT_EQ(backups[0].rfind("QDBDSC(", 0), 0u);
}

// ---- Reply buffers that cannot be had ---------------------------------------------

// The handlers called on this thread while the heap refuses blocks from a
// given size on: each fails with its status and leaves no reply behind, the
// ones it built before the failing buffer included.
TEST_F(DataSourceServicesTest, ReplyBuffersThatCannotBeHadGiveTheirStatus) {
  Start();
  ExpectOk(WriteColumnBody(300910, "DS", handle_, "T", "C", "c", 1), 300920);
  Status st;
  ASSERT_EQ(OpenThreadContext(&st), 0);
  struct Case {
    Dispatcher handler;
    std::string body;
    size_t fail_from;  // frame size that MemAlloc refuses from
    Status status;
  };
  const Case cases[] = {
      {ServeDsReadTable, TableShape(300510, "DS", handle_, "T"), 8 + 12 + 168, 0x7103},
      {ServeDsReadColumn, ColumnShape(300810, "DS", handle_, "T", "C"), 8 + 12 + 72, 0x7103},
      {ServeDsListTables, Head(300410, "DS", handle_), 8 + 20, 0x2103},
      {ServeDsListTables, Head(300410, "DS", handle_), 8 + 168, 0x2103},  // the second buffer
      {ServeDsListColumns, TableShape(300710, "DS", handle_, "T"), 8 + 72, 0x2103},
      {ServeDsTablesWithProps, Head(302010, "DS", handle_), 8 + 24, 0x2103},
      {ServeDsColumnsWithProps, TableShape(302110, "DS", handle_, "T"), 8 + 144, 0x2103},
      {ServeDsBulkColumns, BulkColumns("DS", handle_, {"T"}), 8 + 304016, 0x2103},
      {ServeDsWriteTable, WriteTableBody(300610, "DS", handle_, "T", "x", 1), 8 + 12, 0x2103},
      {ServeDsTableLevel, Body().I32(302210).bytes(), 8 + 16, 0x2103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TelidOf(c.body));
    std::string frame = Body().I32(0).I32(static_cast<int32_t>(c.body.size())).bytes() + c.body;
    ReplyList replies;
    Status status = 0;
    SetMemAllocFailAboveForTesting(c.fail_from);
    int r = c.handler(reinterpret_cast<const uint8_t*>(frame.data()), &replies, &status);
    SetMemAllocFailAboveForTesting(0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(status, c.status) << std::hex << status;
    EXPECT_TRUE(replies.empty());
  }
  CloseThreadContext(&st);
}

}  // namespace
