// The group-folder files: groups with their client-defined headers and
// member lists, up to 255 named folders per group, up to 1000 items per
// folder.
//
// Sections: paths and record layouts, scrambling and bitmaps (exposed for
// tests), and the five operations behind the 500000 services.
//
// Files (integers little-endian):
//   QDBGRP.DAM  "QDBGRP0100", then group records of 10768 bytes, scrambled:
//               0 header (564 bytes, the clients'; word 0 = 0 takes part in
//               searches, member count at 48, 16-bit user numbers from 52),
//               564 folder count, 568 255 x {slot in .DAI, name[33], 3 zero}
//   QDBGRP.DAI  16384-byte block bitmap, then blocks of 8196 bytes at
//               16384 + slot x 8196: item count, item numbers (plain)
//   QDBGRP.DAT  16384-byte item bitmap, then items of 162 bytes at
//               16384 + item x 162 (scrambled)
// Files without the "QDBGRP01" head are the older format (no head, items of
// 66 bytes) and are converted before anything else is done with them.
//
// Consistency. Every operation holds the group-file mutex from its first
// read to its last write, so a request sees the three files whole and as
// one set. A change never writes into the files: their new content goes
// beside them ("<file>.tmp"), a journal names the files being replaced, each
// is renamed over its file keeping the previous one as "<file>.old", and
// removing the journal is the point after which the change counts. A change
// that fails before that point is undone at once; one interrupted by a crash
// is undone by the next operation, so the three files always belong
// together and no bitmap ever says free for an item that a group uses.
//
// Lock order: the group-file mutex is a leaf; nothing else is taken while
// it is held.
//
// Every operation returns 0 or -1 and sets *status first to 0. Files that
// are missing (or, for reads, unreadable) give the empty answers of the
// services; a change that cannot be written fails with the store's write
// statuses (0x901E disk full, 0x901F, 0x9021, 0x9022) and leaves the files
// as they were; a file that exists but cannot be read fails a change with
// 0x9020; the mutex wait 0xC001. Safe to call from any thread.
#ifndef SERVER_STORE_GROUP_FILES_H_
#define SERVER_STORE_GROUP_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/core/status.h"

// ---- Paths and layouts ----

struct GroupFiles {
  std::string groups;  // QDBGRP.DAM
  std::string index;   // QDBGRP.DAI
  std::string items;   // QDBGRP.DAT
};
// The paths of the running store.
GroupFiles StoreGroupFiles();
// folder (ending in '/') + QDBGRP.DAM, .DAI, .DAT.
GroupFiles GroupFilesIn(const std::string& folder);

constexpr size_t kGroupHeadSize = 10;
constexpr size_t kGroupHeaderSize = 564;
constexpr size_t kGroupRecordSize = 10768;
constexpr size_t kGroupFolderCountOffset = 564;
constexpr size_t kGroupFolderEntriesOffset = 568;
constexpr size_t kGroupFolderEntrySize = 40;
constexpr size_t kGroupMemberCountOffset = 48;
constexpr size_t kGroupMembersOffset = 52;
constexpr size_t kFolderNameSize = 33;
constexpr size_t kBitmapSize = 16384;
constexpr size_t kIndexBlockSize = 8196;
constexpr size_t kIndexBlockCapacity = 2048;
constexpr size_t kItemSize = 162;
constexpr size_t kOldItemSize = 66;
constexpr uint32_t kBitmapBits = kBitmapSize * 8;

// What the reply and request buffers hold.
constexpr int32_t kMaxGroups = 255;   // returned by 500110, stored by 500210
constexpr int32_t kMaxFolders = 255;  // per group
constexpr int32_t kMaxFolderItems = 1000;   // per folder
constexpr int32_t kMaxVisibleItems = 2048;  // in one 500610 answer

static_assert(kGroupFolderEntriesOffset + 255 * kGroupFolderEntrySize ==
              kGroupRecordSize);
static_assert(4 + kIndexBlockCapacity * 4 == kIndexBlockSize);

// ---- Scrambling and bitmaps ----

// Every non-zero byte XOR 0x7F; zero stays zero. Its own inverse, except
// that a 0x7F byte comes back as zero.
void ScrambleGroupBytes(uint8_t* p, size_t n);

// An allocation bitmap of 4096 little-endian 32-bit words: bit n is bit
// 31 - n % 32 of word n / 32, so the most significant bit comes first.
// REQUIRES: bitmap holds kBitmapSize bytes; n < kBitmapBits.
bool BitmapTest(const uint8_t* bitmap, uint32_t n);
void BitmapSet(uint8_t* bitmap, uint32_t n, bool used);
// The lowest clear bit, or -1 when every bit is set.
int64_t BitmapFirstFree(const uint8_t* bitmap);

// ---- Operations ----

// 500110: the plain 564-byte headers of the first (at most kMaxGroups)
// groups. A missing group file is created with its head alone.
int ReadGroupHeaders(const GroupFiles& f, std::string* headers, int32_t* count,
                     Status* status);

// 500210: count headers (count x 564 plain bytes) replace the headers of the
// first count groups, keeping the rest of each record; missing records are
// added zero-filled, records beyond count are dropped. The blocks and items
// of the dropped groups' folders are freed with whatever else no folder
// refers to (the bitmaps are rewritten only when that changes them).
// REQUIRES: 0 <= count <= kMaxGroups.
int WriteGroupHeaders(const GroupFiles& f, const uint8_t* headers,
                      int32_t count, Status* status);

struct GroupFolder {
  char name[kFolderNameSize + 1] = {};
  int32_t item_count = 0;
};

// 500310: the folders of group g and, in folder order, their plain items
// (item_count x 162 bytes each). No such group, or a file missing: none.
int ReadGroupFolders(const GroupFiles& f, int32_t group,
                     std::vector<GroupFolder>* folders, std::string* items,
                     Status* status);

struct FolderEdit {
  bool drop = false;  // the folder goes, with its items
  char name[kFolderNameSize + 1] = {};
  const uint8_t* items = nullptr;  // item_count x 162 plain bytes
  int32_t item_count = 0;
};

// 500410: the folders of group g become the kept folders of edits, in
// order; the bitmaps are first made to mark exactly what the other groups'
// folders refer to (so the group's previous blocks and items, and any that
// leaked, are free; none that a folder lists is), and the new ones take the
// lowest free numbers. Without a group file, or with no group g,
// nothing changes and the result is 0.
// REQUIRES: edits.size() <= kMaxFolders, every item_count 0..kMaxFolderItems.
int WriteGroupFolders(const GroupFiles& f, int32_t group,
                      const std::vector<FolderEdit>& edits, Status* status);

// 500610: the items of the folders named folder in every searchable group
// that lists user as a member, each item once, at most kMaxVisibleItems.
// *count is -1 when no group lists the user, when such a group has no
// folders or no folder of that name, or when a file is missing. A missing
// group file is created with its head alone (*count 0).
int CollectVisibleItems(const GroupFiles& f, uint16_t user,
                        const std::string& folder, std::string* items,
                        int32_t* count, Status* status);

#endif  // SERVER_STORE_GROUP_FILES_H_
