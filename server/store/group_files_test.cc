// The group files on a real temporary folder: headers, folders and items,
// bitmaps, scrambling, old files, the visible-items search, and what a
// failing disk or an interrupted change leaves behind.
#include "server/store/group_files.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "server/core/memory.h"
#include "tests/util/test_util.h"

namespace {

using testutil::FileExists;
using testutil::ReadFile;
using testutil::WriteFile;

// A plain 564-byte group header: searchable unless off, with members.
std::string Header(const std::string& tag, std::vector<uint16_t> members = {},
                   uint32_t off = 0) {
  // The record starts zero-filled, so fields not set here stay zero: the off flag goes
  // little-endian at byte 0, the tag from byte 4, then the member count and each member as a
  // 16-bit little-endian number.
  std::string h(kGroupHeaderSize, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(h.data());
  StoreLE32(p, off);
  std::memcpy(p + 4, tag.data(), tag.size());
  StoreLE32(p + kGroupMemberCountOffset, static_cast<uint32_t>(members.size()));
  for (size_t i = 0; i < members.size(); ++i)
    StoreLE16(p + kGroupMembersOffset + i * 2, members[i]);
  return h;
}

// Pads the text with zero bytes to one stored item; the helpers below read items back by cutting
// each at its first zero byte.
std::string Item(const std::string& text) {
  std::string i(kItemSize, '\0');
  i.replace(0, text.size(), text);
  return i;
}

// Folders of one 500410 request, with their items kept alive.
struct Edits {
  // One string per added folder, holding its items back to back at kItemSize bytes each.
  std::vector<std::string> item_bytes;
  std::vector<FolderEdit> edits;
  Edits& Add(const std::string& name, std::vector<std::string> items,
             bool drop = false) {
    std::string all;
    for (const auto& t : items) all += Item(t);
    item_bytes.push_back(all);
    FolderEdit e;
    e.drop = drop;
    std::strncpy(e.name, name.c_str(), kFolderNameSize);
    e.item_count = static_cast<int32_t>(items.size());
    edits.push_back(e);
    return *this;
  }
  // Sets each edit's items pointer only now, after every Add, so growth of item_bytes can't leave
  // an edit pointing into a moved buffer; the Edits object must outlive the call that receives the
  // vector.
  const std::vector<FolderEdit>& Get() {
    for (size_t i = 0; i < edits.size(); ++i)
      edits[i].items = reinterpret_cast<const uint8_t*>(item_bytes[i].data());
    return edits;
  }
};

class GroupFilesTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns only from this helper, and the calling test goes on.
  void WriteHeaders(const std::vector<std::string>& headers) {
    std::string all;
    for (const auto& h : headers) all += h;
    Status st;
    ASSERT_EQ(
        WriteGroupHeaders(f_, reinterpret_cast<const uint8_t*>(all.data()),
                          static_cast<int32_t>(headers.size()), &st),
        0);
    ASSERT_EQ(st, 0);
  }
  int WriteFolders(int32_t group, Edits& e, Status* st) {
    return WriteGroupFolders(f_, group, e.Get(), st);
  }
  // Folder names with their item texts, as 500310 reads them.
  std::vector<std::pair<std::string, std::vector<std::string>>> Folders(
      int32_t group) {
    // The returned items are one buffer for all folders in folder order; at walks it, taking
    // item_count items per folder, and the final check shows the counts account for every byte
    // returned.
    std::vector<GroupFolder> folders;
    std::string items;
    Status st;
    EXPECT_EQ(ReadGroupFolders(f_, group, &folders, &items, &st), 0);
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    size_t at = 0;
    for (const auto& folder : folders) {
      out.push_back({folder.name, {}});
      for (int32_t k = 0; k < folder.item_count; ++k, at += kItemSize)
        out.back().second.push_back(items.substr(at, kItemSize).c_str());
    }
    EXPECT_EQ(at, items.size());
    return out;
  }
  std::vector<std::string> Visible(uint16_t user, const std::string& folder,
                                   int32_t* count) {
    std::string items;
    Status st;
    // Status must be 0 on every call, including the not-found cases where count becomes -1, so not
    // finding is an answer and not an error.
    EXPECT_EQ(CollectVisibleItems(f_, user, folder, &items, count, &st), 0);
    EXPECT_EQ(st, 0);
    std::vector<std::string> out;
    for (size_t at = 0; at < items.size(); at += kItemSize)
      out.push_back(items.substr(at, kItemSize).c_str());
    return out;
  }
  const uint8_t* Map(const std::string& file) {
    return reinterpret_cast<const uint8_t*>(file.data());
  }
  // A file shorter than one bitmap counts as zero set bits rather than being read past its end.
  static int CountBits(const std::string& file) {
    int n = 0;
    for (uint32_t b = 0; b < kBitmapBits && file.size() >= kBitmapSize; ++b)
      n += BitmapTest(reinterpret_cast<const uint8_t*>(file.data()), b);
    return n;
  }
  // The three files joined with '|', so one comparison shows whether any of them changed.
  std::string Snapshot() {
    return ReadFile(f_.groups) + "|" + ReadFile(f_.index) + "|" +
           ReadFile(f_.items);
  }

  // dir_ is declared before f_, so the folder exists when GroupFilesIn builds the paths from it.
  testutil::TempDir dir_;
  GroupFiles f_ = GroupFilesIn(dir_.path());
};

TEST(GroupBytesTest, ScramblingAndBitmaps) {
  uint8_t text[] = {'a', 'b', 'c', 0, 0x7F};
  ScrambleGroupBytes(text, sizeof text);
  // Each expected byte is the input XOR 0x7F, as in the 1 ^ 0x7F further down ('a' 0x61 gives
  // 0x1E), except that zero stays zero; 0x7F also becomes zero, so only the first three bytes are
  // turned back by scrambling again.
  const uint8_t want[] = {0x1E, 0x1D, 0x1C, 0, 0};
  EXPECT_EQ(0, std::memcmp(text, want, sizeof want));
  ScrambleGroupBytes(text, 3);
  EXPECT_EQ(0, std::memcmp(text, "abc", 3));

  std::vector<uint8_t> map(kBitmapSize, 0);
  EXPECT_EQ(BitmapFirstFree(map.data()), 0);
  BitmapSet(map.data(), 0, true);
  EXPECT_EQ(map[3], 0x80) << "bit 0 is the most significant bit of word 0";
  // Bits count from the most significant bit of each little-endian 32-bit word: bit 33 is the
  // second-highest of word 1, 0x40000000. The lowest clear bit is then 1; with 0 to 39 set but 35
  // it is 35, and with every bit set it is -1.
  BitmapSet(map.data(), 33, true);
  EXPECT_EQ(LoadLE32(map.data() + 4), 0x40000000u);
  EXPECT_EQ(BitmapFirstFree(map.data()), 1);
  for (uint32_t n = 0; n < 40; ++n) BitmapSet(map.data(), n, true);
  BitmapSet(map.data(), 35, false);
  EXPECT_EQ(BitmapFirstFree(map.data()), 35);
  std::fill(map.begin(), map.end(), 0xFF);
  EXPECT_EQ(BitmapFirstFree(map.data()), -1);
  EXPECT_TRUE(BitmapTest(map.data(), kBitmapBits - 1));
}

TEST_F(GroupFilesTest, FirstReadCreatesTheHeadAlone) {
  std::string headers;
  int32_t count = -1;
  Status st;
  ASSERT_EQ(ReadGroupHeaders(f_, &headers, &count, &st), 0);
  EXPECT_EQ(count, 0);
  // Reading with no files writes only the 10-byte head; index, item file and journal stay absent.
  EXPECT_EQ(ReadFile(f_.groups), "QDBGRP0100");
  EXPECT_FALSE(FileExists(f_.index));
  EXPECT_FALSE(FileExists(f_.items));
  EXPECT_FALSE(FileExists(f_.groups + ".jnl"));
}

TEST_F(GroupFilesTest, HeadersAreScrambledCutAndAppended) {
  WriteHeaders({Header("one"), Header("two"), Header("three")});
  std::string dam = ReadFile(f_.groups);
  // Each group takes a fixed kGroupRecordSize record after the head, whose first kGroupHeaderSize
  // bytes are the header with the tag at offset 4.
  ASSERT_EQ(dam.size(), kGroupHeadSize + 3 * kGroupRecordSize);
  EXPECT_EQ(dam.substr(kGroupHeadSize + 4, 3), "\x10\x11\x1A")
      << "one, scrambled";
  EXPECT_EQ(dam[kGroupHeadSize], '\0') << "zero bytes stay zero";

  // Folders of group 0 survive a header rewrite that keeps the group.
  Edits e;
  e.Add("F", {"x"});
  Status st;
  ASSERT_EQ(WriteFolders(0, e, &st), 0);
  // Rewriting one header over three cuts the file to a single record, yet group 0 still reads back
  // the folder written before.
  WriteHeaders({Header("uno")});
  EXPECT_EQ(ReadFile(f_.groups).size(), kGroupHeadSize + kGroupRecordSize);
  std::string headers;
  int32_t count;
  ASSERT_EQ(ReadGroupHeaders(f_, &headers, &count, &st), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(headers, Header("uno"));
  EXPECT_EQ(Folders(0).size(), 1u);

  WriteHeaders({Header("uno"), Header("dos")});
  dam = ReadFile(f_.groups);
  ASSERT_EQ(dam.size(), kGroupHeadSize + 2 * kGroupRecordSize);
  // "dos" is a new group, so its record beyond the header is all zero and it starts with no
  // folders.
  EXPECT_EQ(dam.substr(kGroupHeadSize + kGroupRecordSize + kGroupHeaderSize),
            std::string(kGroupRecordSize - kGroupHeaderSize, '\0'));
  WriteHeaders({});
  EXPECT_EQ(ReadFile(f_.groups), "QDBGRP0100");
}

TEST_F(GroupFilesTest, AtMost255GroupsAreReadOrWritten) {
  Status st;
  // 256 headers are refused before any file is opened, so not even the head is written.
  std::string headers(256 * kGroupHeaderSize, '\0');
  EXPECT_EQ(WriteGroupHeaders(
                f_, reinterpret_cast<const uint8_t*>(headers.data()), 256, &st),
            -1);
  EXPECT_EQ(st, 0x2101);
  EXPECT_FALSE(FileExists(f_.groups)) << "refused before any file changes";
  // A file that holds more (written by someone else) is read up to the limit.
  WriteFile(f_.groups,
            "QDBGRP0100" + std::string(300 * kGroupRecordSize, '\0'));
  int32_t count;
  ASSERT_EQ(ReadGroupHeaders(f_, &headers, &count, &st), 0);
  EXPECT_EQ(count, 255);
  EXPECT_EQ(headers.size(), 255 * kGroupHeaderSize);
}

TEST_F(GroupFilesTest, FoldersAndItemsTakeTheLowestFreeNumbers) {
  WriteHeaders({Header("g0"), Header("g1")});
  Edits a;
  a.Add("A", {"a1", "a2"}).Add("B", {"b1", "b2", "b3"});
  Status st;
  ASSERT_EQ(WriteFolders(0, a, &st), 0);
  Edits b;
  b.Add("C", {"c1"});
  ASSERT_EQ(WriteFolders(1, b, &st), 0);

  std::string dai = ReadFile(f_.index), dat = ReadFile(f_.items);
  // Three folders take index blocks 0 and 1 (A, B of group 0) and 2 (C of group 1); six items take
  // numbers 0-1 (A), 2-4 (B) and 5 (C). 0xE0000000 is the top three bits of word 0, 0xFC000000 the
  // top six.
  EXPECT_EQ(LoadLE32(Map(dai)), 0xE0000000u) << "blocks 0, 1 and 2";
  EXPECT_EQ(LoadLE32(Map(dat)), 0xFC000000u) << "items 0 to 5";
  EXPECT_EQ(dai.size(), kBitmapSize + 3 * kIndexBlockSize);
  EXPECT_EQ(dat.size(), kBitmapSize + 6 * kItemSize);
  // Block 1 holds B: three items, numbers 2, 3, 4.
  const uint8_t* block = Map(dai) + kBitmapSize + kIndexBlockSize;
  // An index block begins with its item count, then the item numbers as 32-bit values: B's count 3
  // at offset 0, its first item 2 at 4, its last item 4 at 12.
  EXPECT_EQ(LoadLE32(block), 3u);
  EXPECT_EQ(LoadLE32(block + 4), 2u);
  EXPECT_EQ(LoadLE32(block + 12), 4u);
  // Items are stored scrambled.
  EXPECT_EQ(dat.substr(kBitmapSize + 5 * kItemSize, 3),
            std::string("\x1C\x4E\0", 3));

  auto folders = Folders(0);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].first, "A");
  EXPECT_EQ(folders[0].second, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(folders[1].second, (std::vector<std::string>{"b1", "b2", "b3"}));

  // Dropping A frees its block and items, B moves to the lowest numbers.
  Edits c;
  c.Add("A", {"a1", "a2"}, /*drop=*/true).Add("B", {"b1"});
  ASSERT_EQ(WriteFolders(0, c, &st), 0);
  dai = ReadFile(f_.index);
  dat = ReadFile(f_.items);
  // B now sits in block 0 with item 0 while C keeps block 2 and item 5: 0xA0000000 is bits 0 and
  // 2, 0x84000000 bits 0 and 5, and the counts show no other bit is left set.
  EXPECT_EQ(LoadLE32(Map(dai)), 0xA0000000u) << "B in block 0, C keeps block 2";
  EXPECT_EQ(LoadLE32(Map(dat)), 0x84000000u) << "B's item 0, C's item 5";
  EXPECT_EQ(CountBits(dai), 2);
  EXPECT_EQ(CountBits(dat), 2);
  folders = Folders(0);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].first, "B");
  EXPECT_EQ(folders[0].second, (std::vector<std::string>{"b1"}));
  EXPECT_EQ(Folders(1)[0].second, (std::vector<std::string>{"c1"}));
  // The folder count is part of the scrambled record.
  std::string dam = ReadFile(f_.groups);
  // The stored count 1 reads as 1 ^ 0x7F on disk because the whole record is scrambled.
  EXPECT_EQ(static_cast<uint8_t>(dam[kGroupHeadSize + kGroupFolderCountOffset]),
            1 ^ 0x7F);
}

TEST_F(GroupFilesTest, MissingFilesAndGroupsChangeNothing) {
  Edits e;
  e.Add("A", {"a"});
  Status st;
  EXPECT_EQ(WriteFolders(0, e, &st), 0)
      << "no group file: success, nothing written";
  EXPECT_FALSE(FileExists(f_.groups));
  EXPECT_FALSE(FileExists(f_.index));
  WriteHeaders({Header("g0")});
  std::string before = Snapshot();
  // With only group 0 on file, groups 1, -1 and 40000 all lie outside it: the call still reports
  // success and leaves the three files byte for byte as they were.
  for (int32_t group : {1, -1, 40000}) {
    EXPECT_EQ(WriteFolders(group, e, &st), 0);
    EXPECT_EQ(Snapshot(), before) << group;
    EXPECT_TRUE(Folders(group).empty());
  }
  EXPECT_TRUE(Folders(0).empty()) << "no index or item file yet";
}

TEST_F(GroupFilesTest, LimitsAreRefusedBeforeAnyChange) {
  WriteHeaders({Header("g0")});
  std::string before = Snapshot();
  Status st;
  Edits many;
  // 256 folders, or one folder of 1001 items, are refused with the same status and nothing
  // written.
  for (int i = 0; i < 256; ++i) many.Add("F" + std::to_string(i), {});
  EXPECT_EQ(WriteFolders(0, many, &st), -1);
  EXPECT_EQ(st, 0x2101);
  Edits big;
  big.Add("F", std::vector<std::string>(1001, "x"));
  EXPECT_EQ(WriteFolders(0, big, &st), -1);
  EXPECT_EQ(st, 0x2101);
  EXPECT_EQ(Snapshot(), before);

  Edits full;
  // 255 folders with 1000 items in one of them is accepted, and all of it reads back.
  for (int i = 0; i < 254; ++i) full.Add("F" + std::to_string(i), {});
  full.Add("Last", std::vector<std::string>(1000, "y"));
  ASSERT_EQ(WriteFolders(0, full, &st), 0);
  auto folders = Folders(0);
  ASSERT_EQ(folders.size(), 255u);
  EXPECT_EQ(folders.back().second.size(), 1000u);
}

TEST_F(GroupFilesTest, VisibleItemsOverGroups) {
  // User 9 belongs to g0, g1 and "off", whose third argument 1 makes it unsearchable, so "hidden"
  // never shows; user 11's group has no folders and user 12's holds only "Z".
  WriteHeaders({Header("g0", {7, 9}), Header("g1", {9}), Header("off", {9}, 1),
                Header("g3", {11}), Header("g4", {12})});
  Status st;
  Edits g0, g1, off, g4;
  g0.Add("A", {"same", "only0"}).Add("B", {"b"});
  g1.Add("A", {"only1", "same"});
  off.Add("A", {"hidden"});
  g4.Add("Z", {"z"});
  ASSERT_EQ(WriteFolders(0, g0, &st), 0);
  ASSERT_EQ(WriteFolders(1, g1, &st), 0);
  ASSERT_EQ(WriteFolders(2, off, &st), 0);
  ASSERT_EQ(WriteFolders(4, g4, &st), 0);

  int32_t count = 0;
  // Items come group by group in folder order: g0 gives "same" and "only0", then g1 adds "only1",
  // its own "same" dropped.
  EXPECT_EQ(Visible(9, "A", &count),
            (std::vector<std::string>{"same", "only0", "only1"}));
  EXPECT_EQ(count, 3) << "an item in both groups is listed once";
  EXPECT_EQ(Visible(7, "B", &count), (std::vector<std::string>{"b"}));

  struct NotFound {
    uint16_t user;
    const char* folder;
    const char* why;
  } cases[] = {
      {8, "A", "in no group"},
      {9, "B", "a member group without that folder"},
      {11, "A", "a member group without folders"},
      {12, "a", "names compare with case"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Visible(c.user, c.folder, &count).empty()) << c.why;
    // Not found returns count -1 with status 0, unlike the 0 answered when the group file did not
    // exist yet.
    EXPECT_EQ(count, -1) << c.why;
  }
}

TEST_F(GroupFilesTest, VisibleItemsWithoutFiles) {
  int32_t count = -1;
  // The first call finds no group file, writes the bare head and answers count 0; the second finds
  // the head but no index or item file and answers -1.
  EXPECT_TRUE(Visible(1, "A", &count).empty());
  EXPECT_EQ(count, 0) << "the group file is created";
  EXPECT_EQ(ReadFile(f_.groups), "QDBGRP0100");
  EXPECT_TRUE(Visible(1, "A", &count).empty());
  EXPECT_EQ(count, -1) << "no index or item file";
}

TEST_F(GroupFilesTest, AnAnswerHoldsAtMost2048Items) {
  // Three groups of user 1 each hold 1000 items in folder A numbered from g*1000; the answer stops
  // at 2048 in group order, so it ends inside g2 at "2047" (1000 + 1000 + 48).
  WriteHeaders({Header("g0", {1}), Header("g1", {1}), Header("g2", {1})});
  Status st;
  for (int g = 0; g < 3; ++g) {
    std::vector<std::string> items;
    for (int i = 0; i < 1000; ++i)
      items.push_back(std::to_string(g * 1000 + i));
    Edits e;
    e.Add("A", items);
    ASSERT_EQ(WriteFolders(g, e, &st), 0);
  }
  int32_t count = 0;
  auto items = Visible(1, "A", &count);
  EXPECT_EQ(count, 2048);
  ASSERT_EQ(items.size(), 2048u);
  EXPECT_EQ(items.back(), "2047");
}

TEST_F(GroupFilesTest, OldFilesAreConverted) {
  // Old format: no head, 66-byte items.
  std::string rec(kGroupRecordSize, '\0');
  std::string header = Header("old", {3});
  rec.replace(0, header.size(), header);
  StoreLE32(reinterpret_cast<uint8_t*>(rec.data()) + kGroupFolderCountOffset,
            1);
  rec[kGroupFolderEntriesOffset + 4] = 'A';
  ScrambleGroupBytes(reinterpret_cast<uint8_t*>(rec.data()), rec.size());
  WriteFile(f_.groups, rec);
  std::string dai(kBitmapSize + kIndexBlockSize, '\0');
  // Byte 3 holds the top bit of word 0, so index block 0 is marked used; the block lists two
  // items, 0 and 1, and the item bitmap below marks bits 0 and 1.
  dai[3] = '\x80';
  StoreLE32(reinterpret_cast<uint8_t*>(dai.data()) + kBitmapSize, 2);
  StoreLE32(reinterpret_cast<uint8_t*>(dai.data()) + kBitmapSize + 4, 0);
  StoreLE32(reinterpret_cast<uint8_t*>(dai.data()) + kBitmapSize + 8, 1);
  WriteFile(f_.index, dai);
  std::string dat(kBitmapSize, '\0');
  dat[3] = '\xC0';
  for (const char* t : {"first", "second"}) {
    std::string item(kOldItemSize, '\0');
    item.replace(0, std::strlen(t), t);
    ScrambleGroupBytes(reinterpret_cast<uint8_t*>(item.data()), item.size());
    dat += item;
  }
  WriteFile(f_.items, dat);

  std::string headers;
  int32_t count;
  Status st;
  // Reading converts both files: the head is put before the unchanged record, the items are
  // widened to kItemSize with the bitmap kept, and no .tmp file is left.
  ASSERT_EQ(ReadGroupHeaders(f_, &headers, &count, &st), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(headers, header);
  EXPECT_EQ(ReadFile(f_.groups), "QDBGRP0100" + rec);
  std::string converted = ReadFile(f_.items);
  ASSERT_EQ(converted.size(), kBitmapSize + 2 * kItemSize);
  EXPECT_EQ(converted.substr(0, kBitmapSize), dat.substr(0, kBitmapSize));
  auto folders = Folders(0);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].second, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(FileExists(f_.groups + ".tmp"));
  EXPECT_FALSE(FileExists(f_.items + ".tmp"));

  // 500610 converts as well.
  WriteFile(f_.groups, rec);
  WriteFile(f_.items, dat);
  EXPECT_EQ(Visible(3, "A", &count),
            (std::vector<std::string>{"first", "second"}));
}

TEST_F(GroupFilesTest, AnInterruptedChangeIsUndoneByTheNextRequest) {
  WriteHeaders({Header("g0")});
  Edits e;
  e.Add("A", {"a"});
  Status st;
  ASSERT_EQ(WriteFolders(0, e, &st), 0);
  std::string before = Snapshot();
  // A crash after two of the three files were replaced: the journal and the
  // previous contents are still there.
  WriteFile(f_.groups + ".old", ReadFile(f_.groups));
  WriteFile(f_.index + ".old", ReadFile(f_.index));
  WriteFile(f_.items + ".old", ReadFile(f_.items));
  WriteFile(f_.groups + ".jnl", "RRR");
  WriteFile(f_.groups, "QDBGRP0100");
  WriteFile(f_.index, std::string(kBitmapSize, '\0'));
  WriteFile(f_.items + ".tmp", "half");
  // The first request after it, a folder read, puts every .old back and removes the .tmp files and
  // the journal before answering with the old folder.
  EXPECT_EQ(Folders(0).size(), 1u);
  EXPECT_EQ(Snapshot(), before);
  for (const std::string& p : {f_.groups, f_.index, f_.items}) {
    EXPECT_FALSE(FileExists(p + ".old"));
    EXPECT_FALSE(FileExists(p + ".tmp"));
  }
  EXPECT_FALSE(FileExists(f_.groups + ".jnl"));

  // A journal cut short was written before anything was replaced.
  WriteFile(f_.groups + ".jnl", "R");
  // Here only a .tmp exists beside the live files; the read removes it and leaves the live files
  // untouched.
  WriteFile(f_.groups + ".tmp", "half");
  EXPECT_EQ(Folders(0).size(), 1u);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(FileExists(f_.groups + ".tmp"));
}

struct Fault {
  // The kind of call to fail, the errno it fails with, and a label for the trace.
  platform::FaultOp op;
  int errnum;
  const char* name;
};

// Every failing call on the way of a change, one at a time: the change is
// reported and the three files stay exactly as they were.
TEST_F(GroupFilesTest, AFailingDiskLeavesTheFilesAsTheyWere) {
  WriteHeaders({Header("g0"), Header("g1")});
  Edits first;
  first.Add("A", {"a1", "a2"}).Add("B", {"b1"});
  Status st;
  ASSERT_EQ(WriteFolders(0, first, &st), 0);
  Edits second;
  second.Add("A", {}, true).Add("B", {"b1", "b2"}).Add("C", {"c"});
  std::string headers = Header("x") + Header("y") + Header("z");

  const Fault faults[] = {
      {platform::FaultOp::kOpenRead, EIO, "read"},
      {platform::FaultOp::kOpenWrite, ENOSPC, "open"},
      {platform::FaultOp::kWrite, ENOSPC, "write"},
      {platform::FaultOp::kSync, EIO, "sync"},
      {platform::FaultOp::kClose, EIO, "close"},
      {platform::FaultOp::kRename, EIO, "rename"},
      {platform::FaultOp::kSyncDir, EIO, "syncdir"},
      {platform::FaultOp::kRemove, EIO, "remove"},
  };
  // Service 0 is a folder change of group 0 and service 1 a header rewrite to three groups. n
  // picks which call of the fault's kind fails: 1 fails the first, 2 lets one pass, and so on
  // until the change no longer reaches an nth call and succeeds.
  for (int service = 0; service < 2; ++service) {
    for (const Fault& fault : faults) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(fault.name) + " #" + std::to_string(n) +
                     " service " + std::to_string(service));
        std::string before = Snapshot();
        platform::FaultEnv env;
        int r;
        {
          // env is in use only within this block, so the checks that follow are not failed by it.
          platform::ScopedEnv use(&env);
          env.FailNth(fault.op, n, fault.errnum);
          r = service == 0
                  ? WriteFolders(0, second, &st)
                  : WriteGroupHeaders(
                        f_, reinterpret_cast<const uint8_t*>(headers.data()), 3,
                        &st);
        }
        if (r == 0) {
          // n went past the calls of the change: it was made whole.
          EXPECT_NE(Snapshot(), before);
          // Writing the first folders and the two headers again restores the starting files for
          // the next fault kind.
          ASSERT_EQ(WriteFolders(0, first, &st), 0);  // back to the start
          ASSERT_EQ(st, 0);
          WriteHeaders({Header("g0"), Header("g1")});
          break;
        }
        EXPECT_NE(st, 0);
        // The next request finishes whatever undoing was left.
        EXPECT_EQ(Folders(0).size(), 2u);
        EXPECT_EQ(Snapshot(), before);
        ASSERT_LT(n, 40);
      }
    }
  }
  platform::FaultEnv full;
  platform::ScopedEnv use(&full);
  // Writes are capped at 20000 bytes, so the change runs out of space partway and must fail with
  // its own status; the limit is cleared before the files are compared.
  full.LimitWrites(20000);
  std::string before = Snapshot();
  EXPECT_EQ(WriteFolders(0, second, &st), -1);
  EXPECT_EQ(st, 0x901E);
  full.Clear();
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
