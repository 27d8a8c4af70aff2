/*
 * Tests the writing side of the section-file engine through its public calls. Each test writes a
 * file with bare LF lines that ToDisk turns into CR LF, runs SecPut, a
 * SecBegin/SecPutHeld/SecCommit or SecAbort sequence, or a colon-list call, and then compares the
 * exact bytes on disk. Most tests also check that the ".$S$" file is gone afterwards. Some tests
 * install a FaultEnv to make writes or renames fail, shorten the mutex wait, or run threads that
 * each open their own context against the one shared SectionMutex.
 */
#include "server/engine/section_update.h"
#include "server/engine/colon_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/text_file.h"
#include "server/core/intervals.h"
#include "server/engine/section_file.h"
#include "server/engine/thread_context.h"
#include "tests/util/test_util.h"

namespace {

// Expands every '\n' to "\r\n", so "[A]\nK=1\n" becomes "[A]\r\nK=1\r\n". A '\r' already in the
// text is kept, so callers pass LF-only text and spell out any other line ends as raw bytes.
std::string ToDisk(const std::string& text) {
  std::string disk;
  for (char c : text) {
    if (c == '\n') disk += '\r';
    disk += c;
  }
  return disk;
}

class SectionUpdateTest : public ::testing::Test {
 protected:
  // Allocates the context slot, then creates SectionMutex, then opens this thread's context.
  // TearDown releases them in reverse order. temp_ is the rewrite's temporary path that many tests
  // check for afterwards.
  void SetUp() override {
    Status st;
    ASSERT_EQ(ContextSlotAlloc(&st), 0);
    ASSERT_EQ(SectionMutexCreate(&st), 0);
    ASSERT_EQ(OpenThreadContext(&st), 0);
    path_ = dir_.path() + "QDBDSC.WRK";
    temp_ = path_ + ".$S$";
  }
  // Clears any FaultEnv a test installed and undoes SetIntervalsForTesting first, so the cleanup
  // calls run against the real environment and the normal wait.
  void TearDown() override {
    platform::Env::SetCurrentForTesting(nullptr);
    ResetIntervals();
    Status st;
    CloseThreadContext(&st);
    SectionMutexClose(&st);
    ContextSlotFree(&st);
  }
  void Write(const std::string& text) { testutil::WriteFile(path_, ToDisk(text)); }
  std::string Disk() { return testutil::ReadFile(path_); }
  // Stays 0 if GetModTime fails. Tests compare it before and after a call to show that the file
  // was not rewritten.
  int64_t ModTime() {
    int64_t ns = 0;
    platform::Env::Posix()->GetModTime(path_, &ns);
    return ns;
  }
  IfmThreadContext* Ctx() {
    IfmThreadContext* ctx = nullptr;
    Status st;
    EXPECT_EQ(GetThreadContext(&ctx, &st), 0);
    return ctx;
  }
  // The status starts at 1, so the later check that it is 0 proves the call actually stored a
  // status. Begin, PutHeld and Commit use the same pattern.
  void Put(const char* section, const char* key, const char* value) {
    Status st = 1;
    ASSERT_EQ(SecPut(path_.c_str(), section, key, value, &st), 0);
    ASSERT_EQ(st, 0);
  }
  // A failed read comes back as "!" followed by the status number, so a missing key can be
  // compared in one string, e.g. "!" + std::to_string(kStatusKeyNotFound).
  std::string Get(const char* section, const char* key) {
    char buf[4096];
    Status st;
    if (SecGetStr(path_.c_str(), section, key, buf, sizeof buf, &st) != 0) {
      return "!" + std::to_string(st);
    }
    return buf;
  }
  void Begin(const char* section) {
    Status st = 1;
    ASSERT_EQ(SecBegin(path_.c_str(), section, &st), 0);
    ASSERT_EQ(st, 0);
  }
  void PutHeld(const char* section, const char* key, const char* value) {
    Status st = 1;
    ASSERT_EQ(SecPutHeld(path_.c_str(), section, key, value, &st), 0);
    ASSERT_EQ(st, 0);
  }
  void Commit(const char* section) {
    Status st = 1;
    ASSERT_EQ(SecCommit(path_.c_str(), section, &st), 0);
    ASSERT_EQ(st, 0);
  }

  testutil::TempDir dir_;
  std::string path_;
  std::string temp_;
};

// [A] repeats K, is followed by a blank line and appears again at the end. [B] carries a
// header-line entry after two tabs. [C] has no lines. Together they show that only the first
// section and the first key of a name are edited.
const char kBase[] =
    "[A]\n"
    "K=a1\n"
    "X=ax\n"
    "K=a2\n"
    "\n"
    "[B]\t\tH=1\n"
    "K=b1\n"
    "[C]\n"
    "[A]\n"
    "K=late\n";

// In "before the next header", Y lands after [A]'s blank line, directly above [B]. In "no prefix
// match", a K line does not count as key Ka.
TEST_F(SectionUpdateTest, SetKeyThroughTheFile) {
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"first occurrence only", "A", "K",
       "[A]\nK=new\nX=ax\nK=a2\n\n[B]\t\tH=1\nK=b1\n[C]\n[A]\nK=late\n"},
      {"before the next header", "A", "Y",
       "[A]\nK=a1\nX=ax\nK=a2\n\nY=new\n[B]\t\tH=1\nK=b1\n[C]\n[A]\nK=late\n"},
      {"one-line section", "B", "K",
       "[A]\nK=a1\nX=ax\nK=a2\n\n[B]\t\tH=1\nK=new\n[C]\n[A]\nK=late\n"},
      {"empty section", "C", "K",
       "[A]\nK=a1\nX=ax\nK=a2\n\n[B]\t\tH=1\nK=b1\n[C]\nK=new\n[A]\nK=late\n"},
      {"missing section", "D", "@ L",
       "[A]\nK=a1\nX=ax\nK=a2\n\n[B]\t\tH=1\nK=b1\n[C]\n[A]\nK=late\n[D]\n@ L=new\n"},
      {"no prefix match", "A", "Ka",
       "[A]\nK=a1\nX=ax\nK=a2\n\nKa=new\n[B]\t\tH=1\nK=b1\n[C]\n[A]\nK=late\n"},
  };
  // Each case starts again from kBase, so earlier cases do not affect later ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(kBase);
    Put(c.section, c.key, "new");
    EXPECT_EQ(Disk(), ToDisk(c.want));
    EXPECT_FALSE(testutil::FileExists(temp_));
  }
}

// Each call starts from a last line without CR LF. Adding a line, or a new section, first ends
// that line. Replacing it writes it back ended.
TEST_F(SectionUpdateTest, SetKeyAfterAnUnendedLastLine) {
  testutil::WriteFile(path_, "[A]\r\nK=1");
  Put("A", "L", "2");
  EXPECT_EQ(Disk(), "[A]\r\nK=1\r\nL=2\r\n");
  testutil::WriteFile(path_, "[A]\r\nK=1");
  Put("Z", "L", "2");
  EXPECT_EQ(Disk(), "[A]\r\nK=1\r\n[Z]\r\nL=2\r\n");
  testutil::WriteFile(path_, "[A]\r\nK=1");
  Put("A", "K", "3");
  EXPECT_EQ(Disk(), "[A]\r\nK=3\r\n");
}

// Deleting a section removes its header and every line up to the next header, including [A]'s
// blank line. The later [A] stays.
TEST_F(SectionUpdateTest, DeleteKeyAndSectionRemoveOnlyTheFirst) {
  struct Case {
    const char* name;
    const char* section;
    const char* key;  // null: delete the section
    const char* want;
  } cases[] = {
      {"key", "A", "K", "[A]\nX=ax\nK=a2\n\n[B]\t\tH=1\nK=b1\n[C]\n[A]\nK=late\n"},
      {"section", "A", nullptr, "[B]\t\tH=1\nK=b1\n[C]\n[A]\nK=late\n"},
      {"one-line section", "B", nullptr, "[A]\nK=a1\nX=ax\nK=a2\n\n[C]\n[A]\nK=late\n"},
      {"last section", "C", nullptr, "[A]\nK=a1\nX=ax\nK=a2\n\n[B]\t\tH=1\n"
                                     "K=b1\n[A]\nK=late\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(kBase);
    Put(c.section, c.key, nullptr);
    EXPECT_EQ(Disk(), ToDisk(c.want));
  }
}

// Each call names a key or section that is absent: an empty value deletes, null deletes, and [C]
// has no K. So the modification time must not move.
TEST_F(SectionUpdateTest, UpdatesThatChangeNothingLeaveTheFileAlone) {
  Write(kBase);
  const int64_t mtime = ModTime();
  Put("A", "Missing", "");
  Put("Z", "K", nullptr);
  Put("Z", nullptr, nullptr);
  Put("C", "K", "");
  EXPECT_EQ(Disk(), ToDisk(kBase));
  EXPECT_EQ(ModTime(), mtime);
  EXPECT_FALSE(testutil::FileExists(temp_));

  // Even a set on a path that does not exist succeeds and creates neither the file nor a temporary
  // file.
  const std::string missing = dir_.path() + "none";
  Status st = 1;
  EXPECT_EQ(SecPut(missing.c_str(), "A", "K", "v", &st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_FALSE(testutil::FileExists(missing));
  EXPECT_FALSE(testutil::FileExists(missing + ".$S$"));
}

// SecLoad fills the cache with [B]. Deleting the other section [C] still empties CachePath. After
// that, H, which exists only in [B]'s header line, is not found.
TEST_F(SectionUpdateTest, DeleteSectionEmptiesTheCache) {
  Write(kBase);
  Status st;
  ASSERT_EQ(SecLoad(path_.c_str(), "B", &st), 0);
  Put("C", nullptr, nullptr);
  EXPECT_EQ(Ctx()->CachePath[0], '\0');
  EXPECT_EQ(Get("B", "H"), "!" + std::to_string(kStatusKeyNotFound));  // key lines only
}

// Same, shorter and longer values inside a rewrite change only the cached
// header line; the commit writes it.
TEST_F(SectionUpdateTest, RewriteEditsTheCachedHeaderLine) {
  // Begin loads "[S]\t\tA=12\t\tB=xy\t\tC=z" into the cache. The "@ L" key line is carried over
  // unchanged by the commit.
  Write("[X]\n[S]\t\tA=12\t\tB=xy\t\tC=z\n@ L=:a:\n[T]\n");
  Begin("S");
  IfmThreadContext* ctx = Ctx();
  char* const first_buffer = ctx->CacheText;
  // new_buffer records whether an edit left CacheText at a different address. In this sequence
  // only lengthening B does. Deleting the absent Q changes nothing.
  struct Step {
    const char* key;
    const char* value;
    const char* want;
    bool new_buffer;
  } steps[] = {
      {"A", "34", "[S]\t\tA=34\t\tB=xy\t\tC=z", false},          // same length
      {"A", "5", "[S]\t\tA=5\t\tB=xy\t\tC=z", false},            // shorter
      {"B", "longer", "[S]\t\tA=5\t\tB=longer\t\tC=z", true},    // longer
      {"C", "last entry", "[S]\t\tA=5\t\tB=longer\t\tC=last entry", false},
      {"D", "new", "[S]\t\tA=5\t\tB=longer\t\tC=last entry\t\tD=new", false},
      {"B", nullptr, "[S]\t\tA=5\t\tC=last entry\t\tD=new", false},
      {"D", "", "[S]\t\tA=5\t\tC=last entry", false},
      {"Q", nullptr, "[S]\t\tA=5\t\tC=last entry", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.want);
    char* before = ctx->CacheText;
    PutHeld("S", s.key, s.value);
    EXPECT_STREQ(ctx->CacheText, s.want);
    EXPECT_EQ(ctx->CacheText != before, s.new_buffer);
  }
  EXPECT_NE(ctx->CacheText, first_buffer);
  Status st;
  // -12 is stored as the text "-12". -1 deletes A, so the committed header keeps only C and N.
  ASSERT_EQ(SecPutShortHeld(path_.c_str(), "S", "N", -12, &st), 0);
  ASSERT_EQ(SecPutShortHeld(path_.c_str(), "S", "A", -1, &st), 0);
  char buf[68];
  ASSERT_EQ(SecGetStrHeld(path_.c_str(), "S", "N", buf, sizeof buf, &st), 0);
  EXPECT_STREQ(buf, "-12");
  EXPECT_EQ(Disk(), ToDisk("[X]\n[S]\t\tA=12\t\tB=xy\t\tC=z\n@ L=:a:\n[T]\n"));  // not yet
  Commit("S");
  EXPECT_EQ(Disk(), ToDisk("[X]\n[S]\t\tC=last entry\t\tN=-12\n@ L=:a:\n[T]\n"));
  EXPECT_FALSE(testutil::FileExists(temp_));
  // The Get calls after the commit read the committed values, showing that this thread's cache
  // still holds the current section.
  EXPECT_EQ(Get("S", "N"), "-12");  // the own commit leaves the cache current
  EXPECT_EQ(Get("S", "@ L"), ":a:");
}

TEST_F(SectionUpdateTest, HeaderLineThatWouldOutgrowItsBufferIsRefused) {
  Write("[S]\t\tA=1\t\tB=2\n");
  Begin("S");
  IfmThreadContext* ctx = Ctx();
  const std::string before = ctx->CacheText;
  // room is the number of characters still free, keeping one byte for the terminating 0. A new
  // entry costs 4 characters for "\t\tC=" plus its value, so a value of room-4 fills the buffer
  // exactly. Replacing a one-character value with room+2 characters grows the line by room+1, one
  // more than fits.
  const size_t room = kCacheTextSize - 1 - before.size();
  // "\t\tC=" plus a value that fills the line exactly fits; one more does not.
  const std::string fits(room - 4, 'v');
  const std::string new_too_long(room - 3, 'v');
  const std::string replacement_too_long(room + 2, 'v');  // replaces one character
  struct Case {
    const char* key;
    const std::string* value;
  } refused[] = {{"C", &new_too_long}, {"A", &replacement_too_long},
                 {"B", &replacement_too_long}};
  for (const Case& c : refused) {
    Status st = 0;
    EXPECT_EQ(SecPutHeld(path_.c_str(), "S", c.key, c.value->c_str(), &st), -1) << c.key;
    EXPECT_EQ(st, kStatusListTooLong);
    // A refused edit must leave the cached line exactly as it was.
    EXPECT_TRUE(ctx->CacheText == before);
  }
  PutHeld("S", "C", fits.c_str());
  EXPECT_EQ(std::strlen(ctx->CacheText), kCacheTextSize - 1);
  Commit("S");
  EXPECT_TRUE(Disk() == "[S]\t\tA=1\t\tB=2\t\tC=" + fits + "\r\n");
}

// With no file, the commit creates one holding only the header. With an unended last line, that
// line is ended before the new section is appended.
TEST_F(SectionUpdateTest, RewriteOfAMissingFileOrSection) {
  Begin("New");
  Commit("New");
  EXPECT_EQ(Disk(), "[New]\r\n");

  testutil::WriteFile(path_, "[A]\r\nK=1");  // unended last line
  Begin("B");
  PutHeld("B", "H", "2");
  Commit("B");
  EXPECT_EQ(Disk(), "[A]\r\nK=1\r\n[B]\t\tH=2\r\n");
}

// The edit to H must not reach the disk. The reload through SecLoad shows the old value 1, not the
// dropped edit.
TEST_F(SectionUpdateTest, AbortLeavesTheFileUntouchedAndDropsTheEdits) {
  Write(kBase);
  const int64_t mtime = ModTime();
  Begin("B");
  EXPECT_TRUE(testutil::FileExists(temp_));
  PutHeld("B", "H", "changed");
  Status st = 1;
  ASSERT_EQ(SecAbort(&st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(Disk(), ToDisk(kBase));
  EXPECT_EQ(ModTime(), mtime);
  EXPECT_FALSE(testutil::FileExists(temp_));
  ASSERT_EQ(SecLoad(path_.c_str(), "B", &st), 0);
  EXPECT_EQ(Get("B", "H"), "1");
  // The mutex was released: another thread gets in.
  std::thread([&] {
    Status s;
    ASSERT_EQ(OpenThreadContext(&s), 0);
    EXPECT_EQ(SecBegin(path_.c_str(), "A", &s), 0);
    EXPECT_EQ(SecAbort(&s), 0);
    CloseThreadContext(&s);
  }).join();
}

// Outside a rewrite a header-line edit of the cached section is written at
// once rather than living only in the cache.
TEST_F(SectionUpdateTest, HeaderEditOutsideARewriteReachesTheFile) {
  // With [B] loaded by SecLoad, Put edits its header line. Outside a rewrite each such edit is
  // written to the file immediately, and a new entry (New) is appended after H.
  Write(kBase);
  Status st;
  ASSERT_EQ(SecLoad(path_.c_str(), "B", &st), 0);
  Put("B", "H", "2");
  Put("B", "New", "n");
  EXPECT_EQ(Disk(), ToDisk("[A]\nK=a1\nX=ax\nK=a2\n\n[B]\t\tH=2\t\tNew=n\nK=b1\n[C]\n[A]\n"
                           "K=late\n"));
  // Deleting the absent key is a no-op. The file still holds New and no longer holds H.
  Put("B", "H", nullptr);
  Put("B", "Absent", nullptr);
  EXPECT_EQ(Get("B", "New"), "n");
  EXPECT_EQ(Get("B", "H"), "!" + std::to_string(kStatusKeyNotFound));
  EXPECT_FALSE(testutil::FileExists(temp_));
}

// Calls that would need a second rewrite, or would replace the cached section, on this thread are
// refused. An "@" key needs a key-line rewrite through the same "$S$" file. After these refusals
// the open rewrite is still usable, and the commit edits the first [A] only.
TEST_F(SectionUpdateTest, RewriteMisuseIsRefused) {
  Write(kBase);
  Status st = 0;
  EXPECT_EQ(SecCommit(path_.c_str(), "A", &st), -1);  // nothing open
  EXPECT_EQ(st, kStatusCreateTemp);
  EXPECT_EQ(SecAbort(&st), 0);
  Begin("A");
  EXPECT_EQ(SecBegin(path_.c_str(), "B", &st), -1);
  EXPECT_EQ(st, kStatusCreateTemp);
  EXPECT_EQ(SecPutHeld(path_.c_str(), "A", "@ L", "x", &st), -1);  // would reuse "$S$"
  EXPECT_EQ(st, kStatusCreateTemp);
  EXPECT_EQ(SecLoad(path_.c_str(), "B", &st), -1);  // would replace the rewrite's cache
  EXPECT_EQ(st, kStatusCreateTemp);
  PutHeld("A", "H", "1");
  Commit("A");
  EXPECT_EQ(Disk(), ToDisk("[A]\t\tH=1\nK=a1\nX=ax\nK=a2\n\n[B]\t\tH=1\nK=b1\n[C]\n[A]\n"
                           "K=late\n"));
}

// The thread ends without committing or aborting. Closing its context removes the temporary file
// and frees SectionMutex, so the main thread's Put does not time out.
TEST_F(SectionUpdateTest, ClosingTheContextAbandonsAnOpenRewrite) {
  Write(kBase);
  std::thread([&] {
    Status s;
    ASSERT_EQ(OpenThreadContext(&s), 0);
    ASSERT_EQ(SecBegin(path_.c_str(), "A", &s), 0);
    ASSERT_EQ(CloseThreadContext(&s), 0);
  }).join();
  EXPECT_FALSE(testutil::FileExists(temp_));
  Put("A", "K", "after");  // SectionMutex is free again
  EXPECT_EQ(Get("A", "K"), "after");
}

TEST_F(SectionUpdateTest, WaitGivesUpWhileAnotherThreadHoldsARewrite) {
  // A 50 ms wait lets the blocked calls fail quickly. stage 1 means the holder has opened its
  // rewrite. stage 2 tells it to abort.
  Intervals shortened;
  shortened.mutex_wait_ms = 50;
  SetIntervalsForTesting(shortened);
  Write(kBase);
  std::atomic<int> stage{0};
  std::thread holder([&] {
    Status s;
    ASSERT_EQ(OpenThreadContext(&s), 0);
    ASSERT_EQ(SecBegin(path_.c_str(), "A", &s), 0);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    EXPECT_EQ(SecAbort(&s), 0);
    CloseThreadContext(&s);
  });
  while (stage != 1) std::this_thread::yield();
  Status st = 0;
  char buf[68];
  // Both a read and a write give up with kStatusMutexTimeout while the other thread holds the
  // rewrite. The file is unchanged once the holder aborts.
  EXPECT_EQ(SecGetStr(path_.c_str(), "A", "K", buf, sizeof buf, &st), -1);
  EXPECT_EQ(st, kStatusMutexTimeout);
  EXPECT_EQ(SecPut(path_.c_str(), "A", "K", "v", &st), -1);
  EXPECT_EQ(st, kStatusMutexTimeout);
  stage = 2;
  holder.join();
  EXPECT_EQ(Disk(), ToDisk(kBase));
}

// Items match only whole between colons, so ":ab:" does not contain "a". Adding an item already
// present returns 0 and changes nothing. Removing the only item leaves "", not "::". Removing an
// absent item returns -1 and keeps the list.
TEST_F(SectionUpdateTest, ListItemEdits) {
  struct Case {
    const char* list;
    const char* item;
    bool add;
    int result;
    const char* want;
  } cases[] = {
      {"", "a", true, 0, ":a:"},
      {":a:", "b", true, 0, ":a:b:"},
      {":a:b:", "a", true, 0, ":a:b:"},  // present: unchanged
      {":ab:", "a", true, 0, ":ab:a:"},
      {":a:b:c:", "b", false, 0, ":a:c:"},
      {":a:b:c:", "c", false, 0, ":a:b:"},
      {":a:", "a", false, 0, ""},
      {":ab:", "a", false, -1, ":ab:"},
  };
  for (const Case& c : cases) {
    std::vector<char> list(kListValueSize, 0);
    std::strcpy(list.data(), c.list);
    Status st = 0;
    int r = c.add ? ListAddItem(list.data(), c.item, &st)
                  : ListRemoveItem(list.data(), c.item, &st);
    EXPECT_EQ(r, c.result) << c.list << " " << c.item;
    EXPECT_EQ(st, r == 0 ? 0 : kStatusItemNotInList);
    EXPECT_STREQ(list.data(), c.want);
  }
}

// Adding appends the item and a colon after the existing trailing colon. "ab" therefore adds 3
// characters and "a" adds 2.
TEST_F(SectionUpdateTest, ListThatWouldOutgrowItsBufferIsRefused) {
  std::vector<char> list(kListValueSize, 0);
  std::string full = ":" + std::string(kListValueSize - 5, 'x') + ":";  // 65507 chars
  std::strcpy(list.data(), full.c_str());
  Status st = 0;
  EXPECT_EQ(ListAddItem(list.data(), "ab", &st), -1);  // would need 65511 bytes
  EXPECT_EQ(st, kStatusListTooLong);
  EXPECT_EQ(list.data(), full);
  ASSERT_EQ(ListAddItem(list.data(), "a", &st), 0);  // exactly 65510 with the 0
  EXPECT_EQ(std::strlen(list.data()), kListValueSize - 1);
}

// On key lines, adding an item already present leaves the line alone, and adding to a missing key
// creates a new line ":m:" after the section's last key line. Removing from a missing key fails
// with kStatusKeyNotFound. Removing the last item deletes the whole line.
TEST_F(SectionUpdateTest, ListsInKeyLines) {
  Write("[S]\t\tH=1\n@ L=:a:\n[T]\n");
  Status st = 0;
  ASSERT_EQ(ListAddToKey(path_.c_str(), "S", "@ L", "b", &st), 0);
  ASSERT_EQ(ListAddToKey(path_.c_str(), "S", "@ L", "a", &st), 0);
  ASSERT_EQ(ListAddToKey(path_.c_str(), "S", "@ M", "m", &st), 0);  // created
  EXPECT_EQ(Disk(), ToDisk("[S]\t\tH=1\n@ L=:a:b:\n@ M=:m:\n[T]\n"));
  EXPECT_EQ(ListRemoveFromKey(path_.c_str(), "S", "@ L", "x", &st), -1);
  EXPECT_EQ(st, kStatusItemNotInList);
  EXPECT_EQ(ListRemoveFromKey(path_.c_str(), "S", "@ Z", "a", &st), -1);
  EXPECT_EQ(st, kStatusKeyNotFound);
  ASSERT_EQ(ListRemoveFromKey(path_.c_str(), "S", "@ M", "m", &st), 0);  // line goes
  ASSERT_EQ(ListRemoveFromKey(path_.c_str(), "S", "@ L", "a", &st), 0);
  EXPECT_EQ(Disk(), ToDisk("[S]\t\tH=1\n@ L=:b:\n[T]\n"));
}

// Header-line entries are built the same way, and a new entry is appended to the header line.
TEST_F(SectionUpdateTest, ListsInHeaderEntries) {
  Write("[View Information]\t\tData Source List=:DS1:\n[DS1]\n");
  const char* s = "View Information";
  const char* k = "Data Source List";
  Status st = 0;
  ASSERT_EQ(ListAddInSection(path_.c_str(), s, k, "DS2", &st), 0);
  ASSERT_EQ(ListAddInSection(path_.c_str(), s, k, "DS1", &st), 0);
  ASSERT_EQ(ListAddInSection(path_.c_str(), s, "View List", "V", &st), 0);  // new entry
  EXPECT_EQ(Disk(), ToDisk("[View Information]\t\tData Source List=:DS1:DS2:\t\t"
                           "View List=:V:\n[DS1]\n"));
  // Unlike the key-line removals above, removing an absent item or from an absent entry here
  // returns 0 with status 0. The modification time shows nothing was written. Removing the last
  // item, V, drops the whole entry.
  const int64_t mtime = ModTime();
  st = 1;
  EXPECT_EQ(ListRemoveInSection(path_.c_str(), s, k, "absent", &st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ListRemoveInSection(path_.c_str(), s, "No Entry", "DS1", &st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ModTime(), mtime);
  EXPECT_FALSE(testutil::FileExists(temp_));
  ASSERT_EQ(ListRemoveInSection(path_.c_str(), s, "View List", "V", &st), 0);
  ASSERT_EQ(ListRemoveInSection(path_.c_str(), s, k, "DS1", &st), 0);
  EXPECT_EQ(Disk(), ToDisk("[View Information]\t\tData Source List=:DS2:\n[DS1]\n"));
}

// What reading every line in text mode and writing it back in text mode
// makes of a file.
std::string TextRoundTrip(const std::string& path, bool* ends_line) {
  // Copies the file line by line with TextReader and TextWriter into a sibling file, reads those
  // bytes back and removes the copy. ends_line reports whether the last line read ended in '\n'.
  platform::TextReader in;
  EXPECT_EQ(in.Open(path), 0);
  const std::string out_path = path + ".roundtrip";
  platform::TextWriter out;
  EXPECT_EQ(out.Open(out_path), 0);
  std::vector<char> line(kLineBufferSize);
  size_t len;
  *ends_line = true;
  while (in.ReadLine(line.data(), line.size(), &len) == 1) {
    out.Write(line.data(), len);
    *ends_line = line[len - 1] == '\n';
  }
  EXPECT_EQ(out.Close(), 0);
  std::string bytes = testutil::ReadFile(out_path);
  platform::Env::Posix()->RemoveFile(out_path);
  return bytes;
}

// Unchanged lines pass byte for byte as a text-mode read and write would
// leave them, whatever their line ends.
TEST_F(SectionUpdateTest, UnchangedLinesMatchATextModeRoundTrip) {
  const std::string block_edge(262144 - 7, 'b');
  const std::string cases[] = {
      "x=1\r\ny=2\r\n",
      "bare=lf\nmixed=1\r\n\n\n",
      "lone\rcr=1\r\n\r\r\nz\r",
      "unended last line",
      "[X]\nk=v\n[Y]",
      "a\r\n" + std::string(300000, 'L') + "\nnext\r\n",  // longer than a block
      "c\r\n" + block_edge + "\r\nafter\n",              // CR LF across blocks
      "d\r\n" + std::string(262144 - 4, 'e') + "\r\n\nx\n",
      "f\n" + std::string(262144 - 1, 'g') + "\ntail\n",  // a bare-LF line filling a block
  };
  // Each body is compared with what the text round trip makes of it, not with its raw bytes. The
  // checks are: appending a new section at the end, rewriting [A]'s header line (substr(5) drops
  // the old 5-byte "[A]\r\n"), and adding a key line in a missing section through SecPut.
  for (const std::string& body : cases) {
    SCOPED_TRACE(body.substr(0, 40));
    testutil::WriteFile(path_, "[A]\r\n" + body);
    bool ends_line;
    const std::string kept = TextRoundTrip(path_, &ends_line);
    // When the last line was unended, the engine ends it with CR LF before the appended section.
    const std::string sep = ends_line ? "" : "\r\n";

    Begin("New");
    Commit("New");
    EXPECT_TRUE(Disk() == kept + sep + "[New]\r\n");

    testutil::WriteFile(path_, "[A]\r\n" + body);
    Begin("A");
    PutHeld("A", "H", "1");
    Commit("A");
    EXPECT_TRUE(Disk() == "[A]\t\tH=1\r\n" + kept.substr(5));

    testutil::WriteFile(path_, "[A]\r\n" + body);
    Put("Z", "@ K", "v");
    EXPECT_TRUE(Disk() == kept + sep + "[Z]\r\n@ K=v\r\n");
  }
}

// A write that runs out of space at any point leaves the old file byte for
// byte, and no "$S$" file behind.
TEST_F(SectionUpdateTest, DiskFullMidwayKeepsTheOldFile) {
  // 8000 sections make the file larger than 400000 bytes. DS7999 is last, so changing it copies
  // the whole file. DS2000 lies in the middle, so a rewrite copies part of the file before
  // SecBegin returns.
  std::string text;
  for (int i = 0; i < 8000; ++i) {
    text += "[DS" + std::to_string(i) + "]\t\tSecurity=1,2\t\tGroup=G\n@ Select List=:T.C:\n";
  }
  Write(text);
  const std::string old = Disk();
  ASSERT_GT(old.size(), size_t{400000});  // more than one batch
  platform::FaultEnv env;
  platform::Env::SetCurrentForTesting(&env);
  // Writing runs out of space at points from the very first byte up to one byte short of the old
  // file's size.
  for (size_t limit : {size_t{0}, size_t{100}, size_t{65536}, size_t{70000}, old.size() - 1}) {
    SCOPED_TRACE(limit);
    env.LimitWrites(limit);
    Status st = 0;
    EXPECT_EQ(SecPut(path_.c_str(), "DS7999", "@ Select List", ":T.C:X:", &st), -1);
    EXPECT_EQ(st, kStatusDiskFull);
    EXPECT_TRUE(Disk() == old);
    EXPECT_FALSE(testutil::FileExists(temp_));

    st = 0;
    env.LimitWrites(limit);
    // SecBegin may itself run out of space while copying the lines before DS2000. If it succeeds,
    // the commit must fail instead. Either way the status is disk full.
    int r = SecBegin(path_.c_str(), "DS2000", &st);
    if (r == 0) {
      PutHeld("DS2000", "Security", "1,2,3");
      EXPECT_EQ(SecCommit(path_.c_str(), "DS2000", &st), -1);
    }
    EXPECT_EQ(st, kStatusDiskFull);
    EXPECT_TRUE(Disk() == old);
    EXPECT_FALSE(testutil::FileExists(temp_));
  }
  // Once writes succeed again, the same edit goes through. Reloading DS2000 shows that neither
  // failed commit left its edit behind.
  env.Clear();
  Put("DS7999", "@ Select List", ":X:");
  EXPECT_EQ(Get("DS7999", "@ Select List"), ":X:");
  Status st;
  ASSERT_EQ(SecLoad(path_.c_str(), "DS2000", &st), 0);
  EXPECT_EQ(Get("DS2000", "Security"), "1,2");  // the failed commit's edit is gone
}

TEST_F(SectionUpdateTest, FailedRenameKeepsTheOldFile) {
  Write(kBase);
  platform::FaultEnv env;
  // Every rename fails, so both a direct set and a commit must report kStatusRenameTemp and leave
  // the old file in place.
  env.FailAll(platform::FaultOp::kRename, EIO);
  platform::Env::SetCurrentForTesting(&env);
  Status st = 0;
  EXPECT_EQ(SecPut(path_.c_str(), "A", "K", "v", &st), -1);
  EXPECT_EQ(st, kStatusRenameTemp);
  EXPECT_EQ(Disk(), ToDisk(kBase));
  EXPECT_FALSE(testutil::FileExists(temp_));
  Begin("A");
  EXPECT_EQ(SecCommit(path_.c_str(), "A", &st), -1);
  EXPECT_EQ(st, kStatusRenameTemp);
  EXPECT_EQ(Disk(), ToDisk(kBase));
  EXPECT_FALSE(testutil::FileExists(temp_));
}

TEST_F(SectionUpdateTest, UnreadableFileIsNotTakenForAMissingOne) {
  // A directory at the path exists but cannot be read as a file. It must give kStatusOpenForRead
  // rather than being treated as a missing file that is silently skipped.
  ASSERT_EQ(platform::Env::Posix()->CreateDir(path_), 0);  // cannot be read
  Status st = 0;
  EXPECT_EQ(SecPut(path_.c_str(), "A", "K", "v", &st), -1);
  EXPECT_EQ(st, kStatusOpenForRead);
  EXPECT_EQ(SecBegin(path_.c_str(), "A", &st), -1);
  EXPECT_EQ(st, kStatusOpenForRead);
  EXPECT_FALSE(testutil::FileExists(temp_));
}

// Several sessions, each with its own context, read and rewrite sections of
// one file at once; every write is there afterwards.
TEST_F(SectionUpdateTest, ConcurrentSessionsLoseNoWrite) {
  // Each thread sets K<i> in its own section's header line through a rewrite and writes "@K<i>" as
  // a key line. It also adds its value to the shared "All" list in [Common]. Values t*1000+i are
  // unique; for example thread 2, round 7 gives "2007".
  Write("[Common]\t\tN=0\n");
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Status s;
      if (OpenThreadContext(&s) != 0) {
        ++failures;
        return;
      }
      const std::string section = "T" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const std::string key = "K" + std::to_string(i);
        const std::string value = std::to_string(t * 1000 + i);
        bool ok = SecBegin(path_.c_str(), section.c_str(), &s) == 0 &&
                  SecPutHeld(path_.c_str(), section.c_str(), key.c_str(), value.c_str(),
                             &s) == 0 &&
                  SecCommit(path_.c_str(), section.c_str(), &s) == 0;
        ok = ok && SecPut(path_.c_str(), section.c_str(), ("@" + key).c_str(),
                          value.c_str(), &s) == 0;
        ok = ok && ListAddInSection(path_.c_str(), "Common", "All", value.c_str(), &s) == 0;
        char buf[68];
        // SecLoad comes before SecGetStr because the header-line key is read from the cache, which
        // another thread's edits may have replaced.
        ok = ok && SecLoad(path_.c_str(), section.c_str(), &s) == 0 &&
             SecGetStr(path_.c_str(), section.c_str(), key.c_str(), buf, sizeof buf, &s) ==
                 0 &&
             value == buf;
        if (!ok) ++failures;
      }
      CloseThreadContext(&s);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  Status st;
  for (int t = 0; t < kThreads; ++t) {
    const std::string section = "T" + std::to_string(t);
    ASSERT_EQ(SecLoad(path_.c_str(), section.c_str(), &st), 0);
    for (int i = 0; i < kRounds; ++i) {
      const std::string key = "K" + std::to_string(i);
      const std::string value = std::to_string(t * 1000 + i);
      EXPECT_EQ(Get(section.c_str(), key.c_str()), value);
      EXPECT_EQ(Get(section.c_str(), ("@" + key).c_str()), value);
      // All 4 × 25 = 100 values must be in the list. Each value therefore counts 99 others.
      // [Common] is loaded before counting, and the thread's section is loaded again before the
      // next Get.
      int others = -1;
      ASSERT_EQ(SecLoad(path_.c_str(), "Common", &st), 0);
      ASSERT_EQ(ListCountOthers(path_.c_str(), "Common", "All", value.c_str(), &others, &st),
                0);
      EXPECT_EQ(others, kThreads * kRounds - 1);
      ASSERT_EQ(SecLoad(path_.c_str(), section.c_str(), &st), 0);
    }
  }
  EXPECT_FALSE(testutil::FileExists(temp_));
}

}  // namespace
