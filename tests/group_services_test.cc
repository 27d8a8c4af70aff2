// The file services through the running server: group headers, folders and
// items on disk, the visible-items search, old files, refused requests,
// many sessions at once and a full disk.
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_env.h"
#include "server/core/memory.h"
#include "server/store/group_files.h"
#include "tests/util/client.h"
#include "tests/util/protocol_calls.h"
#include "tests/util/server_harness.h"

namespace {

using testutil::Body;
using testutil::Client;
using testutil::ReadFile;
using testutil::ReplyFrame;
using testutil::WriteFile;

using testutil::Call;
using testutil::ExpectError;
using testutil::kErrorTelid;

// Builds one group header in the layout the 500110 reply gives back: a 32-bit offset, the tag in a
// 44-byte field, the member count and each member as a 16-bit number, then zero bytes up to
// kGroupHeaderSize. Header("g0", {4, 5}) fills 4 + 44 + 4 + 2 + 2 = 56 bytes before the padding.
std::string Header(const std::string& tag, std::vector<uint16_t> members = {},
                   int32_t off = 0) {
  Body b;
  b.I32(off).Text(tag, 44).I32(static_cast<int32_t>(members.size()));
  for (uint16_t m : members) b.I16(static_cast<int16_t>(m));
  return b.Text("", kGroupHeaderSize - b.bytes().size()).bytes();
}

// A 500210 request carries the whole header list: its count, then each header's bytes back to
// back. The tests below show that a shorter list cuts records off the group file and a longer one
// appends records.
std::string WriteHeaders(const std::vector<std::string>& headers) {
  Body b;
  b.I32(500210).I32(static_cast<int32_t>(headers.size()));
  for (const auto& h : headers) b.Bytes(h);
  return b.bytes();
}

// One folder of a 500410 request. As AFlaggedFolderFreesItsBlockAndItems shows, a flag of 1 drops
// the folder and frees what it holds, while 0 keeps it.
struct Folder {
  std::string name;
  std::vector<std::string> items;
  int32_t flag = 0;
};

// A 500410 request for one group has the group number, a zero 16-bit word and the folder count.
// Then comes one entry per folder of 4 + 36 + 4 + 8192 = 8236 bytes (flag, name, item count, a
// zero-filled area). Only after every entry come the items of all folders in folder order,
// kItemSize bytes each. Folders below reads replies with the same stride.
std::string WriteFolders(int16_t group, const std::vector<Folder>& folders) {
  Body b;
  b.I32(500410).I16(group).I16(0).I32(static_cast<int32_t>(folders.size()));
  for (const auto& f : folders)
    b.I32(f.flag)
        .Text(f.name, 36)
        .I32(static_cast<int32_t>(f.items.size()))
        .Text("", 8192);
  for (const auto& f : folders)
    for (const auto& i : f.items) b.Text(i, kItemSize);
  return b.bytes();
}

// A 500310 request carries only its code and the 16-bit group number.
std::string ReadFolders(int16_t group) {
  return Body().I32(500310).I16(group).bytes();
}
// A 500610 request asks which items a user sees in a folder. The name is sent with its terminating
// zero byte, so "A" takes two bytes.
std::string Visible(uint16_t user, const std::string& folder) {
  return Body()
      .I32(500610)
      .I16(static_cast<int16_t>(user))
      .I16(0)
      .Text(folder, folder.size() + 1)
      .bytes();
}

// The folders of a 500320 reply: name and item texts.
std::vector<std::pair<std::string, std::vector<std::string>>> Folders(
    const ReplyFrame& r) {
  // The folder count sits at offset 12 and the entries start at 16. items starts past the last
  // entry, where the item texts of all folders lie, and walks forward across folders. With n = 2
  // the items begin at 16 + 2 * 8236 = 16488.
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  EXPECT_EQ(r.I32(0), 500320);
  int32_t n = r.I32(12);
  size_t items = 16 + static_cast<size_t>(n) * 8236;
  for (int32_t i = 0; i < n; ++i) {
    size_t at = 16 + static_cast<size_t>(i) * 8236;
    EXPECT_EQ(r.I32(at), 0);
    // The name is read from the 33 bytes after the flag and, by going through c_str, cut at its
    // first zero byte.
    out.push_back({r.body.substr(at + 4, 33).c_str(), {}});
    // This folder's item count sits 40 bytes into its entry, after the flag and the 36-byte name.
    for (int32_t k = 0; k < r.I32(at + 40); ++k, items += kItemSize)
      out.back().second.push_back(r.body.substr(items, kItemSize).c_str());
  }
  // Every byte of the reply has to be consumed, so a reply with extra or missing item bytes fails
  // here.
  EXPECT_EQ(items, r.body.size());
  return out;
}

std::vector<std::string> Items(const ReplyFrame& r) {
  EXPECT_EQ(r.I32(0), 500620);
  std::vector<std::string> out;
  // Items follow the 16-byte head. A negative count, such as the -1 of a folder not found, is
  // taken as zero, so such a reply must carry no item bytes.
  for (size_t at = 16; at < r.body.size(); at += kItemSize)
    out.push_back(r.body.substr(at, kItemSize).c_str());
  EXPECT_EQ(out.size(), static_cast<size_t>(std::max(r.I32(12), 0)));
  return out;
}

// Returns the first 32-bit word of a file, read little-endian, or 0 for a file shorter than four
// bytes. The tests read the start of a bitmap through it.
uint32_t Word0(const std::string& file) {
  return file.size() >= 4
             ? LoadLE32(reinterpret_cast<const uint8_t*>(file.data()))
             : 0;
}

// Bits set in the allocation bitmap at the start of an index or item file.
int BitsInUse(const std::string& file) {
  // A file shorter than the bitmap, or an empty one, is padded with zeros, so its missing bytes
  // count as clear bits.
  std::string bitmap = file.substr(0, kBitmapSize);
  bitmap.resize(kBitmapSize, '\0');
  int n = 0;
  for (uint32_t bit = 0; bit < kBitmapBits; ++bit)
    n += BitmapTest(reinterpret_cast<const uint8_t*>(bitmap.data()), bit);
  return n;
}

// Sets or clears bits [from, to) of the bitmap at the start of file, as
// another program (or an earlier fault) would have left them.
void SetBits(const std::string& path, uint32_t from, uint32_t to, bool used) {
  // The whole file is read, changed and written back, so the server sees the new bits on its next
  // read.
  std::string file = ReadFile(path);
  for (uint32_t n = from; n < to; ++n)
    BitmapSet(reinterpret_cast<uint8_t*>(file.data()), n, used);
  WriteFile(path, file);
}

// Each test gets a server of its own from the harness. The group, index and item files live in the
// ZIRURE folder under its public path.
class GroupServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h_.StartAndWait()); }
  std::string Zirure() { return h_.pub_path() + "ZIRURE/"; }
  GroupFiles Files() { return GroupFilesIn(Zirure()); }
  // Joins the three files with separators, so one comparison tells whether any of them changed.
  std::string Snapshot() {
    GroupFiles f = Files();
    return ReadFile(f.groups) + "|" + ReadFile(f.index) + "|" +
           ReadFile(f.items);
  }
  // One request on a session of its own.
  ReplyFrame Once(const std::string& body) {
    Client c(h_.port());
    return Call(c, body);
  }

  testutil::ServerHarness h_;
};

// On a fresh server, a first 500110 answers zero headers in a 16-byte body. It leaves a group file
// that holds only the ten-byte signature.
TEST_F(GroupServicesTest, AFreshServerCreatesTheGroupFile) {
  ReplyFrame r = Once(Body().I32(500110).bytes());
  EXPECT_EQ(r.I32(0), 500120);
  EXPECT_EQ(r.I32(4), 0);
  EXPECT_EQ(r.I32(12), 0);
  EXPECT_EQ(r.body.size(), 16u);
  EXPECT_EQ(ReadFile(Files().groups), "QDBGRP0100");

  // Group 7 has no header, and the 500520 reply is just its code followed by 48 zero bytes.
  r = Once(Body().I32(500510).I16(7).bytes());
  EXPECT_EQ(r.I32(0), 500520);
  EXPECT_EQ(r.body, Body().I32(500520).bytes() + std::string(48, '\0'));
}

TEST_F(GroupServicesTest, HeadersAreCutAndAppended) {
  Client c(h_.port());
  EXPECT_EQ(
      Call(c, WriteHeaders({Header("a"), Header("b"), Header("c")})).I32(0),
      500220);
  // The group file is the ten-byte signature followed by one kGroupRecordSize record per header.
  EXPECT_EQ(ReadFile(Files().groups).size(), 10 + 3 * kGroupRecordSize);
  // Group 0 gets a folder, so the cut that follows can show that a kept record keeps its folders.
  EXPECT_EQ(Call(c, WriteFolders(0, {{"F", {"x"}}})).I32(0), 500420);

  // One header where there were three cuts the file down to a single record.
  EXPECT_EQ(Call(c, WriteHeaders({Header("A")})).I32(0), 500220);
  EXPECT_EQ(ReadFile(Files().groups).size(), 10 + kGroupRecordSize);
  ReplyFrame r = Call(c, Body().I32(500110).bytes());
  ASSERT_EQ(r.I32(12), 1);
  // Only the header part of record 0 is replaced by the new header.
  EXPECT_EQ(r.body.substr(16), Header("A"));
  EXPECT_EQ(Folders(Call(c, ReadFolders(0))).size(), 1u)
      << "the rest of the record stays";

  EXPECT_EQ(Call(c, WriteHeaders({Header("A"), Header("B")})).I32(0), 500220);
  r = Call(c, Body().I32(500110).bytes());
  ASSERT_EQ(r.I32(12), 2);
  // The second header reads back exactly as it was written.
  EXPECT_EQ(r.body.substr(16 + kGroupHeaderSize), Header("B"));
  std::string dam = ReadFile(Files().groups);
  // Past its header, the newly appended record 1 must hold nothing but zeros.
  EXPECT_EQ(dam.substr(10 + kGroupRecordSize + kGroupHeaderSize),
            std::string(kGroupRecordSize - kGroupHeaderSize, '\0'))
      << "an appended record is zero-filled";
}

TEST_F(GroupServicesTest, AFlaggedFolderFreesItsBlockAndItems) {
  Client c(h_.port());
  Call(c, WriteHeaders({Header("g0")}));
  ASSERT_EQ(
      Call(c, WriteFolders(0, {{"A", {"a1", "a2"}}, {"B", {"b1", "b2", "b3"}}}))
          .I32(0),
      500420);
  // Bit 0 of a bitmap is the top bit of its little-endian first word. The two blocks of folders A
  // and B read 0xC0000000, and their five items read 0xF8000000.
  EXPECT_EQ(Word0(ReadFile(Files().index)), 0xC0000000u);
  EXPECT_EQ(Word0(ReadFile(Files().items)), 0xF8000000u);

  // Flag 1 drops A together with both its items. B is sent again with its third item left out, so
  // that item is freed too.
  Folder dropped{"A", {"a1", "a2"}, 1};
  ASSERT_EQ(Call(c, WriteFolders(0, {dropped, {"B", {"b1", "b2"}}})).I32(0),
            500420);
  EXPECT_EQ(Word0(ReadFile(Files().index)), 0x80000000u) << "one block in use";
  EXPECT_EQ(Word0(ReadFile(Files().items)), 0xC0000000u) << "two items in use";
  auto folders = Folders(Call(c, ReadFolders(0)));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].first, "B");
  EXPECT_EQ(folders[0].second, (std::vector<std::string>{"b1", "b2"}));
  // Stored scrambled: "b1" is 0x1D 0x4E.
  EXPECT_EQ(ReadFile(Files().items).substr(kBitmapSize, 3),
            std::string("\x1D\x4E\0", 3));
  // A group with no header answers a folder count of zero rather than an error.
  EXPECT_EQ(Call(c, ReadFolders(5)).I32(12), 0) << "no such group";
}

// Cutting groups used to leave their blocks and items marked in use for
// ever: six rounds of twenty full folders in the group that is cut left no
// room for the seventh. Now what the cut groups held is free again, the
// bitmaps show only what a group refers to and the files do not grow.
TEST_F(GroupServicesTest, CutGroupsGiveBackTheirBlocksAndItems) {
  Client c(h_.port());
  // Twenty folders, each filled to kMaxFolderItems items; the last item of the last folder is
  // named "item 19.999".
  std::vector<Folder> twenty;
  for (int f = 0; f < 20; ++f) {
    twenty.push_back({"F" + std::to_string(f), {}});
    for (int i = 0; i < kMaxFolderItems; ++i)
      twenty.back().items.push_back("item " + std::to_string(f) + "." + std::to_string(i));
  }
  const std::string fill = WriteFolders(1, twenty);
  size_t items_size = 0, index_size = 0;
  // Each round fills group 1 with twenty full folders and then cuts it. Every round must end with
  // both bitmaps empty.
  for (int round = 1; round <= 7; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(Call(c, WriteHeaders({Header("g0"), Header("g1")})).I32(0), 500220);
    ASSERT_EQ(Call(c, fill).I32(0), 500420);
    EXPECT_EQ(BitsInUse(ReadFile(Files().index)), 20);
    EXPECT_EQ(BitsInUse(ReadFile(Files().items)), 20 * kMaxFolderItems);
    ASSERT_EQ(Call(c, WriteHeaders({Header("g0")})).I32(0), 500220);
    EXPECT_EQ(BitsInUse(ReadFile(Files().index)), 0);
    EXPECT_EQ(BitsInUse(ReadFile(Files().items)), 0);
    // The sizes after the first round are the yardstick: later rounds must reuse the same room, so
    // neither file may grow.
    if (round == 1) {
      items_size = ReadFile(Files().items).size();
      index_size = ReadFile(Files().index).size();
    }
    EXPECT_EQ(ReadFile(Files().items).size(), items_size);
    EXPECT_EQ(ReadFile(Files().index).size(), index_size);
  }
  // The room the rounds used is there for the group that stays.
  std::vector<Folder> into_zero = twenty;
  // After all seven rounds, the same twenty full folders still fit into group 0.
  ASSERT_EQ(Call(c, WriteFolders(0, into_zero)).I32(0), 500420);
  auto folders = Folders(Call(c, ReadFolders(0)));
  ASSERT_EQ(folders.size(), 20u);
  EXPECT_EQ(folders[19].second.back(), "item 19.999");
}

// Files in which blocks and items leaked (marked, but named by no folder)
// or in which an item a folder lists is marked free: the next change puts
// the bitmaps right before it takes anything, so the leaked room is used
// again and the listed item is never given to another folder.
TEST_F(GroupServicesTest, BitmapsThatLeakedAreRepairedByTheNextChange) {
  Client c(h_.port());
  ASSERT_EQ(Call(c, WriteHeaders({Header("g0"), Header("g1")})).I32(0), 500220);
  ASSERT_EQ(Call(c, WriteFolders(0, {{"A", {"a1", "a2", "a3"}}})).I32(0), 500420);
  const GroupFiles f = Files();
  // Each change is applied after the same damage. blocks and items are the counts expected
  // afterwards: one block and A's three items after the headers, and two blocks and five items
  // once group 1's folder B is written.
  struct Change {
    const char* what;
    std::string body;
    int32_t reply;
    int blocks, items;  // in use afterwards
  } changes[] = {
      {"headers written again", WriteHeaders({Header("g0"), Header("g1")}), 500220, 1, 3},
      {"another group's folders", WriteFolders(1, {{"B", {"b1", "b2"}}}), 500420, 2, 5},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    // Blocks 3, 40 and 131071 are marked in use, though no folder names them.
    for (uint32_t n : {3u, 40u, 131071u}) SetBits(f.index, n, n + 1, true);
    // Items 3 to 4999 are marked in use, though no folder lists them.
    SetBits(f.items, 3, 5000, true);
    SetBits(f.items, 1, 2, false);  // a2, which folder A lists
    ASSERT_EQ(Call(c, change.body).I32(0), change.reply);
    EXPECT_EQ(BitsInUse(ReadFile(f.index)), change.blocks);
    EXPECT_EQ(BitsInUse(ReadFile(f.items)), change.items);
    auto a = Folders(Call(c, ReadFolders(0)));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].second, (std::vector<std::string>{"a1", "a2", "a3"}));
  }
  // B took the lowest numbers that no folder refers to: block 1, items 3, 4.
  const std::string dat = ReadFile(f.items);
  // Bits 0 to 4 (A's three items and B's two) must be set, and bits 5 to 7 must be clear.
  for (uint32_t n = 0; n < 8; ++n)
    EXPECT_EQ(BitmapTest(reinterpret_cast<const uint8_t*>(dat.data()), n), n < 5) << n;
  auto b = Folders(Call(c, ReadFolders(1)));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].second, (std::vector<std::string>{"b1", "b2"}));
}

TEST_F(GroupServicesTest, VisibleItemsNotFoundAndOnce) {
  Client c(h_.port());
  // User 5 belongs to groups 0 and 1, user 4 only to group 0, and users 6 and 7 to groups 2 and 3.
  Call(c, WriteHeaders({Header("g0", {4, 5}), Header("g1", {5}),
                        Header("g2", {6}), Header("g3", {7})}));
  Call(c, WriteFolders(0, {{"A", {"common", "zero"}}}));
  Call(c, WriteFolders(1, {{"B", {"b"}}, {"A", {"one", "common"}}}));
  // Group 2 gets no folders, and group 3 has none named A.
  Call(c, WriteFolders(3, {{"Z", {"z"}}}));

  // Folder A of groups 0 and 1 is merged in group order. "common", listed in both, is counted
  // once: three items, not four.
  ReplyFrame r = Call(c, Visible(5, "A"));
  EXPECT_EQ(r.I32(12), 3);
  EXPECT_EQ(Items(r), (std::vector<std::string>{"common", "zero", "one"}));
  EXPECT_EQ(Items(Call(c, Visible(4, "A"))),
            (std::vector<std::string>{"common", "zero"}));
  struct Case {
    uint16_t user;
    const char* folder;
  } not_found[] = {{9, "A"}, {5, "B"}, {6, "A"}, {7, "A"}};
  // Each case answers a count of -1 and nothing after the 16-byte head. User 9 is in no group,
  // user 6's group has no folders, and user 7's group has no folder A.
  for (const auto& k : not_found) {
    r = Call(c, Visible(k.user, k.folder));
    EXPECT_EQ(r.I32(12), -1) << k.user << k.folder;
    EXPECT_EQ(r.body.size(), 16u);
  }
}

TEST_F(GroupServicesTest, OldFilesAreConverted) {
  // The old files are written while the server is stopped, so it finds them on start-up.
  ASSERT_TRUE(h_.StopAndWait());
  // An old group file is one record with no signature in front. It holds header "old" with member
  // 2 and one folder named A, and the whole record is scrambled.
  std::string rec(kGroupRecordSize, '\0');
  std::string header = Header("old", {2});
  rec.replace(0, header.size(), header);
  StoreLE32(reinterpret_cast<uint8_t*>(rec.data()) + kGroupFolderCountOffset,
            1);
  rec[kGroupFolderEntriesOffset + 4] = 'A';
  ScrambleGroupBytes(reinterpret_cast<uint8_t*>(rec.data()), rec.size());
  // An old index file is a bitmap with only bit 0 set (byte 3 holds the top bit of the first
  // little-endian word), followed by one block whose first word is 1.
  std::string dai(kBitmapSize + kIndexBlockSize, '\0');
  dai[3] = '\x80';
  StoreLE32(reinterpret_cast<uint8_t*>(dai.data()) + kBitmapSize, 1);
  // An old items file has the same one-bit bitmap, followed by a single kOldItemSize item holding
  // "legacy", scrambled.
  std::string item(kOldItemSize, '\0');
  std::memcpy(item.data(), "legacy", 6);
  ScrambleGroupBytes(reinterpret_cast<uint8_t*>(item.data()), item.size());
  std::string dat =
      std::string(3, '\0') + "\x80" + std::string(kBitmapSize - 4, '\0') + item;
  WriteFile(Files().groups, rec);
  WriteFile(Files().index, dai);
  WriteFile(Files().items, dat);
  ASSERT_TRUE(h_.StartAndWait());

  ReplyFrame r = Once(Body().I32(500110).bytes());
  ASSERT_EQ(r.I32(12), 1);
  EXPECT_EQ(r.body.substr(16), header);
  // The group record is kept byte for byte and gains the signature in front of it.
  EXPECT_EQ(ReadFile(Files().groups), "QDBGRP0100" + rec);
  // The single item is rewritten at the current kItemSize.
  EXPECT_EQ(ReadFile(Files().items).size(), kBitmapSize + kItemSize);
  EXPECT_EQ(Items(Once(Visible(2, "A"))), std::vector<std::string>{"legacy"});
  // No temporary copy of the group file is left behind after the conversion.
  EXPECT_FALSE(testutil::FileExists(Files().groups + ".tmp"));
}

TEST_F(GroupServicesTest, RequestsBeyondTheirBodiesOrLimitsAreRefused) {
  Once(WriteHeaders({Header("g0")}));
  Once(WriteFolders(0, {{"A", {"a"}}}));
  // Every refused request must leave all three files exactly as they were.
  std::string before = Snapshot();
  // 256 headers of 564 bytes each, a count the service refuses.
  std::string too_many_headers =
      Body().I32(500210).I32(256).bytes() + std::string(256 * 564, 'h');
  // A folder of 1001 items and a request of 256 folders go past the limits. short_items loses the
  // last byte of its second item.
  std::string big_folder =
      WriteFolders(0, {{"A", std::vector<std::string>(1001, "x")}});
  std::string many_folders =
      WriteFolders(0, std::vector<Folder>(256, Folder{"F", {}}));
  std::string short_items = WriteFolders(0, {{"A", {"a", "b"}}});
  short_items.resize(short_items.size() - 1);
  // In order, the cases are: a header write with no count; a count of 2 with only 564 bytes after
  // it; a count of -1; the 256 headers; a folder read cut inside its group number; a folder write
  // with no folder count; one entry a byte short of 8236; a count of -3; the three bodies built
  // above; and a 500610 with no folder name.
  const std::string cases[] = {
      Body().I32(500210).bytes(),
      Body().I32(500210).I32(2).bytes() + std::string(564, 'h'),
      Body().I32(500210).I32(-1).bytes(),
      too_many_headers,
      Body().I32(500310).I16(0).bytes().substr(0, 5),
      Body().I32(500410).I16(0).I16(0).bytes(),
      Body().I32(500410).I16(0).I16(0).I32(1).bytes() + std::string(8235, '\0'),
      Body().I32(500410).I16(0).I16(0).I32(-3).bytes(),
      big_folder,
      many_folders,
      short_items,
      Body().I32(500610).I16(1).I16(0).bytes(),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case runs on a session of its own and is answered with error 0x2101.
    ExpectError(Once(cases[i]), 0x2101);
    EXPECT_EQ(Snapshot(), before) << "case " << i;
  }
}

TEST_F(GroupServicesTest, EightSessionsAtOnceSeeWholeFiles) {
  Once(WriteHeaders({Header("g0", {1}), Header("g1", {1})}));
  Once(WriteFolders(0, {{"A", {"a1", "a2"}}, {"B", {"b1"}}}));
  // The threads do not assert. They count failures in an atomic that the main thread checks after
  // joining them.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, so each thread keeps its own number while the loop moves on.
    threads.emplace_back([&, t] {
      Client c(h_.port());
      for (int i = 0; i < 15; ++i) {
        ReplyFrame r;
        // Even threads read the headers and must see both every time. Threads 1 and 5 rewrite
        // group 0 and threads 3 and 7 rewrite group 1, each time with the same folders. Writes to
        // one group therefore race with each other and with the reads.
        if (t % 2 == 0) {
          if (!c.Send(Body().I32(500110).bytes()) || !c.Recv(&r) ||
              r.I32(0) != 500120 || r.I32(12) != 2)
            ++bad;
        } else {
          std::vector<Folder> folders = {{"A", {"a1", "a2"}}, {"B", {"b1"}}};
          if (!c.Send(WriteFolders(static_cast<int16_t>(t % 4 == 1 ? 0 : 1),
                                   folders)) ||
              !c.Recv(&r) || r.I32(0) != 500420)
            ++bad;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  Client c(h_.port());
  for (int16_t g : {0, 1}) {
    auto folders = Folders(Call(c, ReadFolders(g)));
    ASSERT_EQ(folders.size(), 2u) << g;
    EXPECT_EQ(folders[0].second, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(folders[1].second, (std::vector<std::string>{"b1"}));
  }
  // Nothing leaked: two groups hold four blocks and six items.
  int blocks = 0, items = 0;
  std::string dai = ReadFile(Files().index), dat = ReadFile(Files().items);
  // Each group holds two blocks and three items, so together they account for four blocks and six
  // items. Any more bits set in the first 64 would be room a rewrite took and never gave back.
  for (uint32_t n = 0; n < 64; ++n) {
    blocks += BitmapTest(reinterpret_cast<const uint8_t*>(dai.data()), n);
    items += BitmapTest(reinterpret_cast<const uint8_t*>(dat.data()), n);
  }
  EXPECT_EQ(blocks, 4);
  EXPECT_EQ(items, 6);
}

// A full disk on each way the services write: the failure is reported and
// the files stay as they were.
TEST(GroupServicesDiskTest, AFullDiskIsReportedAndChangesNothing) {
  // While use is alive, the server's file operations go through env, so writes can be made to fail
  // on demand.
  platform::FaultEnv env;
  platform::ScopedEnv use(&env);
  testutil::ServerHarness h;
  ASSERT_TRUE(h.StartAndWait());
  GroupFiles f = GroupFilesIn(h.pub_path() + "ZIRURE/");
  auto once = [&](const std::string& body) {
    Client c(h.port());
    return Call(c, body);
  };
  auto snapshot = [&] {
    return ReadFile(f.groups) + "|" + ReadFile(f.index) + "|" +
           ReadFile(f.items);
  };

  // Every write the "QDBGRP" filter selects fails with ENOSPC. A fresh server's first 500110 has
  // to create the group file, so it fails with 0x901E and leaves no file behind.
  env.FailAll(platform::FaultOp::kWrite, ENOSPC, "QDBGRP");
  ExpectError(once(Body().I32(500110).bytes()), 0x901E);
  EXPECT_FALSE(testutil::FileExists(f.groups)) << "no group file is half made";
  env.Clear();

  // Group 1 gets a folder C with two items, so the cut below has a block and items to free.
  once(WriteHeaders({Header("g0", {1}), Header("g1")}));
  once(WriteFolders(0, {{"A", {"a"}}}));
  once(WriteFolders(1, {{"C", {"c1", "c2"}}}));
  std::string before = snapshot();
  // The last one cuts group 1 and frees its block and items.
  const std::string writes[] = {WriteHeaders({Header("x"), Header("y")}),
                                WriteFolders(0, {{"B", {"b", "c"}}}),
                                WriteHeaders({Header("g0", {1})})};
  // Each write fails, and after the fault is cleared the three files still match before. No part
  // of the change is kept, not even the freeing of group 1's room.
  for (const std::string& body : writes) {
    env.FailAll(platform::FaultOp::kWrite, ENOSPC, "QDBGRP");
    ExpectError(once(body), 0x901E);
    env.Clear();
    EXPECT_EQ(snapshot(), before);
  }

  // Converting old files.
  ASSERT_TRUE(h.StopAndWait());
  // An old group file (one zero record with no signature) and an old-size items file are put in
  // place while the server is stopped.
  WriteFile(f.groups, std::string(kGroupRecordSize, '\0'));
  WriteFile(f.items, std::string(kBitmapSize + kOldItemSize, '\0'));
  before = snapshot();
  ASSERT_TRUE(h.StartAndWait());
  // Only the second write fails, so the conversion fails after it has already written once. The
  // files must still be as before, and a retry without the fault converts them and shows the one
  // record.
  env.FailNth(platform::FaultOp::kWrite, 2, ENOSPC, "QDBGRP");
  ExpectError(once(Body().I32(500110).bytes()), 0x901E);
  env.Clear();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(once(Body().I32(500110).bytes()).I32(12), 1);
}

}  // namespace
