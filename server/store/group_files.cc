// The group-folder files: scrambling and bitmaps, loading the three files,
// the journalled replacement of a changed set, the conversion of old files,
// and the five operations.
#include "server/store/group_files.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/env.h"
#include "platform/mutex.h"
#include "server/core/memory.h"
#include "server/core/sync.h"
#include "server/store/definition_store.h"
#include "server/store/group_texts.h"

namespace {

// ---- The set of three files ----

enum FileIndex { kGroups, kIndex, kItems, kFileCount };

platform::TimedMutex group_mutex;

// One file as it is on disk, and its new content once an operation changed it.
struct FileImage {
  std::string path;
  std::string bytes;
  bool existed = false;
  bool changed = false;
};

struct FileSet {
  FileImage file[kFileCount];
  std::string journal;
};

std::string TempOf(const std::string& path) {
  return path + kTxtGroupTempSuffix;
}
std::string OldOf(const std::string& path) { return path + kTxtGroupOldSuffix; }

FileSet MakeSet(const GroupFiles& f) {
  FileSet s;
  s.file[kGroups].path = f.groups;
  s.file[kIndex].path = f.index;
  s.file[kItems].path = f.items;
  s.journal = f.groups + kTxtGroupJournalSuffix;
  return s;
}

// Reads one file; a missing file is an empty one that did not exist.
platform::OsError Load(FileImage* img) {
  img->bytes.clear();
  img->existed = false;
  platform::OsError e = platform::ReadWholeFile(img->path, &img->bytes);
  if (e == 0) {
    img->existed = true;
    return 0;
  }
  img->bytes.clear();
  return platform::IsNotFound(e) ? 0 : e;
}

Status WriteStatus(platform::OsError e, Status otherwise) {
  return platform::IsNoSpace(e) ? kStatusDiskFull : otherwise;
}

// Writes bytes as a new file at path, flushed to the disk. On failure the
// file is removed again.
Status WriteNew(const std::string& path, const std::string& bytes) {
  platform::Env* env = platform::Env::Current();
  std::unique_ptr<platform::WritableFile> out;
  platform::OsError e = env->NewWritableFile(path, false, &out);
  if (e != 0) return WriteStatus(e, kStatusCreateTemp);
  e = out->Append(bytes.data(), bytes.size());
  if (e == 0) e = out->Sync();
  platform::OsError closed = out->Close();
  if (e == 0) e = closed;
  if (e != 0) {
    env->RemoveFile(path);
    return WriteStatus(e, kStatusWriteError);
  }
  return 0;
}

void RemoveIfThere(const std::string& path) {
  platform::Env* env = platform::Env::Current();
  if (env->FileExists(path)) env->RemoveFile(path);
}

// The journal holds one letter per file: 'N' untouched, 'R' replaced (its
// previous content is written to "<file>.old" before the journal and kept
// until the change counts), 'C' created.
char JournalLetter(const FileImage& img) {
  if (!img.changed) return 'N';
  return img.existed ? 'R' : 'C';
}

// Puts back every file that the change of journal replaced or created, then
// removes the journal. On failure the journal stays, so that the next
// operation tries again before it reads anything.
Status RollBack(const FileSet& s, const std::string& journal) {
  platform::Env* env = platform::Env::Current();
  for (int k = 0; k < kFileCount; ++k) {
    const std::string& path = s.file[k].path;
    if (journal[k] == 'R' && env->FileExists(OldOf(path))) {
      if (platform::ReplaceFile(OldOf(path), path,
                                platform::ReplaceOptions{}) != 0)
        return kStatusRenameTemp;
    } else if (journal[k] == 'C' && env->FileExists(path)) {
      if (env->RemoveFile(path) != 0) return kStatusRemoveLive;
    }
    RemoveIfThere(TempOf(path));
  }
  env->SyncDir(platform::DirName(s.journal));
  if (env->RemoveFile(s.journal) != 0) return kStatusRemoveLive;
  return 0;
}

bool ValidJournal(const std::string& j) {
  if (j.size() != kFileCount) return false;
  for (char c : j)
    if (c != 'N' && c != 'R' && c != 'C') return false;
  return true;
}

// Run first by every operation: undoes a change that a crash interrupted
// and clears what a finished one left behind.
Status Recover(const FileSet& s) {
  std::string journal;
  platform::OsError e = platform::ReadWholeFile(s.journal, &journal);
  if (e == 0) {
    // A journal that was not written whole was cut before any file was
    // replaced: there is nothing to put back.
    if (!ValidJournal(journal)) journal = std::string(kFileCount, 'N');
    Status st = RollBack(s, journal);
    if (st != 0) return st;
  } else if (!platform::IsNotFound(e)) {
    return kStatusReadError;
  }
  for (const FileImage& img : s.file) {
    RemoveIfThere(TempOf(img.path));
    RemoveIfThere(OldOf(img.path));
  }
  return 0;
}

// Replaces the changed files of s by their new content as one change.
Status Commit(const FileSet& s) {
  platform::Env* env = platform::Env::Current();
  std::string journal;
  for (const FileImage& img : s.file) journal += JournalLetter(img);
  if (journal == std::string(kFileCount, 'N')) return 0;

  auto drop_temps = [&] {
    for (const FileImage& img : s.file) RemoveIfThere(TempOf(img.path));
  };
  for (const FileImage& img : s.file) {
    if (!img.changed) continue;
    Status st = WriteNew(TempOf(img.path), img.bytes);
    if (st != 0) {
      drop_temps();
      return st;
    }
  }
  // The previous content of each replaced file is kept beside it, whole,
  // before the journal says that replacing has begun.
  for (const FileImage& img : s.file) {
    if (!img.changed || !img.existed) continue;
    std::string previous;
    platform::OsError e = platform::ReadWholeFile(img.path, &previous);
    Status st = e != 0 ? kStatusReadError : WriteNew(OldOf(img.path), previous);
    if (st != 0) {
      drop_temps();
      for (const FileImage& other : s.file) RemoveIfThere(OldOf(other.path));
      return st;
    }
  }
  Status st = WriteNew(s.journal, journal);
  if (st == 0 && env->SyncDir(platform::DirName(s.journal)) != 0) {
    env->RemoveFile(s.journal);
    st = kStatusWriteError;
  }
  if (st != 0) {
    drop_temps();
    for (const FileImage& img : s.file) RemoveIfThere(OldOf(img.path));
    return st;
  }

  for (const FileImage& img : s.file) {
    if (!img.changed) continue;
    platform::OsError e = platform::ReplaceFile(TempOf(img.path), img.path,
                                                platform::ReplaceOptions{});
    if (e != 0) {
      RollBack(s, journal);
      return WriteStatus(e, kStatusRenameTemp);
    }
  }
  if (env->SyncDir(platform::DirName(s.journal)) != 0 ||
      env->RemoveFile(s.journal) != 0) {
    RollBack(s, journal);
    return kStatusWriteError;
  }
  env->SyncDir(platform::DirName(s.journal));
  for (const FileImage& img : s.file) RemoveIfThere(OldOf(img.path));
  return 0;
}

// ---- Records ----

const uint8_t* Bytes(const std::string& s, size_t off = 0) {
  return reinterpret_cast<const uint8_t*>(s.data()) + off;
}
uint8_t* MutableBytes(std::string& s, size_t off = 0) {
  return reinterpret_cast<uint8_t*>(s.data()) + off;
}

int32_t GroupCount(const std::string& dam) {
  if (dam.size() < kGroupHeadSize) return 0;
  return static_cast<int32_t>((dam.size() - kGroupHeadSize) / kGroupRecordSize);
}

// Group record g, unscrambled. REQUIRES: g < GroupCount(dam).
std::string PlainRecord(const std::string& dam, int32_t g) {
  std::string rec =
      dam.substr(kGroupHeadSize + static_cast<size_t>(g) * kGroupRecordSize,
                 kGroupRecordSize);
  ScrambleGroupBytes(MutableBytes(rec), rec.size());
  return rec;
}

int32_t FolderCount(const std::string& rec) {
  int32_t n =
      static_cast<int32_t>(LoadLE32(Bytes(rec, kGroupFolderCountOffset)));
  return std::clamp(n, 0, kMaxFolders);
}

size_t FolderEntry(int32_t i) {
  return kGroupFolderEntriesOffset + i * kGroupFolderEntrySize;
}

std::string FolderName(const std::string& rec, int32_t i) {
  const char* p = rec.data() + FolderEntry(i) + 4;
  return std::string(p, strnlen(p, kFolderNameSize));
}

size_t BlockOffset(uint32_t slot) {
  return kBitmapSize + static_cast<size_t>(slot) * kIndexBlockSize;
}
size_t ItemOffset(uint32_t item) {
  return kBitmapSize + static_cast<size_t>(item) * kItemSize;
}

// The item numbers of index block slot; a block beyond the file is empty.
// At most limit numbers.
std::vector<uint32_t> BlockItems(const std::string& dai, uint32_t slot,
                                 int32_t limit) {
  std::vector<uint32_t> out;
  size_t off = BlockOffset(slot);
  if (slot >= kBitmapBits || off + 4 > dai.size()) return out;
  int32_t n =
      std::clamp(static_cast<int32_t>(LoadLE32(Bytes(dai, off))), 0, limit);
  for (int32_t k = 0; k < n; ++k) {
    size_t at = off + 4 + static_cast<size_t>(k) * 4;
    out.push_back(at + 4 <= dai.size() ? LoadLE32(Bytes(dai, at)) : 0);
  }
  return out;
}

// Item n unscrambled; an item beyond the file reads as zeros.
std::string PlainItem(const std::string& dat, uint32_t n) {
  std::string item(kItemSize, '\0');
  size_t off = ItemOffset(n);
  if (n < kBitmapBits && off < dat.size())
    item.replace(0, std::min(kItemSize, dat.size() - off), dat, off, kItemSize);
  ScrambleGroupBytes(MutableBytes(item), item.size());
  return item;
}

// The allocation bitmaps as the group records say they must be: a block is
// in use when a folder of a group other than skip_group names it, an item
// when such a folder's block lists it among the items that are read. What
// nothing refers to is free, also when an earlier change left it marked
// (the group records cut off by 500210 once kept their blocks and items
// marked for ever).
void BitmapsFromGroups(const std::string& dam, const std::string& dai, int32_t skip_group,
                       uint8_t* blocks_map, uint8_t* items_map) {
  std::memset(blocks_map, 0, kBitmapSize);
  std::memset(items_map, 0, kBitmapSize);
  for (int32_t g = 0; g < GroupCount(dam); ++g) {
    if (g == skip_group) continue;
    const std::string rec = PlainRecord(dam, g);
    for (int32_t i = 0; i < FolderCount(rec); ++i) {
      const uint32_t slot = LoadLE32(Bytes(rec, FolderEntry(i)));
      if (slot >= kBitmapBits) continue;
      BitmapSet(blocks_map, slot, true);
      for (uint32_t item : BlockItems(dai, slot, kMaxFolderItems))
        if (item < kBitmapBits) BitmapSet(items_map, item, true);
    }
  }
}

// Puts the bitmap at the start of img when it differs from the one there
// (a file shorter than a bitmap reads as zeros). Whether it did.
bool PutBitmap(FileImage* img, const uint8_t* bitmap) {
  std::string current = img->bytes.substr(0, kBitmapSize);
  current.resize(kBitmapSize, '\0');
  if (std::memcmp(current.data(), bitmap, kBitmapSize) == 0) return false;
  img->bytes.resize(std::max(img->bytes.size(), kBitmapSize), '\0');
  std::memcpy(MutableBytes(img->bytes), bitmap, kBitmapSize);
  img->changed = true;
  return true;
}

// Frees what no group refers to: after the groups changed, or to repair
// files in which blocks and items leaked. Files that do not exist stay so.
void FreeUnreferenced(FileSet* s) {
  FileImage& dai = s->file[kIndex];
  FileImage& dat = s->file[kItems];
  if (!dai.existed && !dat.existed) return;
  std::string blocks(kBitmapSize, '\0'), items(kBitmapSize, '\0');
  BitmapsFromGroups(s->file[kGroups].bytes, dai.bytes, -1, MutableBytes(blocks),
                    MutableBytes(items));
  PutBitmap(&dai, Bytes(blocks));
  PutBitmap(&dat, Bytes(items));
}

bool HasMagic(const std::string& dam) {
  size_t n = std::strlen(kTxtGroupFileMagic);
  return dam.size() >= n && dam.compare(0, n, kTxtGroupFileMagic) == 0;
}

// Old files: the group file gets its head in front of its whole content,
// and every 66-byte item becomes a 162-byte one, in order.
void ConvertOldFiles(FileSet* s) {
  FileImage& dam = s->file[kGroups];
  dam.bytes.insert(0, kTxtGroupFileHeader, kGroupHeadSize);
  dam.changed = true;
  FileImage& dat = s->file[kItems];
  if (!dat.existed || dat.bytes.size() <= kBitmapSize) return;
  std::string converted = dat.bytes.substr(0, kBitmapSize);
  for (size_t off = kBitmapSize; off < dat.bytes.size(); off += kOldItemSize) {
    std::string item = dat.bytes.substr(off, kOldItemSize);
    item.resize(kItemSize, '\0');
    converted += item;
  }
  dat.bytes = std::move(converted);
  dat.changed = true;
}

enum class Open { kOk, kMissing, kFailed };

// The opening step that every operation shares: recovers from an unfinished
// change, loads the files, creates a missing group file with its head when
// asked, and converts old files. kMissing: no group file (and none made).
Open OpenSet(FileSet* s, bool create, Status* status) {
  *status = Recover(*s);
  if (*status != 0) return Open::kFailed;
  for (FileImage& img : s->file) {
    if (Load(&img) != 0) {
      *status = kStatusReadError;
      return Open::kFailed;
    }
  }
  FileImage& dam = s->file[kGroups];
  if (!dam.existed) {
    if (!create) return Open::kMissing;
    dam.bytes.assign(kTxtGroupFileHeader, kGroupHeadSize);
    dam.changed = true;
  } else if (!HasMagic(dam.bytes)) {
    ConvertOldFiles(s);
  }
  *status = Commit(*s);
  if (*status != 0) return Open::kFailed;
  for (FileImage& img : s->file) {
    if (img.changed) img.existed = true;
    img.changed = false;
  }
  return Open::kOk;
}

int Fail(Status st, Status* status) {
  *status = st;
  return -1;
}

// A read service answers empty when a file cannot be read, but reports a
// change (recovery, creation, conversion) that could not be written.
int ReadFailure(Status* status) {
  if (*status != kStatusReadError) return -1;
  *status = 0;
  return 0;
}

}  // namespace

// ---- Paths ----

GroupFiles StoreGroupFiles() {
  return GroupFiles{StorePath(kPathGroupFile), StorePath(kPathGroupIndex),
                    StorePath(kPathGroupItems)};
}

GroupFiles GroupFilesIn(const std::string& folder) {
  return GroupFiles{folder + "QDBGRP.DAM", folder + "QDBGRP.DAI",
                    folder + "QDBGRP.DAT"};
}

// ---- Scrambling and bitmaps ----

void ScrambleGroupBytes(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) p[i] ^= 0x7F;
}

bool BitmapTest(const uint8_t* bitmap, uint32_t n) {
  return (LoadLE32(bitmap + n / 32 * 4) >> (31 - n % 32) & 1) != 0;
}

void BitmapSet(uint8_t* bitmap, uint32_t n, bool used) {
  uint32_t w = LoadLE32(bitmap + n / 32 * 4);
  uint32_t bit = 1u << (31 - n % 32);
  StoreLE32(bitmap + n / 32 * 4, used ? w | bit : w & ~bit);
}

int64_t BitmapFirstFree(const uint8_t* bitmap) {
  for (uint32_t w = 0; w < kBitmapSize / 4; ++w) {
    uint32_t word = LoadLE32(bitmap + w * 4);
    if (word == 0xFFFFFFFFu) continue;
    for (uint32_t b = 0; b < 32; ++b)
      if ((word >> (31 - b) & 1) == 0) return static_cast<int64_t>(w) * 32 + b;
  }
  return -1;
}

// ---- Operations ----

int ReadGroupHeaders(const GroupFiles& f, std::string* headers, int32_t* count,
                     Status* status) {
  *status = 0;
  headers->clear();
  *count = 0;
  MutexLock lock(&group_mutex);
  if (!lock.ok()) return Fail(lock.status(), status);
  FileSet s = MakeSet(f);
  if (OpenSet(&s, true, status) != Open::kOk) return ReadFailure(status);
  const std::string& dam = s.file[kGroups].bytes;
  int32_t n = std::min(GroupCount(dam), kMaxGroups);
  for (int32_t g = 0; g < n; ++g)
    headers->append(PlainRecord(dam, g), 0, kGroupHeaderSize);
  *count = n;
  return 0;
}

int WriteGroupHeaders(const GroupFiles& f, const uint8_t* headers,
                      int32_t count, Status* status) {
  *status = 0;
  if (count < 0 || count > kMaxGroups)
    return Fail(kStatusEmptyRequest21, status);
  MutexLock lock(&group_mutex);
  if (!lock.ok()) return Fail(lock.status(), status);
  FileSet s = MakeSet(f);
  if (OpenSet(&s, true, status) != Open::kOk) return -1;
  FileImage& dam = s.file[kGroups];
  int32_t stored = GroupCount(dam.bytes);
  dam.bytes.resize(
      kGroupHeadSize + static_cast<size_t>(count) * kGroupRecordSize, '\0');
  for (int32_t g = 0; g < count; ++g) {
    uint8_t* rec =
        MutableBytes(dam.bytes, kGroupHeadSize + g * kGroupRecordSize);
    if (g >= stored) std::memset(rec, 0, kGroupRecordSize);
    std::memcpy(rec, headers + static_cast<size_t>(g) * kGroupHeaderSize,
                kGroupHeaderSize);
    ScrambleGroupBytes(rec, kGroupHeaderSize);
  }
  dam.changed = true;
  // The folders of the groups cut off go with them, and so does whatever
  // an earlier cut left marked.
  FreeUnreferenced(&s);
  *status = Commit(s);
  return *status == 0 ? 0 : -1;
}

int ReadGroupFolders(const GroupFiles& f, int32_t group,
                     std::vector<GroupFolder>* folders, std::string* items,
                     Status* status) {
  *status = 0;
  folders->clear();
  items->clear();
  MutexLock lock(&group_mutex);
  if (!lock.ok()) return Fail(lock.status(), status);
  FileSet s = MakeSet(f);
  Open o = OpenSet(&s, false, status);
  if (o == Open::kFailed) return ReadFailure(status);
  if (o == Open::kMissing || !s.file[kIndex].existed || !s.file[kItems].existed)
    return 0;
  const std::string& dam = s.file[kGroups].bytes;
  if (group < 0 || group >= GroupCount(dam)) return 0;
  std::string rec = PlainRecord(dam, group);
  int32_t n = FolderCount(rec);
  for (int32_t i = 0; i < n; ++i) {
    GroupFolder folder;
    std::string name = FolderName(rec, i);
    std::memcpy(folder.name, name.data(), name.size());
    uint32_t slot = LoadLE32(Bytes(rec, FolderEntry(i)));
    std::vector<uint32_t> numbers =
        BlockItems(s.file[kIndex].bytes, slot, kMaxFolderItems);
    folder.item_count = static_cast<int32_t>(numbers.size());
    for (uint32_t item : numbers)
      items->append(PlainItem(s.file[kItems].bytes, item));
    folders->push_back(folder);
  }
  return 0;
}

int WriteGroupFolders(const GroupFiles& f, int32_t group,
                      const std::vector<FolderEdit>& edits, Status* status) {
  *status = 0;
  if (edits.size() > static_cast<size_t>(kMaxFolders))
    return Fail(kStatusEmptyRequest21, status);
  for (const FolderEdit& e : edits)
    if (e.item_count < 0 || e.item_count > kMaxFolderItems)
      return Fail(kStatusEmptyRequest21, status);
  MutexLock lock(&group_mutex);
  if (!lock.ok()) return Fail(lock.status(), status);
  FileSet s = MakeSet(f);
  Open o = OpenSet(&s, false, status);
  if (o == Open::kFailed) return -1;
  if (o == Open::kMissing) return 0;
  FileImage& dam = s.file[kGroups];
  FileImage& dai = s.file[kIndex];
  FileImage& dat = s.file[kItems];
  if (group < 0 || group >= GroupCount(dam.bytes)) return 0;
  std::string rec = PlainRecord(dam.bytes, group);

  // The group's old folders are freed with everything else that no other
  // group refers to: a store in which blocks or items leaked is repaired
  // here. An empty index file lists no items, so none is in use.
  dai.bytes.resize(std::max(dai.bytes.size(), kBitmapSize), '\0');
  dat.bytes.resize(std::max(dat.bytes.size(), kBitmapSize), '\0');
  uint8_t* blocks_map = MutableBytes(dai.bytes);
  uint8_t* items_map = MutableBytes(dat.bytes);
  BitmapsFromGroups(dam.bytes, dai.bytes, group, blocks_map, items_map);
  std::memset(rec.data() + kGroupFolderEntriesOffset, 0,
              kGroupRecordSize - kGroupFolderEntriesOffset);

  // Store the kept folders at the lowest free numbers.
  int32_t stored = 0;
  for (const FolderEdit& e : edits) {
    if (e.drop) continue;
    int64_t slot = BitmapFirstFree(blocks_map);
    if (slot < 0) return Fail(kStatusDiskFull, status);
    BitmapSet(blocks_map, static_cast<uint32_t>(slot), true);
    uint8_t* entry = MutableBytes(rec, FolderEntry(stored));
    StoreLE32(entry, static_cast<uint32_t>(slot));
    std::memcpy(entry + 4, e.name, strnlen(e.name, kFolderNameSize));
    ++stored;

    std::string block(kIndexBlockSize, '\0');
    StoreLE32(MutableBytes(block), static_cast<uint32_t>(e.item_count));
    for (int32_t k = 0; k < e.item_count; ++k) {
      int64_t item = BitmapFirstFree(items_map);
      if (item < 0) return Fail(kStatusDiskFull, status);
      BitmapSet(items_map, static_cast<uint32_t>(item), true);
      StoreLE32(MutableBytes(block, 4 + static_cast<size_t>(k) * 4),
                static_cast<uint32_t>(item));
      size_t at = ItemOffset(static_cast<uint32_t>(item));
      if (dat.bytes.size() < at + kItemSize) {
        dat.bytes.resize(at + kItemSize, '\0');
        items_map = MutableBytes(dat.bytes);
      }
      uint8_t* p = MutableBytes(dat.bytes, at);
      std::memcpy(p, e.items + static_cast<size_t>(k) * kItemSize, kItemSize);
      ScrambleGroupBytes(p, kItemSize);
    }
    size_t at = BlockOffset(static_cast<uint32_t>(slot));
    if (dai.bytes.size() < at + kIndexBlockSize) {
      dai.bytes.resize(at + kIndexBlockSize, '\0');
      blocks_map = MutableBytes(dai.bytes);
    }
    dai.bytes.replace(at, kIndexBlockSize, block);
  }
  StoreLE32(MutableBytes(rec, kGroupFolderCountOffset),
            static_cast<uint32_t>(stored));
  ScrambleGroupBytes(MutableBytes(rec), rec.size());
  dam.bytes.replace(
      kGroupHeadSize + static_cast<size_t>(group) * kGroupRecordSize,
      kGroupRecordSize, rec);
  dam.changed = dai.changed = dat.changed = true;
  *status = Commit(s);
  return *status == 0 ? 0 : -1;
}

int CollectVisibleItems(const GroupFiles& f, uint16_t user,
                        const std::string& folder, std::string* items,
                        int32_t* count, Status* status) {
  *status = 0;
  items->clear();
  *count = -1;
  MutexLock lock(&group_mutex);
  if (!lock.ok()) return Fail(lock.status(), status);
  FileSet s = MakeSet(f);
  if (!platform::Env::Current()->FileExists(f.groups)) {
    if (OpenSet(&s, true, status) == Open::kFailed) return ReadFailure(status);
    *count = 0;
    return 0;
  }
  if (OpenSet(&s, true, status) == Open::kFailed) return ReadFailure(status);
  if (!s.file[kIndex].existed || !s.file[kItems].existed) return 0;
  const std::string& dam = s.file[kGroups].bytes;
  bool member_somewhere = false;
  int32_t found = 0;
  std::unordered_set<std::string> seen;
  for (int32_t g = 0; g < GroupCount(dam); ++g) {
    std::string rec = PlainRecord(dam, g);
    if (LoadLE32(Bytes(rec)) != 0) continue;
    int32_t members = std::clamp(
        static_cast<int32_t>(LoadLE32(Bytes(rec, kGroupMemberCountOffset))), 0,
        static_cast<int32_t>((kGroupHeaderSize - kGroupMembersOffset) / 2));
    bool member = false;
    for (int32_t m = 0; m < members && !member; ++m)
      member = LoadLE16(Bytes(rec, kGroupMembersOffset + m * 2)) == user;
    if (!member) continue;
    member_somewhere = true;
    int32_t folders = FolderCount(rec);
    if (folders == 0) {
      items->clear();
      return 0;
    }
    bool named = false;
    for (int32_t i = 0; i < folders; ++i) {
      if (FolderName(rec, i) != folder) continue;
      named = true;
      uint32_t slot = LoadLE32(Bytes(rec, FolderEntry(i)));
      for (uint32_t n :
           BlockItems(s.file[kIndex].bytes, slot, kMaxFolderItems)) {
        if (found == kMaxVisibleItems) break;
        std::string item = PlainItem(s.file[kItems].bytes, n);
        // Items are texts: what follows the terminator does not count.
        if (!seen.insert(item.substr(0, strnlen(item.data(), kItemSize)))
                 .second)
          continue;
        items->append(item);
        ++found;
      }
    }
    if (!named) {
      items->clear();
      return 0;
    }
  }
  if (member_somewhere)
    *count = found;
  else
    items->clear();
  return 0;
}
