// Drives the built qlreg program on a registry folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/util/test_util.h"

namespace {

// The test's narrow literals are Shift-JIS; what a user types is UTF-8.
std::string U8(const char8_t* s) { return std::string(reinterpret_cast<const char*>(s)); }

// Wraps a string in single quotes for the POSIX shell, so spaces, backslashes and double quotes
// reach qlreg unchanged; for example a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single quote cannot occur inside single quotes, so this closes the quoting, adds an
      // escaped quote and reopens it.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// What one run of qlreg left behind: its exit code as Qlreg maps it, and its whole standard output
// and standard error.
struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

class QlregTest : public ::testing::Test {
 protected:
  // The folder is a subfolder of the temporary directory, so it does not exist until qlreg creates
  // it; the where test expects this exact string, trailing slash included.
  std::string Registry() const { return dir_.path() + "registry/"; }
  std::string UserHive() const { return Registry() + "HKEY_CURRENT_USER.reg"; }
  std::string Command(const std::vector<std::string>& args) const {
    // The VANDRO_REGISTRY assignment in front of the command sets the variable for that one child
    // process only, pointing the built binary at this test's folder.
    std::string cmd = "VANDRO_REGISTRY=" + Quote(Registry()) + " " + Quote(QL_BIN_DIR "/qlreg");
    for (const auto& a : args) cmd += " " + Quote(a);
    return cmd;
  }
  Outcome Qlreg(const std::vector<std::string>& args) const {
    const std::string out = dir_.path() + "out", err = dir_.path() + "err";
    // The shell's > and 2> truncate the same two files on every call, so each Outcome holds only
    // the latest run's output.
    int status = std::system((Command(args) + " >" + Quote(out) + " 2>" + Quote(err)).c_str());
    // std::system returns a wait status whose exit code sits in bits 8 to 15; any failure gets bit
    // 0x100 as well, so a run killed by a signal still counts as nonzero. Exit 2 gives status 512,
    // then 2, then 0x102.
    return Outcome{status == 0 ? 0 : ((status >> 8) & 0xFF) | 0x100, testutil::ReadFile(out),
               testutil::ReadFile(err)};
  }
  // The registry as the program itself lists it.
  platform::RegValue Value(platform::RegRoot root, const std::string& path,
                           const std::string& name) {
    // The in-process library reads the registry folder from the same variable, so it is set only
    // for the length of the call.
    setenv("VANDRO_REGISTRY", Registry().c_str(), 1);
    platform::RegValue v;
    // The result of ReadRegValue is ignored, so type 0xFFFF stays only when nothing was read;
    // tests compare against it to prove a value is gone.
    v.type = 0xFFFF;
    platform::ReadRegValue(root, path, name, &v);
    unsetenv("VANDRO_REGISTRY");
    return v;
  }

  testutil::TempDir dir_;
};

// Adds the terminating NUL that REG_SZ data carries. Appending the literal "\0" would add nothing,
// because a C string ends at its first NUL.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

TEST_F(QlregTest, AddQueryAndDelete) {
  const std::string key = "HKCU\\Software\\Tavik\\Test";
  // The data holds double quotes and backslashes, which the hive file must escape, as the expected
  // text below shows.
  ASSERT_EQ(Qlreg({"add", key, "/v", "NOTE", "/d", U8(u8"条件 \"x\" \\y")}).exit_code, 0);
  // 4000 is 0xfa0, stored as dword:00000fa0 and queried as 0xfa0.
  ASSERT_EQ(Qlreg({"add", key, "/v", "Port", "/t", "REG_DWORD", "/d", "4000"}).exit_code, 0);
  ASSERT_EQ(Qlreg({"add", "HKEY_CURRENT_USER\\Software\\Tavik\\Test\\Sub", "/ve", "/d", "0"})
                .exit_code,
            0);
  // HKLM lives in its own hive file, so this add leaves the HKEY_CURRENT_USER file compared below
  // untouched.
  ASSERT_EQ(Qlreg({"add", "HKLM\\Software\\Other", "/f"}).exit_code, 0);

  // Hive sections name paths without the root, and the parent keys created along the way appear as
  // empty sections.
  EXPECT_EQ(testutil::ReadFile(UserHive()),
            "VANDRO REGISTRY 1\n"
            "\n[Software]\n"
            "\n[Software\\Tavik]\n"
            "\n[Software\\Tavik\\Test]\n" +
                U8(u8"\"NOTE\"=\"条件 \\\"x\\\" \\\\y\"\n") +
                "\"Port\"=dword:00000fa0\n"
                "\n[Software\\Tavik\\Test\\Sub]\n"
                "@=\"0\"\n");
  // Looking up "note" finds the value added as "NOTE", so name lookup ignores case.
  EXPECT_EQ(Value(platform::RegRoot::kCurrentUser, "Software\\Tavik\\Test", "note").data,
            Sz("条件 \"x\" \\y"));

  Outcome q = Qlreg({"query", "hkcu\\software\\tavik\\test"});
  EXPECT_EQ(q.exit_code, 0);
  // The key line repeats the path in the case typed, while the subkey Sub keeps the case it was
  // stored with.
  EXPECT_EQ(q.out, "HKEY_CURRENT_USER\\software\\tavik\\test\n" +
                       U8(u8"    NOTE    REG_SZ    条件 \"x\" \\y\n") +
                       "    Port    REG_DWORD    0xfa0\n"
                       "\n"
                       "HKEY_CURRENT_USER\\software\\tavik\\test\\Sub\n");
  q = Qlreg({"query", key, "/v", "port"});
  EXPECT_EQ(q.out, "HKEY_CURRENT_USER\\Software\\Tavik\\Test\n    Port    REG_DWORD    0xfa0\n");
  // With /s the query recurses, and the unnamed value shows as (Default).
  q = Qlreg({"query", key, "/s"});
  EXPECT_NE(q.out.find("\nHKEY_CURRENT_USER\\Software\\Tavik\\Test\\Sub\n"
                       "    (Default)    REG_SZ    0\n"),
            std::string::npos);

  EXPECT_EQ(Qlreg({"delete", key, "/v", "NOTE", "/f"}).exit_code, 0);
  // Once the value is deleted, the query must fail, report ERROR on standard error and print
  // nothing on standard output.
  q = Qlreg({"query", key, "/v", "NOTE"});
  EXPECT_NE(q.exit_code, 0);
  EXPECT_NE(q.err.find("ERROR"), std::string::npos);
  EXPECT_EQ(q.out, "");
  // /va removes every value of the key while keeping the key; Port, added with the key, must be
  // gone afterwards.
  EXPECT_EQ(Qlreg({"delete", key, "/va"}).exit_code, 0);
  EXPECT_EQ(Value(platform::RegRoot::kCurrentUser, "Software\\Tavik\\Test", "Port").type,
            0xFFFFu);
  EXPECT_EQ(Qlreg({"delete", key}).exit_code, 0);
  EXPECT_NE(Qlreg({"query", key}).exit_code, 0);
  // Deleting Test removes its subkey Sub too, but the parents created by the first add remain.
  EXPECT_EQ(testutil::ReadFile(UserHive()), "VANDRO REGISTRY 1\n\n[Software]\n\n[Software\\Tavik]\n");
}

// Each failure code is compared with the 0x100 bit set, since Qlreg adds that bit to every nonzero
// status.
TEST_F(QlregTest, RefusesBadArguments) {
  // Exit 2 with the usage for what is wrong with the command line, 1 for
  // what could not be done.
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"query"}, 2},
      {{"query", "HKCR\\Software"}, 2},
      {{"query", "HKCU\\X", "extra"}, 2},
      {{"query", "HKCU\\X", "/va"}, 2},
      {{"query", "HKCU\\X", "/d", "1"}, 2},
      {{"add", "HKCU\\X", "/v", "n", "/t", "REG_DWORD", "/d", "twelve"}, 2},
      {{"add", "HKCU\\X", "/v", "n", "/t", "REG_BINARY", "/d", "abc"}, 2},
      {{"add", "HKCU\\X", "/v", "n", "/t", "REG_WHATEVER"}, 2},
      {{"add", "HKCU\\X", "/v", "n", "/ve"}, 2},
      {{"add", "HKCU\\X", "/v"}, 2},
      {{"add", "HKCU\\X", "/s"}, 2},
      {{"add", "HKCU\\X", "HKCU\\Y"}, 2},
      {{"delete", "HKCU\\X", "/t", "REG_SZ"}, 2},
      {{"export", "HKCU\\X", "f", "/v", "n"}, 2},
      {{"import", "a.reg", "b.reg"}, 2},
      {{"where", "HKCU"}, 2},
      {{"delete", "HKCU\\Missing"}, 1},
      {{"import", "/nonexistent/file.reg"}, 1},
  };
  for (const Case& c : cases) {
    // The first two arguments label each case in the failure message, or "(none)" for the empty
    // command line.
    SCOPED_TRACE(c.args.empty() ? "(none)"
                                : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Outcome r = Qlreg(c.args);
    EXPECT_EQ(r.exit_code, c.code | 0x100);
    EXPECT_NE(r.err.find("ERROR"), std::string::npos);
    if (c.code == 2) {
      // Only usage errors must print the usage, found here by one line of it.
      EXPECT_NE(r.err.find("qlreg query  KEY"), std::string::npos) << r.err;
    }
  }
  // Every case above was refused, so none of them may have created the user hive.
  EXPECT_FALSE(testutil::FileExists(UserHive()));
  Outcome help = Qlreg({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("never prompts"), std::string::npos);
}

// The registry folder is never created here, so every not-found error must also say where the
// folder came from and that it is missing.
TEST_F(QlregTest, NotFoundNamesTheRegistryFolderAndWhereTellsIt) {
  Outcome where = Qlreg({"where"});
  EXPECT_EQ(where.exit_code, 0);
  EXPECT_EQ(where.out, Registry() + "\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"query", "HKCU\\Software\\Missing"},
           {"query", "HKLM\\Software", "/v", "AppPath"},
           {"delete", "HKCU\\Software\\Missing"}}) {
    SCOPED_TRACE(args[1]);
    Outcome r = Qlreg(args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("registry folder " + Registry() +
                         ", from VANDRO_REGISTRY; it does not exist"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(QlregTest, RegistryItCreatesIsPrivate) {
  // Made beforehand the way a script or a user would: open to everyone.
  ASSERT_EQ(::mkdir(Registry().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Registry().c_str(), 0755), 0);
  ASSERT_EQ(Qlreg({"add", "HKCU\\Software\\Tavik", "/v", "x", "/d", "1"}).exit_code, 0);
  ASSERT_EQ(Qlreg({"add", "HKLM\\Software\\Tavik", "/f"}).exit_code, 0);
  struct stat st;
  ASSERT_EQ(::stat(Registry().c_str(), &st), 0);
  // qlreg narrows the folder to owner-only access even though it already existed with mode 0755.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const std::string& hive : {UserHive(), Registry() + "HKEY_LOCAL_MACHINE.reg"}) {
    ASSERT_EQ(::stat(hive.c_str(), &st), 0) << hive;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << hive;
  }
}

TEST_F(QlregTest, ExportThenImportRestoresTheKey) {
  ASSERT_EQ(Qlreg({"add", "HKLM\\Software\\A\\B", "/v", "s", "/d", U8(u8"表")}).exit_code, 0);
  // "00ff" is two bytes, exported as hex:00,ff.
  ASSERT_EQ(Qlreg({"add", "HKLM\\Software\\A", "/v", "b", "/t", "REG_BINARY", "/d", "00ff"})
                .exit_code,
            0);
  // The C++ literal is x, a backslash, 0, y; qlreg splits it there, giving x NUL y NUL NUL in the
  // export.
  ASSERT_EQ(Qlreg({"add", "HKLM\\Software\\A\\B", "/v", "m", "/t", "REG_MULTI_SZ", "/d",
                   "x\\0y"})
                .exit_code,
            0);
  const std::string hive = Registry() + "HKEY_LOCAL_MACHINE.reg";
  const std::string before = testutil::ReadFile(hive);
  const std::string file = dir_.path() + "a.reg";
  ASSERT_EQ(Qlreg({"export", "HKLM\\Software\\A", file}).exit_code, 0);
  // Unlike the hive file, the export names each key with its root, lists key A's value before its
  // subkey, and keeps B's values in the order they were added.
  EXPECT_EQ(testutil::ReadFile(file),
            "VANDRO REGISTRY 1\n"
            "\n[HKEY_LOCAL_MACHINE\\Software\\A]\n"
            "\"b\"=hex:00,ff\n"
            "\n[HKEY_LOCAL_MACHINE\\Software\\A\\B]\n" +
                U8(u8"\"s\"=\"表\"\n") +
                "\"m\"=hex(7):78,00,79,00,00\n");
  ASSERT_EQ(Qlreg({"delete", "HKLM\\Software\\A"}).exit_code, 0);
  ASSERT_NE(testutil::ReadFile(hive), before);
  ASSERT_EQ(Qlreg({"import", file}).exit_code, 0);
  // Deleting and then importing the export must rebuild the hive byte for byte.
  EXPECT_EQ(testutil::ReadFile(hive), before);

  // A hive file copied out of the folder goes back under its own root.
  const std::string copy = dir_.path() + "HKEY_LOCAL_MACHINE.reg";
  // The header names no root, so the file name must decide it; dword 2 reads back as the
  // little-endian bytes 02 00 00 00.
  testutil::WriteFile(copy, "VANDRO REGISTRY 1\n[Software\\Copied]\n\"v\"=dword:00000002\n");
  ASSERT_EQ(Qlreg({"import", copy}).exit_code, 0);
  EXPECT_EQ(Value(platform::RegRoot::kLocalMachine, "Software\\Copied", "v").data,
            std::string("\x02\0\0\0", 4));
}

TEST_F(QlregTest, ImportsRegedit4InShiftJis) {
  ASSERT_EQ(Qlreg({"add", "HKCU\\Software\\Old\\Gone", "/v", "x", "/d", "1"}).exit_code, 0);
  ASSERT_EQ(Qlreg({"add", "HKCU\\Software\\Keep", "/v", "drop", "/d", "1"}).exit_code, 0);
  // The literals below are Shift-JIS bytes, as a REGEDIT4 file holds them.
  const std::string file = dir_.path() + "v4.reg";
  // The file uses CRLF endings, a hex line continued with a trailing backslash, a [-key] section
  // that deletes a key, and "=-", which deletes a value.
  testutil::WriteFile(file,
                      "REGEDIT4\r\n"
                      "\r\n"
                      "[HKEY_CURRENT_USER\\Software\\表示]\r\n"
                      "\"名前\"=\"値 \\\"q\\\"\"\r\n"
                      "@=\"既定\"\r\n"
                      "\"Port\"=dword:00000fa0\r\n"
                      "\"Bin\"=hex:01,02,\\\r\n"
                      "  03\r\n"
                      "\"Raw\"=hex(1):8c,8f,00\r\n"
                      "\r\n"
                      "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
                      "\r\n"
                      "[HKEY_CURRENT_USER\\Software\\Keep]\r\n"
                      "\"drop\"=-\r\n");
  Outcome r = Qlreg({"import", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  using platform::RegRoot;
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\表示", "名前").data, Sz("値 \"q\""));
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\表示", "").data, Sz("既定"));
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\表示", "Port").data,
            std::string("\xa0\x0f\0\0", 4));
  // The continuation joins 01,02 and 03 into three bytes; with no NUL among them, the plain
  // literal compares fully.
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\表示", "Bin").data, "\x01\x02\x03");
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\表示", "Raw").data, Sz("件"));
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\Old", "x").type, 0xFFFFu);
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\Keep", "drop").type, 0xFFFFu);
  EXPECT_NE(testutil::ReadFile(UserHive()).find(U8(u8"[Software\\表示]\n\"名前\"=\"値 \\\"q\\\"\"\n")),
            std::string::npos);
  Outcome q = Qlreg({"query", U8(u8"HKCU\\Software\\表示"), "/v", U8(u8"名前")});
  EXPECT_EQ(q.out, U8(u8"HKEY_CURRENT_USER\\Software\\表示\n    名前    REG_SZ    値 \"q\"\n"));
}

// UTF-16LE for characters of the Basic Multilingual Plane.
std::string Utf16Le(const std::string& utf8) {
  // The FF FE byte order mark is written before the first character.
  std::string out = "\xff\xfe";
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    if (c < 0x80) {
      cp = c;
      i += 1;
    } else if (c < 0xE0) {
      cp = (c & 0x1F) << 6 | (utf8[i + 1] & 0x3F);
      i += 2;
    } else {
      cp = (c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
      i += 3;
    }
    out.push_back(static_cast<char>(cp & 0xFF));
    out.push_back(static_cast<char>(cp >> 8));
  }
  return out;
}

// The version 5 header, the UTF-16LE text, and hex(1) and hex(2) data given as UTF-16 bytes must
// all decode, including a hex(2) line continued onto the next.
TEST_F(QlregTest, ImportsVersion5InUtf16) {
  const std::string file = dir_.path() + "v5.reg";
  testutil::WriteFile(file, Utf16Le(U8(u8"Windows Registry Editor Version 5.00\r\n"
                                       "\r\n"
                                       "[HKEY_LOCAL_MACHINE\\Software\\Tavik\\Vandro SE Server\\1.0.0.0]\r\n"
                                       "\"AppPath\"=\"/opt/vandro/\"\r\n"
                                       "\r\n"
                                       "[HKEY_CURRENT_USER\\Software\\設定]\r\n"
                                       "\"名\"=\"値\"\r\n"
                                       "\"Wide\"=hex(1):2d,8a,00,00\r\n"
                                       "\"Path\"=hex(2):25,00,48,00,25,00,2f,00,\\\r\n"
                                       "  78,00,00,00\r\n"
                                       "\"Big\"=dword:ffffffff\r\n")));
  Outcome r = Qlreg({"import", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  using platform::RegRoot;
  EXPECT_EQ(Value(RegRoot::kLocalMachine, "Software\\Tavik\\Vandro SE Server\\1.0.0.0", "AppPath")
                .data,
            Sz("/opt/vandro/"));
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\設定", "名").data, Sz("値"));
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\設定", "Wide").data, Sz("設"));
  platform::RegValue path = Value(RegRoot::kCurrentUser, "Software\\設定", "Path");
  // hex(2) data is stored as kRegExpandSz, in narrow form with one NUL.
  EXPECT_EQ(path.type, platform::kRegExpandSz);
  EXPECT_EQ(path.data, Sz("%H%/x"));
  // dword:ffffffff is the largest dword and must come through as four 0xFF bytes.
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\設定", "Big").data, "\xff\xff\xff\xff");

  // A damaged file names its line and changes nothing.
  testutil::WriteFile(file, Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n"
                                    "[HKEY_CURRENT_USER\\Software\\New]\r\n"
                                    "\"n\"=dword:xyz\r\n"));
  const std::string before = testutil::ReadFile(UserHive());
  r = Qlreg({"import", file});
  EXPECT_NE(r.exit_code, 0);
  // The bad dword is on the fourth line; the error names it, and the user hive stays unchanged, so
  // the valid key section is not applied either.
  EXPECT_NE(r.err.find("line 4"), std::string::npos);
  EXPECT_EQ(testutil::ReadFile(UserHive()), before);
}

// Hostile files: a key far deeper than the registry allows, a name longer
// than it allows. Each is refused with its line, nothing imported, and the
// program ends normally instead of running out of stack.
TEST_F(QlregTest, ImportRefusesKeysTooDeepAndNamesTooLong) {
  ASSERT_EQ(Qlreg({"add", "HKCU\\Software\\Keep", "/v", "x", "/d", "1"}).exit_code, 0);
  const std::string before = testutil::ReadFile(UserHive());
  std::string deep = "HKEY_CURRENT_USER";
  // Twenty thousand levels, far past the 512 allowed; the program must refuse the key rather than
  // recurse until the stack is gone.
  for (int i = 0; i < 20000; ++i) deep += "\\k";
  struct Case {
    const char* what;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"20,000 levels", "REGEDIT4\n\n[" + deep + "]\n\"v\"=\"x\"\n",
       "line 3: key path deeper than 512 levels"},
      {"long key name",
       "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Keep]\n\"y\"=\"2\"\n[HKEY_CURRENT_USER\\" +
           std::string(256, 'n') + "]\n",
       "line 4: key name longer than 255 characters"},
      {"long value name",
       "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Keep]\n\"" + std::string(16384, 'v') +
           "\"=\"2\"\n",
       "line 3: value name longer than 16383 characters"},
  };
  const std::string file = dir_.path() + "hostile.reg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::WriteFile(file, c.text);
    Outcome r = Qlreg({"import", file});
    // 0x101 is exit code 1 with the failure bit, meaning the import could not be done, not a usage
    // error.
    EXPECT_EQ(r.exit_code, 0x101) << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err.substr(0, 300);
    EXPECT_EQ(testutil::ReadFile(UserHive()), before);
  }
}

// A key of 100,000 values imports, and a later add finds its place among
// them; how the cost grows is measured by make bench (registry_bench).
TEST_F(QlregTest, ImportsAKeyOfManyValuesAndAddsToIt) {
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Many]\n";
  constexpr int kCount = 100000;
  for (int i = 0; i < kCount; ++i) text += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
  const std::string file = dir_.path() + "many.reg";
  testutil::WriteFile(file, text);
  Outcome r = Qlreg({"import", file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Written as V50000, this add replaces v50000 rather than adding a value: the count below stays
  // kCount + 1 and the stored name keeps its lower case.
  ASSERT_EQ(Qlreg({"add", "HKCU\\Software\\Many", "/v", "V50000", "/t", "REG_DWORD", "/d", "2"})
                .exit_code,
            0);
  ASSERT_EQ(Qlreg({"add", "HKCU\\Software\\Many", "/v", "new", "/d", "x"}).exit_code, 0);
  using platform::RegRoot;
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\Many", "v50000").data,
            std::string("\x02\0\0\0", 4));
  EXPECT_EQ(Value(RegRoot::kCurrentUser, "Software\\Many", "v99999").data,
            std::string("\x01\0\0\0", 4));
  setenv("VANDRO_REGISTRY", Registry().c_str(), 1);
  std::vector<platform::RegValue> values;
  ASSERT_EQ(platform::ListRegValues(RegRoot::kCurrentUser, "Software\\Many", &values),
            platform::RegResult::kOk);
  unsetenv("VANDRO_REGISTRY");
  ASSERT_EQ(values.size(), static_cast<size_t>(kCount + 1));
  // Values are listed in the order they were added, so index 50000 is v50000 and the value added
  // last is at the end.
  EXPECT_EQ(values[50000].name, "v50000");
  EXPECT_EQ(values.back().name, "new");
}

TEST_F(QlregTest, TwoProgramsWritingAtOnceLoseNoValue) {
  ASSERT_EQ(Qlreg({"add", "HKCU\\Software\\Shared"}).exit_code, 0);
  // Two shell loops run side by side, each starting one qlreg per value.
  auto loop = [&](const std::string& tag) {
    // The value name and data are joined outside Quote so that the shell expands $i; a failed add
    // ends the loop with status 1.
    return "for i in $(seq 1 25); do " +
           Command({"add", "HKCU\\Software\\Shared", "/v"}) + " " + tag + "$i /d " + tag +
           "$i >/dev/null || exit 1; done";
  };
  std::string script = "(" + loop("a") + ") & A=$!; (" + loop("b") +
                       ") & B=$!; wait $A && wait $B";
  ASSERT_EQ(std::system(("sh -c " + Quote(script)).c_str()), 0);
  for (const char* tag : {"a", "b"}) {
    for (int i = 1; i <= 25; ++i) {
      std::string name = tag + std::to_string(i);
      // All 50 values from both loops must be present afterwards, so neither process may overwrite
      // the other's write.
      EXPECT_EQ(Value(platform::RegRoot::kCurrentUser, "Software\\Shared", name).data, Sz(name));
    }
  }
}

}  // namespace
