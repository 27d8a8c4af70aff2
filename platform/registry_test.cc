/*
 * Tests the registry, which keeps each root as a text hive file in one folder, through its public
 * calls only. SetUp points VANDRO_REGISTRY at a fresh temporary folder for each test, so every
 * test starts with no hive. The checks compare call results with the exact file text or with what
 * later calls read back. FaultEnv, installed by ScopedEnv, makes single disk steps fail, so the
 * tests can check the error reports and that the hives stay untouched. Batches, name and depth
 * limits, damaged hives and writers in several processes and threads are covered as well.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "tests/util/test_util.h"

namespace platform {
namespace {

// The same path as kRegServerSideKey in registry_keys.h, written out here in full.
const std::string kServer = "Software\\Tavik\\VandroSE\\Client\\Server";

// String data as it is stored: the text plus one NUL, so Sz("1") is the two bytes '1', 0. ReadSz
// returns the raw data, which is why the expectations carry the terminator.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

// Four bytes, lowest first: Dword(4000) is a0 0f 00 00, which the hive shows as dword:00000fa0.
std::string Dword(uint32_t n) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[i] = static_cast<char>(n >> (8 * i));
  return d;
}

class RegistryTest : public ::testing::Test {
 protected:
  // The third argument 1 makes setenv replace any value already in the environment.
  void SetUp() override { setenv("VANDRO_REGISTRY", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("VANDRO_REGISTRY"); }

  // The file name is joined to the folder with no separator added, the same way HivePath is
  // checked in FolderFollowsTheEnvironment.
  std::string Hive() const { return dir_.path() + "HKEY_CURRENT_USER.reg"; }
  std::string ReadSz(const std::string& path, const std::string& name) {
    RegValue v;
    if (ReadRegValue(RegRoot::kCurrentUser, path, name, &v) != RegResult::kOk) return "<none>";
    return v.data;
  }

  testutil::TempDir dir_;
};

// The folder is looked up in order: VANDRO_REGISTRY itself, then XDG_CONFIG_HOME plus
// vandro-se/registry/, then HOME plus .config/vandro-se/registry/. Each hive is the root's name
// with .reg, inside that folder.
TEST_F(RegistryTest, FolderFollowsTheEnvironment) {
  EXPECT_EQ(RegistryFolder(), dir_.path());
  EXPECT_EQ(HivePath(RegRoot::kLocalMachine), dir_.path() + "HKEY_LOCAL_MACHINE.reg");
  unsetenv("VANDRO_REGISTRY");
  setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(RegistryFolder(), "/x/cfg/vandro-se/registry/");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(RegistryFolder(), "/home/someone/.config/vandro-se/registry/");
}

TEST_F(RegistryTest, WritesTheHiveFormatExactly) {
  const std::string common = "Software\\Tavik\\VandroSE\\Client\\Common";
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, common), RegResult::kOk);
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, kServer), RegResult::kOk);
  auto put = [&](const std::string& key, const std::string& name, uint32_t type,
                 const std::string& data) {
    ASSERT_EQ(WriteRegValue(RegRoot::kCurrentUser, key, name, type, data), RegResult::kOk);
  };
  put(common, "SRVPORT", kRegDword, Dword(4000));
  put(kServer, "PUB_PATH", kRegSz, Sz("/srv/vandro/"));
  put(kServer, "TBL_LEVEL", kRegDword, Dword(1));
  put(kServer, "", kRegSz, Sz("0"));
  put(kServer, "NOTE", kRegSz, Sz("条件 \\ \"q\""));    // CP932 in, UTF-8 out
  put(kServer, "NAME", kRegSz, "abc");                   // no terminator
  put(kServer, "WIDE", kRegSz, Sz("a") + "junk");        // bytes after it
  put(kServer, "BIN", kRegBinary, std::string("\x00\xff\x10", 3));
  put(kServer, "MULTI", kRegMultiSz, std::string("a\0b\0\0", 5));

  // Each key gets its own section after a blank line, and the parents CreateRegKey made come
  // first. Values keep the order they were written in, and the empty name is written @. String
  // data is quoted only when it ends in its one NUL; otherwise it falls back to hex(1).
  EXPECT_EQ(testutil::ReadFile(Hive()),
            "VANDRO REGISTRY 1\n"
            "\n[Software]\n"
            "\n[Software\\Tavik]\n"
            "\n[Software\\Tavik\\VandroSE]\n"
            "\n[Software\\Tavik\\VandroSE\\Client]\n"
            "\n[Software\\Tavik\\VandroSE\\Client\\Common]\n"
            "\"SRVPORT\"=dword:00000fa0\n"
            "\n[Software\\Tavik\\VandroSE\\Client\\Server]\n"
            "\"PUB_PATH\"=\"/srv/vandro/\"\n"
            "\"TBL_LEVEL\"=dword:00000001\n"
            "@=\"0\"\n"
            "\"NOTE\"=\"\xe6\x9d\xa1\xe4\xbb\xb6 \\\\ \\\"q\\\"\"\n"
            "\"NAME\"=hex(1):61,62,63\n"
            "\"WIDE\"=hex(1):61,00,6a,75,6e,6b\n"
            "\"BIN\"=hex:00,ff,10\n"
            "\"MULTI\"=hex(7):61,00,62,00,00\n");
  // Only the root that was touched gets a hive file.
  EXPECT_FALSE(testutil::FileExists(dir_.path() + "HKEY_LOCAL_MACHINE.reg"));
}

TEST_F(RegistryTest, ReadsAHandWrittenHive) {
  // The reader accepts what the writer never produces: a section with no blank line before it, a
  // blank line among values, and a hex list continued onto an indented line by a backslash at line
  // end.
  testutil::WriteFile(Hive(),
                      "VANDRO REGISTRY 1\n"
                      "[Software\\Tavik]\n"
                      "\"Path\"=\"C:\\\\x\\\\\"\n"
                      "@=\"\xe6\x9d\xa1\"\n"
                      "\n"
                      "\"N\"=dword:ffffffff\n"
                      "\"H\"=hex(1):31,00\n"
                      "\"B\"=hex:01,\\\n"
                      "  02\n"
                      "[Software\\Tavik\\Deep\\Er]\n");
  // Key paths and value names match in any case, and each doubled backslash inside quotes stands
  // for one.
  EXPECT_EQ(ReadSz("SOFTWARE\\tavik", "path"), Sz("C:\\x\\"));
  EXPECT_EQ(ReadSz("software\\tavik", ""), Sz("条"));
  EXPECT_EQ(ReadSz("Software\\Tavik", "N"), Dword(0xffffffff));
  // hex(1) data 31,00 reads back as the string "1" with its terminator, and the continued hex list
  // joins into 01 02.
  EXPECT_EQ(ReadSz("Software\\Tavik", "H"), Sz("1"));
  EXPECT_EQ(ReadSz("Software\\Tavik", "B"), "\x01\x02");
  // A key listed without its parents brings them into being.
  EXPECT_EQ(OpenRegKey(RegRoot::kCurrentUser, "Software\\Tavik\\Deep"), RegResult::kOk);
  std::vector<std::string> subkeys;
  // Only direct children are listed: Er, below Deep, is not.
  ASSERT_EQ(ListRegSubkeys(RegRoot::kCurrentUser, "Software\\TAVIK", &subkeys), RegResult::kOk);
  EXPECT_EQ(subkeys, std::vector<std::string>{"Deep"});
}

TEST_F(RegistryTest, TellsMissingKeyFromMissingValue) {
  RegValue v;
  // Before any key exists, every call reports kKeyMissing, and a write does not create the key it
  // names.
  EXPECT_EQ(ReadRegValue(RegRoot::kCurrentUser, kServer, "X", &v), RegResult::kKeyMissing);
  EXPECT_EQ(OpenRegKey(RegRoot::kCurrentUser, kServer), RegResult::kKeyMissing);
  EXPECT_EQ(WriteRegValue(RegRoot::kCurrentUser, kServer, "X", kRegSz, Sz("1")),
            RegResult::kKeyMissing);
  EXPECT_EQ(DeleteRegValue(RegRoot::kCurrentUser, kServer, "X"), RegResult::kKeyMissing);
  // Reads and refused writes leave no hive behind.
  EXPECT_FALSE(testutil::FileExists(Hive()));

  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, kServer), RegResult::kOk);
  // Once the key exists, the same read and delete report kValueMissing instead.
  EXPECT_EQ(ReadRegValue(RegRoot::kCurrentUser, kServer, "X", &v), RegResult::kValueMissing);
  EXPECT_EQ(DeleteRegValue(RegRoot::kCurrentUser, kServer, "X"), RegResult::kValueMissing);
  ASSERT_EQ(WriteRegValue(RegRoot::kCurrentUser, kServer, "X", kRegSz, Sz("1")), RegResult::kOk);
  // The value written as X is found as x, with the type it was written with.
  EXPECT_EQ(ReadRegValue(RegRoot::kCurrentUser, kServer, "x", &v), RegResult::kOk);
  EXPECT_EQ(v.type, kRegSz);
}

TEST_F(RegistryTest, NamesKeepTheirFirstCase) {
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, "Software\\MixedCase"), RegResult::kOk);
  bool created = true;
  // The second create, in another case, finds the same key: created is set false and no second
  // section appears.
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, "SOFTWARE\\MIXEDCASE", &created), RegResult::kOk);
  EXPECT_FALSE(created);
  ASSERT_EQ(WriteRegValue(RegRoot::kCurrentUser, "software\\mixedcase", "Port", kRegDword,
                          Dword(1)),
            RegResult::kOk);
  // Writing PORT replaces the data of Port but keeps the name as first written, so only one value
  // remains.
  ASSERT_EQ(WriteRegValue(RegRoot::kCurrentUser, "software\\mixedcase", "PORT", kRegDword,
                          Dword(2)),
            RegResult::kOk);
  std::vector<RegValue> values;
  ASSERT_EQ(ListRegValues(RegRoot::kCurrentUser, "Software\\MixedCase", &values),
            RegResult::kOk);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Port");
  EXPECT_EQ(values[0].data, Dword(2));
  EXPECT_NE(testutil::ReadFile(Hive()).find("[Software\\MixedCase]\n\"Port\"=dword:00000002\n"),
            std::string::npos);
}

TEST_F(RegistryTest, TwoByteCharactersAreNeitherFoldedNorSplit) {
  // ア is 83 41 and ャ is 83 61: their second bytes are 'A' and 'a'.
  // 表 is 95 5C: its second byte is '\'.
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, "Software\\ア"), RegResult::kOk);
  // Folding case byte by byte would make these two names equal, since their second bytes differ
  // only in case; the key stays missing.
  EXPECT_EQ(OpenRegKey(RegRoot::kCurrentUser, "Software\\ャ"), RegResult::kKeyMissing);
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, "Software\\表"), RegResult::kOk);
  std::vector<std::string> subkeys;
  ASSERT_EQ(ListRegSubkeys(RegRoot::kCurrentUser, "Software", &subkeys), RegResult::kOk);
  // Subkeys come back in creation order, and 表 stays one name, not split at its second byte.
  EXPECT_EQ(subkeys, (std::vector<std::string>{"ア", "表"}));
  // The empty pieces from the leading, doubled and trailing separators are dropped.
  EXPECT_EQ(SplitRegPath("\\a\\\\表\\"), (std::vector<std::string>{"a", "表"}));
}

TEST_F(RegistryTest, DeletesKeysWithEverythingBelow) {
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, "A\\B\\C"), RegResult::kOk);
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, "A\\D"), RegResult::kOk);
  ASSERT_EQ(WriteRegValue(RegRoot::kCurrentUser, "A\\B\\C", "v", kRegSz, Sz("x")),
            RegResult::kOk);
  // Deleting a\b in another case removes B, C below it and C's value, and leaves the sibling D.
  ASSERT_EQ(DeleteRegKey(RegRoot::kCurrentUser, "a\\b"), RegResult::kOk);
  EXPECT_EQ(OpenRegKey(RegRoot::kCurrentUser, "A\\B\\C"), RegResult::kKeyMissing);
  EXPECT_EQ(OpenRegKey(RegRoot::kCurrentUser, "A\\D"), RegResult::kOk);
  EXPECT_EQ(DeleteRegKey(RegRoot::kCurrentUser, "A\\B"), RegResult::kKeyMissing);
  // An empty path is an error, not a missing key.
  EXPECT_EQ(DeleteRegKey(RegRoot::kCurrentUser, ""), RegResult::kError);
  // A stays in the file even though it was only ever created as a parent.
  EXPECT_EQ(testutil::ReadFile(Hive()), "VANDRO REGISTRY 1\n\n[A]\n\n[A\\D]\n");
}

TEST_F(RegistryTest, DamagedHivesAreReportedAndNeverOverwritten) {
  // One fault each: an empty file, another version number, a value before any section, a dword of
  // nine digits, a string with no closing quote, an unknown escape, a hex byte of one digit, a hex
  // type that is not a number, an unclosed section name, bytes that are not UTF-8 and a line of no
  // known form.
  const std::vector<std::string> damaged = {
      "",
      "VANDRO REGISTRY 2\n[A]\n",
      "VANDRO REGISTRY 1\n\"v\"=\"before any key\"\n",
      "VANDRO REGISTRY 1\n[A]\n\"v\"=dword:123456789\n",
      "VANDRO REGISTRY 1\n[A]\n\"v\"=\"no end\n",
      "VANDRO REGISTRY 1\n[A]\n\"v\"=\"bad \\n escape\"\n",
      "VANDRO REGISTRY 1\n[A]\n\"v\"=hex:1,2\n",
      "VANDRO REGISTRY 1\n[A]\n\"v\"=hex(zz):01\n",
      "VANDRO REGISTRY 1\n[A\n",
      "VANDRO REGISTRY 1\n[A]\n\"v\"=\"\xff\xfe not utf-8\"\n",
      "VANDRO REGISTRY 1\n[A]\ngarbage\n",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    testutil::WriteFile(Hive(), text);
    RegValue v;
    // The whole file is refused, not only its damaged part. The read fails with a message, the
    // write fails, and the file keeps every byte.
    EXPECT_EQ(ReadRegValue(RegRoot::kCurrentUser, "A", "v", &v), RegResult::kError);
    EXPECT_FALSE(RegErrorText().empty());
    EXPECT_EQ(CreateRegKey(RegRoot::kCurrentUser, "B"), RegResult::kError);
    EXPECT_EQ(testutil::ReadFile(Hive()), text);
  }
}

TEST_F(RegistryTest, KeyNamesBeginningWithADashSurviveTheHive) {
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, "-x"), RegResult::kOk);
  ASSERT_EQ(WriteRegValue(RegRoot::kCurrentUser, "-x", "v", kRegSz, Sz("one")), RegResult::kOk);
  // The hive holding the section [-x] must read back as that key and be rewritten by the next
  // create.
  EXPECT_EQ(ReadSz("-x", "v"), Sz("one"));
  EXPECT_EQ(CreateRegKey(RegRoot::kCurrentUser, "other"), RegResult::kOk);
}

TEST_F(RegistryTest, SeesChangesMadeByOthers) {
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, "K"), RegResult::kOk);
  ASSERT_EQ(WriteRegValue(RegRoot::kCurrentUser, "K", "v", kRegSz, Sz("one")), RegResult::kOk);
  EXPECT_EQ(ReadSz("K", "v"), Sz("one"));
  // Rewritten in place by an editor, then replaced by a rename.
  testutil::WriteFile(Hive(), "VANDRO REGISTRY 1\n[K]\n\"v\"=\"two, longer\"\n");
  // The read sees the new, longer text although the file was changed in place, so each call sees
  // the file as it now is.
  EXPECT_EQ(ReadSz("K", "v"), Sz("two, longer"));
  testutil::WriteFile(Hive() + ".x", "VANDRO REGISTRY 1\n[K]\n\"v\"=\"three\"\n");
  ASSERT_EQ(rename((Hive() + ".x").c_str(), Hive().c_str()), 0);
  EXPECT_EQ(ReadSz("K", "v"), Sz("three"));
  ASSERT_EQ(unlink(Hive().c_str()), 0);
  // With the hive gone, the key is missing, not an error.
  EXPECT_EQ(OpenRegKey(RegRoot::kCurrentUser, "K"), RegResult::kKeyMissing);
}

// Each step of a rewrite failing: the call says why (the system's error),
// the hive on disk and what later reads see are the old ones, and no
// temporary file is left behind.
TEST_F(RegistryTest, AFailedWriteChangesNothing) {
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, "K"), RegResult::kOk);
  ASSERT_EQ(WriteRegValue(RegRoot::kCurrentUser, "K", "v", kRegSz, Sz("old")), RegResult::kOk);
  const std::string before = testutil::ReadFile(Hive());
  // One step of the rewrite fails per case, each with its own system error; ENOSPC serves both the
  // write and the rename cases.
  const struct {
    FaultOp op;
    OsError err;
  } cases[] = {
      {FaultOp::kOpenWrite, EACCES}, {FaultOp::kWrite, ENOSPC}, {FaultOp::kSync, EIO},
      {FaultOp::kClose, EDQUOT},     {FaultOp::kRename, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    FaultEnv env;
    // The fault is limited by the name HKEY_CURRENT_USER. ScopedEnv installs env only inside the
    // braces, so every check after them runs on the real disk.
    env.FailAll(c.op, c.err, "HKEY_CURRENT_USER");
    RegStatus r;
    {
      ScopedEnv use(&env);
      r = WriteRegValue(RegRoot::kCurrentUser, "K", "v", kRegSz, Sz("new"));
    }
    EXPECT_EQ(r, RegResult::kError);
    EXPECT_EQ(r.os_error(), c.err);
    // The status carries the system's error number and a message that holds its text, and
    // RegErrorText repeats that message until the next call.
    EXPECT_NE(r.text().find(OsErrorText(c.err)), std::string::npos) << r.text();
    EXPECT_EQ(RegErrorText(), r.text());
    EXPECT_EQ(testutil::ReadFile(Hive()), before);
    EXPECT_EQ(ReadSz("K", "v"), Sz("old"));
    EXPECT_EQ(RegErrorText(), "");  // the next call's own answer
    // Only the hive is left in the folder: the temporary file is gone.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"HKEY_CURRENT_USER.reg"});
  }
}

// A hive that opens but cannot be read, and one that cannot be locked:
// reads and writes both fail with the system's error and change nothing,
// and the registry works again once the disk does.
TEST_F(RegistryTest, AFailedReadOrLockOfTheHiveIsReported) {
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, "K"), RegResult::kOk);
  ASSERT_EQ(WriteRegValue(RegRoot::kCurrentUser, "K", "v", kRegSz, Sz("old")), RegResult::kOk);
  const struct {
    FaultOp op;
    OsError err;
  } cases[] = {{FaultOp::kRead, EIO}, {FaultOp::kLock, ENOLCK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    // Changed behind the registry's back, so that the next call reads it.
    const std::string stored =
        "VANDRO REGISTRY 1\n\n[K]\n\"v\"=\"" + std::to_string(static_cast<int>(c.op)) + "\"\n";
    // The case's number goes into the stored text, so each case reads back something the case
    // before did not leave.
    testutil::WriteFile(Hive(), stored);
    FaultEnv env;
    env.FailAll(c.op, c.err, "HKEY_CURRENT_USER");
    {
      ScopedEnv use(&env);
      RegValue v;
      RegStatus r = ReadRegValue(RegRoot::kCurrentUser, "K", "v", &v);
      EXPECT_EQ(r, RegResult::kError);
      EXPECT_EQ(r.os_error(), c.err);
      // The message names the hive file.
      EXPECT_NE(r.text().find(Hive()), std::string::npos) << r.text();
      r = WriteRegValue(RegRoot::kCurrentUser, "K", "v", kRegSz, Sz("new"));
      EXPECT_EQ(r, RegResult::kError);
      EXPECT_EQ(r.os_error(), c.err);
      // A key creation fails with the same system error too.
      EXPECT_EQ(CreateRegKey(RegRoot::kCurrentUser, "Other").os_error(), c.err);
    }
    // The fault was really reached, not stepped around.
    EXPECT_GT(env.Count(c.op), 0);
    EXPECT_EQ(testutil::ReadFile(Hive()), stored);
    // Outside the scope, the same hive reads normally again.
    EXPECT_EQ(ReadSz("K", "v"), Sz(std::to_string(static_cast<int>(c.op))));
  }
}

TEST_F(RegistryTest, BatchesApplyAsOneStep) {
  // Old\Sub is made beforehand in the machine root, so the batch has a subtree to delete.
  ASSERT_EQ(CreateRegKey(RegRoot::kLocalMachine, "Old\\Sub"), RegResult::kOk);
  std::vector<RegEdit> edits(4);
  edits[0].op = RegEdit::kSetValue;
  edits[0].path = "New\\Key";
  edits[0].value = RegValue{"n", kRegDword, Dword(7)};
  edits[1].op = RegEdit::kDeleteKey;
  edits[1].path = "Old";
  edits[2].op = RegEdit::kCreateKey;
  edits[2].path = "Empty";
  edits[3].op = RegEdit::kDeleteValue;
  edits[3].path = "Nowhere";
  edits[3].value.name = "x";
  // Setting n under New\Key creates both New and New\Key, and Old goes with Sub. Deleting a value
  // under Nowhere, a key that does not exist, is no error inside a batch.
  ASSERT_EQ(ApplyRegEdits(RegRoot::kLocalMachine, edits), RegResult::kOk);
  std::vector<RegKeyData> tree;
  ASSERT_EQ(ReadRegTree(RegRoot::kLocalMachine, "", &tree), RegResult::kOk);
  // From the root, ReadRegTree lists each key after its parents: New, New\Key, Empty. Neither Old
  // nor Nowhere appears.
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].path, "New");
  EXPECT_EQ(tree[1].path, "New\\Key");
  ASSERT_EQ(tree[1].values.size(), 1u);
  EXPECT_EQ(tree[2].path, "Empty");
  // A batch with one bad name writes nothing at all.
  edits[2].path = "Bad\nName";
  edits[0].value.data = Dword(8);
  EXPECT_EQ(ApplyRegEdits(RegRoot::kLocalMachine, edits), RegResult::kError);
  RegValue v;
  ASSERT_EQ(ReadRegValue(RegRoot::kLocalMachine, "New\\Key", "n", &v), RegResult::kOk);
  EXPECT_EQ(v.data, Dword(7));
}

// Values of a batch with an empty path follow the key of the edit before
// them, as in a .reg file.
TEST_F(RegistryTest, BatchValuesWithoutAPathFollowTheirKey) {
  auto edit = [](RegEdit::Op op, const std::string& path, const std::string& name,
                 const std::string& data = std::string()) {
    RegEdit e;
    e.op = op;
    e.path = path;
    e.value = RegValue{name, kRegSz, data};
    return e;
  };
  // one and two have no path and go to A\B, and Gone is deleted without existing. three makes C,
  // and the last two edits, with no path, delete three by another case and add four to C.
  ASSERT_EQ(ApplyRegEdits(RegRoot::kCurrentUser,
                          {edit(RegEdit::kCreateKey, "A\\B", ""),
                           edit(RegEdit::kSetValue, "", "one", Sz("1")),
                           edit(RegEdit::kSetValue, "", "two", Sz("2")),
                           edit(RegEdit::kDeleteKey, "Gone", ""),
                           edit(RegEdit::kSetValue, "C", "three", Sz("3")),
                           edit(RegEdit::kDeleteValue, "", "THREE"),
                           edit(RegEdit::kSetValue, "", "four", Sz("4"))}),
            RegResult::kOk);
  EXPECT_EQ(ReadSz("A\\B", "one"), Sz("1"));
  EXPECT_EQ(ReadSz("A\\B", "two"), Sz("2"));
  EXPECT_EQ(ReadSz("C", "three"), "<none>");
  EXPECT_EQ(ReadSz("C", "four"), Sz("4"));
  // Nothing before it names a key: refused, nothing written.
  EXPECT_EQ(ApplyRegEdits(RegRoot::kCurrentUser, {edit(RegEdit::kSetValue, "", "x", Sz("x"))}),
            RegResult::kError);
  EXPECT_EQ(ReadSz("A\\B", "x"), "<none>");
}

// The original platform's limits: 512 levels, 255-character key names and
// 16,383-character value names; a two-byte character counts one.
TEST_F(RegistryTest, KeyDepthAndNameLengthsAreLimited) {
  // Joins levels copies of name with backslashes: chain(3, "k") is k\k\k.
  auto chain = [](size_t levels, const std::string& name) {
    std::string path;
    for (size_t i = 0; i < levels; ++i) path += (i ? "\\" : "") + name;
    return path;
  };
  std::string kanji;
  // 255 characters of two bytes each make 510 bytes, which still pass because each character
  // counts as one.
  for (int i = 0; i < 255; ++i) kanji += "表";
  struct Case {
    const char* what;
    std::string path;
    std::string value_name;
    bool ok;
    const char* why;
  };
  const Case cases[] = {
      {"512 levels", chain(512, "k"), "v", true, ""},
      {"513 levels", chain(513, "k"), "v", false, "deeper than 512 levels"},
      {"255 characters", std::string(255, 'n'), "v", true, ""},
      {"255 two-byte characters", kanji, "v", true, ""},
      {"256 characters", std::string(256, 'n'), "v", false, "longer than 255 characters"},
      {"16383-character value", "K", std::string(16383, 'v'), true, ""},
      {"16384-character value", "K", std::string(16384, 'v'), false,
       "longer than 16383 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegEdit e;
    e.op = RegEdit::kSetValue;
    e.path = c.path;
    e.value = RegValue{c.value_name, kRegSz, Sz("x")};
    std::string why;
    // With &&, the value name is checked only when the path passes, and why gets the reason of the
    // failing check. For passing cases c.why is empty, which find locates at 0.
    EXPECT_EQ(CheckRegKeyPath(c.path, &why) && CheckRegValueName(c.value_name, &why), c.ok);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_EQ(ApplyRegEdits(RegRoot::kCurrentUser, {e}),
              c.ok ? RegResult::kOk : RegResult::kError);
    if (c.ok) {
      EXPECT_EQ(ReadSz(c.path, c.value_name), Sz("x"));
      // The top key is deleted, so the next case starts empty.
      ASSERT_EQ(DeleteRegKey(RegRoot::kCurrentUser, SplitRegPath(c.path)[0]), RegResult::kOk);
    } else {
      EXPECT_NE(RegErrorText().find(c.why), std::string::npos) << RegErrorText();
      // Only the long value name fails through its name: its path K is a valid key, so creating it
      // succeeds. The paths that are too deep or too long are refused.
      EXPECT_EQ(CreateRegKey(RegRoot::kCurrentUser, c.path),
                c.value_name.size() > 1 ? RegResult::kOk : RegResult::kError);
    }
  }
}

// A hive deeper than any writer makes is damaged: refused at once, never
// walked by recursion, never overwritten.
TEST_F(RegistryTest, AHiveTooDeepIsDamaged) {
  std::string path = "k";
  for (int i = 1; i < 20000; ++i) path += "\\k";
  const std::string text = "VANDRO REGISTRY 1\n[" + path + "]\n\"v\"=\"x\"\n";
  testutil::WriteFile(Hive(), text);
  RegValue v;
  EXPECT_EQ(ReadRegValue(RegRoot::kCurrentUser, "k", "v", &v), RegResult::kError);
  EXPECT_NE(RegErrorText().find("line 2: key path deeper than 512 levels"), std::string::npos)
      << RegErrorText().substr(0, 200);
  EXPECT_EQ(CreateRegKey(RegRoot::kCurrentUser, "B"), RegResult::kError);
  EXPECT_EQ(testutil::ReadFile(Hive()), text);
}

// A hive as deep as the limit goes through every operation that walks the
// whole tree: parse, copy for a write, serialisation and deletion.
TEST_F(RegistryTest, TheDeepestHiveIsReadCopiedWrittenAndDeleted) {
  std::string path = "k";
  // Exactly kMaxRegKeyDepth levels, one key per level.
  for (size_t i = 1; i < kMaxRegKeyDepth; ++i) path += "\\k";
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, path), RegResult::kOk);
  ASSERT_EQ(WriteRegValue(RegRoot::kCurrentUser, path, "v", kRegSz, Sz("deep")),
            RegResult::kOk);
  // Read again from the file, as another process would.
  const std::string text = testutil::ReadFile(Hive());
  testutil::WriteFile(Hive() + ".x", text);
  ASSERT_EQ(rename((Hive() + ".x").c_str(), Hive().c_str()), 0);
  EXPECT_EQ(ReadSz(path, "v"), Sz("deep"));
  std::vector<RegKeyData> tree;
  ASSERT_EQ(ReadRegTree(RegRoot::kCurrentUser, "", &tree), RegResult::kOk);
  // There is one entry per level, since each level holds one key, and the last entry is the full
  // path.
  EXPECT_EQ(tree.size(), kMaxRegKeyDepth);
  EXPECT_EQ(tree.back().path, path);
  ASSERT_EQ(DeleteRegKey(RegRoot::kCurrentUser, "k"), RegResult::kOk);
  // Deleting the top key empties the hive down to its header.
  EXPECT_EQ(testutil::ReadFile(Hive()), "VANDRO REGISTRY 1\n");
}

// Many values in one key keep their order and are found by any case of
// their name (the index, not a scan, finds them).
TEST_F(RegistryTest, ManyValuesKeepTheirOrderAndAreFoundByName) {
  // Only the first edit names Big; the 20000 value edits have no path and follow it.
  std::vector<RegEdit> edits(1);
  edits[0].op = RegEdit::kCreateKey;
  edits[0].path = "Big";
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) {
    RegEdit e;
    e.op = RegEdit::kSetValue;
    e.value = RegValue{"Value" + std::to_string(i), kRegDword, Dword(i)};
    edits.push_back(e);
  }
  ASSERT_EQ(ApplyRegEdits(RegRoot::kCurrentUser, edits), RegResult::kOk);
  // Overwriting by another case keeps both the value's place and its name.
  ASSERT_EQ(WriteRegValue(RegRoot::kCurrentUser, "Big", "VALUE77", kRegDword, Dword(1)),
            RegResult::kOk);
  ASSERT_EQ(DeleteRegValue(RegRoot::kCurrentUser, "Big", "value5"), RegResult::kOk);
  std::vector<RegValue> values;
  ASSERT_EQ(ListRegValues(RegRoot::kCurrentUser, "Big", &values), RegResult::kOk);
  ASSERT_EQ(values.size(), static_cast<size_t>(kCount - 1));
  // With Value5 deleted, everything after it moves down one, so Value6 is at 5 and Value77 at 76.
  EXPECT_EQ(values[5].name, "Value6");
  EXPECT_EQ(values[76].name, "Value77");
  EXPECT_EQ(values[76].data, Dword(1));
  EXPECT_EQ(values.back().name, "Value" + std::to_string(kCount - 1));
  EXPECT_EQ(ReadSz("big", "VALUE19999"), Dword(19999));
}

TEST_F(RegistryTest, ConcurrentWritersInProcessesAndThreadsLoseNothing) {
  ASSERT_EQ(CreateRegKey(RegRoot::kCurrentUser, "Shared"), RegResult::kOk);
  constexpr int kWriters = 4;  // two processes with two threads each
  constexpr int kValues = 40;
  auto write_all = [](const std::string& tag) {
    for (int i = 0; i < kValues; ++i) {
      std::string name = tag + "_" + std::to_string(i);
      if (WriteRegValue(RegRoot::kCurrentUser, "Shared", name, kRegSz, Sz(name)) !=
          RegResult::kOk) {
        return false;
      }
    }
    return true;
  };
  std::vector<pid_t> children;
  // Two children are forked, each writing from its main thread and a second thread, 40 distinct
  // names per writer.
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok[2] = {false, false};
      std::thread t([&] { ok[1] = write_all("p" + std::to_string(p) + "t1"); });
      ok[0] = write_all("p" + std::to_string(p) + "t0");
      t.join();
      // _exit ends the child without running exit handlers or static destructors, reporting only
      // whether both writers succeeded.
      _exit(ok[0] && ok[1] ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  std::vector<RegValue> values;
  ASSERT_EQ(ListRegValues(RegRoot::kCurrentUser, "Shared", &values), RegResult::kOk);
  // 4 writers times 40 values is 160; any write that overwrote another writer's change would leave
  // fewer.
  EXPECT_EQ(values.size(), static_cast<size_t>(kWriters * kValues));
  for (int p = 0; p < 2; ++p) {
    for (int t = 0; t < 2; ++t) {
      for (int i = 0; i < kValues; ++i) {
        std::string name = "p" + std::to_string(p) + "t" + std::to_string(t) + "_" +
                           std::to_string(i);
        EXPECT_EQ(ReadSz("Shared", name), Sz(name));
      }
    }
  }
}

}  // namespace
}  // namespace platform
