// Drives the built qlctl program against the real server on loopback: each
// command, its output for people and for scripts, error replies, lock
// conflicts with a second session, refused command lines, and the stored
// form of the definition files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "client/dat_file.h"
#include "platform/sjis.h"
#include "tests/util/client.h"
#include "tests/util/server_harness.h"
#include "tests/util/test_util.h"

namespace {

using testutil::Body;
using testutil::Client;
using testutil::ReplyFrame;

// The test's narrow literals are Shift-JIS; what a person types is UTF-8.
std::string U8(const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); }

// Converts a Shift-JIS literal to UTF-8. The result is fed to imports run with --utf8 and compared
// with exports run with --utf8, so the Shift-JIS and UTF-8 paths are checked against the same
// text.
std::string Utf8(const std::string& sjis) { return platform::Cp932ToUtf8(sjis); }

// Makes one /bin/sh word from s. Each embedded quote closes the quoting, adds an escaped quote and
// reopens, so a'b becomes 'a'\''b'. Names and paths with spaces or Japanese text therefore reach
// qlctl unchanged.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The outcome of one qlctl run. In these tests code 0 is success, 1 a server or lookup failure, 2
// a refused command line, 3 no connection and 4 unusable input. The value 128 means the process
// did not exit normally.
struct Result {
  int code;
  std::string out, err;
};

class QlctlTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each TEST_F, so every test starts its own server and temp
  // directory. It stops at once if the server never comes up.
  void SetUp() override { ASSERT_TRUE(h_.StartAndWait()); }

  // Runs qlctl with args on the harness's server (the registry names its
  // port); input, when given, is its standard input.
  Result Qlctl(const std::vector<std::string>& args,
               const std::optional<std::string>& input = std::nullopt) {
    // The three files sit in the test's temp directory and are reused by every call. The shell's >
    // and WriteFile overwrite them, so one run's output never carries over into the next.
    const std::string out = dir_.path() + "out", err = dir_.path() + "err", in = dir_.path() + "in";
    std::string cmd = Quote(QL_BIN_DIR "/qlctl");
    for (const auto& a : args) cmd += " " + Quote(a);
    if (input) {
      testutil::WriteFile(in, *input);
      cmd += " <" + Quote(in);
    } else {
      // Without input, stdin is /dev/null. A command that reads it then sees end of file at once
      // instead of waiting on the test's own stdin.
      cmd += " </dev/null";
    }
    // std::system returns a wait status. WIFEXITED/WEXITSTATUS take qlctl's exit code out of it,
    // and any other ending maps to 128.
    int status = std::system((cmd + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : 128, testutil::ReadFile(out),
                  testutil::ReadFile(err)};
  }

  // Sends one request and reads exactly one reply frame. EXPECT rather than ASSERT lets a failed
  // send or receive be logged while the test goes on with an empty frame.
  ReplyFrame Call(Client& c, const std::string& body) {
    ReplyFrame r;
    EXPECT_TRUE(c.Send(body));
    EXPECT_TRUE(c.Recv(&r));
    return r;
  }
  // A lock handle of a second session: a view (with its data source
  // shared) or a data source, shared or exclusive.
  int32_t OpenView(Client& c, const std::string& ds, const std::string& view, int32_t mode) {
    // Request 100210 carries the data source padded to 33 bytes, the view padded to 295, the mode
    // and two zero words. On success the reply is 100220 with the handle at byte 12. Any other
    // reply prints its error status in hex.
    ReplyFrame r =
        Call(c, Body().I32(100210).Text(ds, 33).Text(view, 295).I32(mode).I32(0).I32(0).bytes());
    EXPECT_EQ(r.telid(), 100220) << std::hex << r.ErrorStatus();
    return r.I32(12);
  }
  int32_t OpenDataSource(Client& c, const std::string& ds, int32_t mode) {
    // Request 300110 with the name padded to 36 bytes. A 300120 reply carries the handle at byte
    // 12, the same place as for views.
    ReplyFrame r = Call(c, Body().I32(300110).Text(ds, 36).I32(mode).bytes());
    EXPECT_EQ(r.telid(), 300120) << std::hex << r.ErrorStatus();
    return r.I32(12);
  }
  void Expect(Client& c, const std::string& body, int32_t reply) {
    ReplyFrame r = Call(c, body);
    EXPECT_EQ(r.telid(), reply) << std::hex << r.ErrorStatus();
  }
  // Reads the server's own stored definition file under the harness's public directory, so tests
  // can check what a command left on disk.
  std::string Stored(const std::string& file) {
    return testutil::ReadFile(h_.pub_path() + "ZIRURE/" + file);
  }

  // Declared before dir_, so the harness is built first and destroyed last.
  testutil::ServerHarness h_;
  testutil::TempDir dir_;
};

// An export text of view V of data source 営業 with a Japanese condition.
std::string ViewText(const std::string& view) {
  // The narrow literals are Shift-JIS and lines end in CRLF. The view name appears in both the
  // view header and the condition header, so exporting under another name must rewrite both
  // places.
  return "[営業." + view +
         "]\t\tSecurity=5:7:0\t\tBkColor=-1\r\n"
         "@ Condition List=:条件1:\r\n"
         "[Condition.営業." +
         view +
         ".条件1]\t\tCondition Code=2\t\tLeft Token ID=1\t\t"
         "Right1 Token ID=1\t\tOpen Code=0\t\tClose Code=0\r\n";
}

TEST_F(QlctlTest, InfoOnTheRegistryPortAndOnAPortNobodyServes) {
  Result r = Qlctl({"info"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "server 127.0.0.1:" + std::to_string(h_.port()) + "\nprotocol level 3001\n");
  r = Qlctl({"--json", "info"});
  EXPECT_EQ(r.out, "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(h_.port()) +
                       ",\"protocol_level\":3001}\n");
  // FreePort gives a port nobody listens on, so the connection fails and qlctl exits with 3 rather
  // than 1.
  r = Qlctl({"--port", std::to_string(testutil::FreePort()), "info"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("cannot connect"), std::string::npos) << r.err;
}

TEST_F(QlctlTest, UsersAreAddedChangedShownListedAndDeleted) {
  const std::string name = U8(u8"山田");
  // The name is UTF-8 as typed on a command line. The reply repeats it unchanged together with the
  // level.
  Result r = Qlctl({"users", "set", name, "--password", "pw", "--level", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "added user " + name + " (level 3)\n");
  // What is left out is kept.
  ASSERT_EQ(Qlctl({"users", "set", name, "--level", "5"}).code, 0);
  r = Qlctl({"--json", "users", "show", name, "--show-password"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"name\":\"" + name +
                       "\",\"level\":5,\"record\":1,\"password_set\":true,\"password\":\"pw\"}\n");
  r = Qlctl({"users", "show", name});
  EXPECT_NE(r.out.find("level     5\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("pw"), std::string::npos) << "the password shows only when asked";
  r = Qlctl({"--json", "users", "list"});
  EXPECT_EQ(r.out, "{\"users\":[\"" + name + "\"]}\n") << "record 000 is nobody's";

  // A write that the server would take as a deletion is refused here.
  r = Qlctl({"users", "set", name, "--password", "", "--level", "0"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("would delete"), std::string::npos) << r.err;
  EXPECT_EQ(Qlctl({"users", "show", name}).code, 0);

  r = Qlctl({"--json", "users", "delete", name});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"deleted\":{\"user\":\"" + name + "\"}}\n");
  // After the delete, both show and delete report the missing user the same way, with exit 1.
  for (const char* sub : {"show", "delete"}) {
    r = Qlctl({"users", sub, name});
    EXPECT_EQ(r.code, 1) << sub;
    EXPECT_EQ(r.err, "qlctl: no user named '" + name + "'\n");
  }
  EXPECT_EQ(Qlctl({"--json", "users", "list"}).out, "{\"users\":[]}\n");
  // A new user needs a password.
  EXPECT_EQ(Qlctl({"users", "set", "bob", "--level", "1"}).code, 2);
}

TEST_F(QlctlTest, ViewsImportedExportedCopiedAndDeletedInUtf8AndRaw) {
  // A text exported under another name is imported under the name given.
  Result r = Qlctl({"views", "import", U8(u8"営業"), U8(u8"元"), "--utf8"}, Utf8(ViewText("旧")));
  ASSERT_EQ(r.code, 0) << r.err;
  // Without --utf8 the export is byte for byte the Shift-JIS text, with CRLF kept.
  r = Qlctl({"views", "export", U8(u8"営業"), U8(u8"元")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, ViewText("元"));
  r = Qlctl({"views", "export", U8(u8"営業"), U8(u8"元"), "--utf8"});
  EXPECT_EQ(r.out, Utf8(ViewText("元")));

  ASSERT_EQ(Qlctl({"views", "copy", U8(u8"営業"), U8(u8"元"), U8(u8"写し")}).code, 0);
  EXPECT_EQ(Qlctl({"views", "export", U8(u8"営業"), U8(u8"写し")}).out, ViewText("写し"));
  r = Qlctl({"--json", "views", "list", U8(u8"営業")});
  EXPECT_EQ(r.out, U8(u8"{\"data_source\":\"営業\",\"views\":[\"元\",\"写し\"]}\n"));
  r = Qlctl({"views", "list", U8(u8"営業")});
  EXPECT_EQ(r.out, U8(u8"VIEW\n元\n写し\n"));

  r = Qlctl({"--json", "views", "delete", U8(u8"営業"), U8(u8"元")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, U8(u8"{\"deleted\":{\"data_source\":\"営業\",\"view\":\"元\"}}\n"));
  EXPECT_EQ(Qlctl({"views", "list", U8(u8"営業")}).out, U8(u8"VIEW\n写し\n"));

  // Every release committed: the stored file holds the views that are left.
  std::string plain;
  std::string why;
  // The stored file is not plain text. DecodeStored turns it back into section text, and why
  // receives the reason if it cannot.
  ASSERT_TRUE(qlclient::DecodeStored(Stored("QDBVIW.DAT"), false, &plain, &why));
  EXPECT_NE(plain.find("[Condition.営業.写し.条件1]"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("[営業.元]"), std::string::npos) << plain;

  // Texts that are no export of this data source are refused before any lock.
  r = Qlctl({"views", "import", U8(u8"営業"), "V"}, std::string("[Other.V]\r\n"));
  EXPECT_EQ(r.code, 4);
  EXPECT_NE(r.err.find("not a view export"), std::string::npos) << r.err;
}

TEST_F(QlctlTest, ErrorRepliesAreExplainedWithANonZeroExit) {
  // A view that is not there is named, not answered with the store's status.
  Result r = Qlctl({"views", "export", "DS", "NONE"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("qlctl: no view NONE in DS", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  // A second session can still open the view, so the failed export kept no lock on it.
  Client other(h_.port());
  OpenView(other, "DS", "NONE", 1);

  // 600210 is an unknown service. The error frame's status 8450 is 0x2102, which stderr names,
  // while stdout still shows the whole frame.
  r = Qlctl({"--json", "raw", "600210"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error 0x2102: unknown service number\n");
  EXPECT_EQ(
      r.out,
      "{\"frames\":[{\"telid\":900000,\"status\":8450,\"body\":\"a0bb0d00ffffffff02210000\"}]}\n");

  r = Qlctl({"--json", "users", "show", "nobody"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qlctl: no user named 'nobody'\n");
}

TEST_F(QlctlTest, LockConflictsWithASecondSession) {
  // V must exist before the second session can hold it.
  ASSERT_EQ(Qlctl({"views", "import", "DS", "V"}, std::string("[DS.V]\t\tSecurity=0:0:0\r\n")).code,
            0);
  Client other(h_.port());
  // While the other session holds V in mode 1, each view command must fail with the lock error.
  int32_t held = OpenView(other, "DS", "V", 1);
  for (const std::vector<std::string>& cmd :
       std::vector<std::vector<std::string>>{{"views", "export", "DS", "V"},
                                             {"views", "delete", "DS", "V"},
                                             {"views", "copy", "DS", "V", "W"},
                                             {"views", "import", "DS", "V"}}) {
    // Every command gets the same stdin. Only import reads it, and it must still be refused.
    Result r = Qlctl(cmd, std::string("[DS.V]\t\tSecurity=1:1:0\r\n"));
    EXPECT_EQ(r.code, 1) << cmd[1];
    EXPECT_EQ(r.err.rfind("error 0x9007: locked by another client", 0), 0u) << r.err;
  }
  // A copy onto a view that the other session holds fails on the target
  // and leaves the source free.
  Expect(other, Body().I32(100310).Text("", 33).Text("", 295).I32(held).bytes(), 100320);
  // The other session now holds W in mode 0 and V is free. The copy reads V and then fails on W.
  held = OpenView(other, "DS", "W", 0);
  EXPECT_EQ(Qlctl({"views", "copy", "DS", "V", "W"}).code, 1);
  // Opening V in mode 1 succeeds only if the failed copy released its hold on V.
  int32_t v = OpenView(other, "DS", "V", 1);  // nothing of qlctl's is left on V
  Expect(other, Body().I32(100310).Text("", 33).Text("", 295).I32(v).bytes(), 100320);
  Expect(other, Body().I32(100310).Text("", 33).Text("", 295).I32(held).bytes(), 100320);
  // Both handles are released, so the delete goes through.
  EXPECT_EQ(Qlctl({"views", "delete", "DS", "V"}).code, 0);

  int32_t ds = OpenDataSource(other, "DS", 1);
  // The data source is held in mode 1 by the other session, so listing its tables is refused.
  Result r = Qlctl({"datasources", "tables", "DS"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("error 0x9007: locked by another client", 0), 0u) << r.err;
  // Request 300310 releases the data source handle, after which the listing succeeds.
  Expect(other, Body().I32(300310).Text("", 36).I32(ds).bytes(), 300320);
  EXPECT_EQ(Qlctl({"datasources", "tables", "DS"}).code, 0);
  // qlctl's shared lock is gone again: the data source can be held alone.
  ds = OpenDataSource(other, "DS", 1);
  Expect(other, Body().I32(300310).Text("", 36).I32(ds).bytes(), 300320);
}

TEST_F(QlctlTest, DataSourceTablesAndColumnsInAlignedColumnsAndJson) {
  Client c(h_.port());
  int32_t h = OpenDataSource(c, "営業", 1);
  // Request 300610 adds a table. The name and caption are padded to 162 bytes, each followed by a
  // zero 16-bit word, and the level comes last.
  auto table = [&](const std::string& name, const std::string& caption, int32_t level) {
    Expect(c,
           Body()
               .I32(300610)
               .Text("営業", 36)
               .I32(h)
               .Text(name, 162)
               .I16(0)
               .Text(caption, 162)
               .I16(0)
               .I32(level)
               .bytes(),
           300620);
  };
  // Request 300910 adds a column of table t. The name and caption are padded to 68 bytes each.
  auto column = [&](const std::string& t, const std::string& name, const std::string& caption,
                    int32_t level) {
    Expect(c,
           Body()
               .I32(300910)
               .Text("営業", 36)
               .I32(h)
               .Text(t, 162)
               .Text(name, 68)
               .I16(0)
               .Text(caption, 68)
               .I32(level)
               .bytes(),
           300920);
  };
  table("顧客", "お客様", 2);
  table("ORDERS", "Orders", 0);
  column("顧客", "ID", "番号", 1);
  column("顧客", "名前", "Name", 0);
  Expect(c, Body().I32(300310).Text("", 36).I32(h).bytes(), 300320);

  Result r = Qlctl({"datasources", "tables", U8(u8"営業")});
  ASSERT_EQ(r.code, 0) << r.err;
  // Each column's width is its widest entry plus two spaces, with each Japanese character taking
  // two columns. For example, 顧客 takes 4 columns plus 4 spaces, to match ORDERS (6) plus 2 and
  // TABLE (5) plus 3, all 8 wide.
  EXPECT_EQ(r.out, U8(u8"TABLE   CAPTION  LEVEL\n"
                      u8"顧客    お客様   2\n"
                      u8"ORDERS  Orders   0\n"));
  r = Qlctl({"--json", "datasources", "columns", U8(u8"営業"), U8(u8"顧客")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, U8(u8"{\"data_source\":\"営業\",\"table\":\"顧客\",\"columns\":["
                      u8"{\"name\":\"ID\",\"caption\":\"番号\",\"level\":1},"
                      u8"{\"name\":\"名前\",\"caption\":\"Name\",\"level\":0}]}\n"));
  // A data source with no tables still answers, with an empty list.
  r = Qlctl({"--json", "datasources", "tables", "EMPTY"});
  EXPECT_EQ(r.out, "{\"data_source\":\"EMPTY\",\"background_colour\":9,\"tables\":[]}\n");
}

TEST_F(QlctlTest, GroupsListedWithMembersAndFolders) {
  Client c(h_.port());
  // Builds one group record: offset, 44 empty bytes, member count, then each member as a 16-bit
  // number. It is padded with empty text so the record is always 564 bytes.
  auto header = [](int32_t off, std::vector<int16_t> members) {
    Body b;
    b.I32(off).Text("", 44).I32(static_cast<int32_t>(members.size()));
    for (int16_t m : members) b.I16(m);
    return b.Text("", 564 - b.bytes().size()).bytes();
  };
  // Request 500210 stores two records: group 0 with members 1 and 2, and group 1 with none.
  Expect(c, Body().I32(500210).I32(2).Bytes(header(0, {1, 2})).Bytes(header(1, {})).bytes(),
         500220);
  Body folders;
  // Request 500410 sends two folder records, each with a 36-byte name, an item count and 8192
  // filler bytes. The item names follow, 162 bytes each. The two items belong to 共有 because its
  // count is 2.
  folders.I32(500410).I16(0).I16(0).I32(2);
  folders.I32(0).Text("共有", 36).I32(2).Text("", 8192);
  folders.I32(0).Text("B", 36).I32(0).Text("", 8192);
  folders.Text("項目1", 162).Text("x", 162);
  Expect(c, folders.bytes(), 500420);

  Result r = Qlctl({"groups", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Empty member and folder lists print as - in the table. In JSON they appear as empty arrays.
  EXPECT_EQ(r.out, U8(u8"GROUP  SEARCHED  MEMBERS  FOLDERS (ITEMS)\n"
                      u8"0      yes       1,2      共有 (2), B (0)\n"
                      u8"1      no        -        -\n"));
  r = Qlctl({"--json", "groups", "list"});
  EXPECT_EQ(r.out,
            U8(u8"{\"groups\":[{\"number\":0,\"searchable\":true,\"members\":[1,2],"
               u8"\"folders\":[{\"name\":\"共有\",\"item_count\":2,\"items\":[\"項目1\",\"x\"]},"
               u8"{\"name\":\"B\",\"item_count\":0,\"items\":[]}]},"
               u8"{\"number\":1,\"searchable\":false,\"members\":[],\"folders\":[]}]}\n"));
}

TEST_F(QlctlTest, RawPrintsEveryFrameOfTheAnswer) {
  // The hex argument is 2 + 31 = 33 bytes, the width of a data source name field.
  Result r = Qlctl({"raw", "100110", "4453" + std::string(2 * 31, '0')});
  ASSERT_EQ(r.code, 0) << r.err;
  // Only the start of the output is checked. Frame 1 prints its status and a hex dump of 16 bytes
  // per line with a six-digit offset. Frame 2 prints no status.
  EXPECT_EQ(r.out.rfind("frame 1: telid 100121  status 0x0000  body 20 bytes\n"
                        "  000000  19 87 01 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                        "  000010  00 00 00 00\n"
                        "frame 2: telid 100122  body 300 bytes\n",
                        0),
            0u)
      << r.out;
  // Accepted and ignored: no frame at all, and the session goes on.
  r = Qlctl({"raw", "100510"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no reply frames\n");
  r = Qlctl({"--json", "raw", "600110", "ff"});
  EXPECT_EQ(r.out,
            "{\"frames\":[{\"telid\":600120,\"status\":0,\"body\":\"382809000000000000000000"
            "b90b0000\"}]}\n");
}

TEST_F(QlctlTest, WrongCommandLinesAreRefused) {
  // The cases cover no command, an unknown word, a missing operand, a copy onto itself, overlong
  // operands, an option the command does not take, bad hex, port 0 and dat with no file.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"views", "list"},
      {"views", "copy", "DS", "V", "V"},
      {"users", "show", "a-name-of-seventeen"},
      {"users", "list", "--password", "x"},
      {"raw", "100110", "abc"},
      {"raw", "x100110"},
      {"--port", "0", "info"},
      {"datasources", "tables", std::string(33, 'D')},
      {"dat", "decode"},
  };
  for (const auto& args : cases) {
    Result r = Qlctl(args);
    // The first argument identifies the failing case in the message.
    EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args[0]) << " " << r.out;
    EXPECT_EQ(r.err.rfind("qlctl: ", 0), 0u) << r.err;
  }
}

TEST_F(QlctlTest, DatDecodeThenEncodeGivesTheSameBytes) {
  // Holds both full-width and half-width Shift-JIS text, so both survive a round trip.
  const std::string plain = "[営業]\t\tView List=:元:ｶﾅ:\r\n[営業.元]\t\tSecurity=5:7:0\r\n";
  const std::string stored = qlclient::Complement(plain);
  // The stored first byte is 0xFF minus the plain byte. This shows Complement inverts the text
  // byte by byte, at least at the start.
  ASSERT_EQ(static_cast<unsigned char>(stored[0]), 0xFF - '[');
  const std::string file = dir_.path() + "QDBVIW.DAT", text = dir_.path() + "text";
  testutil::WriteFile(file, stored);

  Result r = Qlctl({"dat", "decode", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, plain);
  testutil::WriteFile(text, r.out);
  EXPECT_EQ(Qlctl({"dat", "encode", text}).out, stored);

  r = Qlctl({"dat", "decode", file, "--utf8"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, U8(u8"[営業]\t\tView List=:元:ｶﾅ:\r\n[営業.元]\t\tSecurity=5:7:0\r\n"));
  testutil::WriteFile(text, r.out);
  EXPECT_EQ(Qlctl({"dat", "encode", text, "--utf8"}).out, stored);
  // A path of - reads the text from stdin.
  EXPECT_EQ(Qlctl({"dat", "encode", "-", "--utf8"}, r.out).out, stored);

  // The server's own stored file goes round as well.
  ASSERT_EQ(Qlctl({"views", "import", U8(u8"営業"), U8(u8"元")}, ViewText("元")).code, 0);
  const std::string server_file = h_.pub_path() + "ZIRURE/QDBVIW.DAT";
  r = Qlctl({"dat", "decode", server_file, "--utf8"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The file the server wrote for the imported view must come back byte for byte after a decode
  // and encode through UTF-8.
  EXPECT_EQ(Qlctl({"dat", "encode", "-", "--utf8"}, r.out).out, Stored("QDBVIW.DAT"));

  // A line that would not come back from UTF-8 unchanged is refused in
  // UTF-8 and still decodes raw.
  testutil::WriteFile(file, qlclient::Complement("[A]\r\n\x81\r\n"));
  r = Qlctl({"dat", "decode", file, "--utf8"});
  EXPECT_EQ(r.code, 4);
  // The error names the offending line, counted from 1.
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  EXPECT_EQ(Qlctl({"dat", "decode", file}).out, "[A]\r\n\x81\r\n");
  r = Qlctl({"dat", "encode", "-", "--utf8"}, U8(u8"[A]\n😀\n"));
  EXPECT_EQ(r.code, 4);
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  // A file that cannot be read is an input error (4), not a command-line error.
  EXPECT_EQ(Qlctl({"dat", "decode", dir_.path() + "missing"}).code, 4);
}

}  // namespace

namespace {

// The sample store: one command with the server stopped loads it into an
// empty installation (and refuses one that holds definitions); the running
// server then serves its views; missing objects and files that are no
// stored definition files are named as such.
TEST_F(QlctlTest, SampleStoreLoadsWithOneCommandAndItsViewsExport) {
  // The load runs with the server stopped. The second load must then see the definitions it wrote
  // and refuse with exit 1.
  ASSERT_TRUE(h_.StopAndWait());
  Result load = Qlctl({"sample", "load"});
  ASSERT_EQ(load.code, 0) << load.out << load.err;
  Result again = Qlctl({"sample", "load"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("not empty"), std::string::npos) << again.err;
  // The restarted server has to pick up the loaded files for the listings below.
  ASSERT_TRUE(h_.StartAndWait());

  Result views = Qlctl({"views", "list", "SALES"});
  EXPECT_EQ(views.code, 0) << views.err;
  EXPECT_EQ(views.out, "VIEW\nBIG_ORDERS\nORDERS_BY_CUSTOMER\n");
  Result text = Qlctl({"views", "export", "SALES", "BIG_ORDERS", "--utf8"});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out.rfind("[SALES.BIG_ORDERS]\t\tSecurity=1:2:0", 0), 0u) << text.out;
  EXPECT_NE(text.out.find(U8(u8"[Condition.SALES.BIG_ORDERS.大口]")), std::string::npos);
  Result tables = Qlctl({"datasources", "columns", "SALES", "ORDERS"});
  EXPECT_NE(tables.out.find(U8(u8"AMOUNT       金額        2")), std::string::npos) << tables.out;
  Result users = Qlctl({"users", "list"});
  EXPECT_EQ(users.out, "USER\nadmin\nguest\n") << "record 000 is nobody's";
  Result groups = Qlctl({"groups", "list"});
  EXPECT_NE(groups.out.find("Sales (2), Staff (1)"), std::string::npos) << groups.out;

  // Each case gives the arguments, the expected exit code and text that stderr must contain. An
  // empty says matches any stderr, since find("") is 0.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"views", "export", "SALES", "NOPE"}, 1, "no view NOPE in SALES\n"},
      {{"views", "export", "NODS", "V1"}, 1, "no view V1 in NODS (it has no views"},
      {{"views", "delete", "SALES", "NOPE"}, 1, "no view NOPE in SALES\n"},
      {{"dat", "decode", QL_SOURCE_DIR "/README.md"}, 4, "does not decode to section text"},
      {{"help"}, 0, ""},
  };
  for (const auto& c : cases) {
    // Labels each failure with the command and its last argument.
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    Result r = Qlctl(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // help writes its usage to stdout and exits 0.
  EXPECT_EQ(Qlctl({"help"}).out.rfind("usage: qlctl", 0), 0u);
}

}  // namespace
