// User records: the wire form, password scrambling, the scans over the
// record keys, and the four operations.
#include "server/store/user_records.h"

#include <cstdio>
#include <cstring>

#include "platform/mutex.h"
#include "server/core/memory.h"
#include "server/core/settings.h"
#include "server/core/sync.h"
#include "server/store/user_texts.h"

namespace {

// ListUsers, ReadUser, WriteUser and DeleteUser hold this for their whole run. As a result, a
// write scan and the write that follows it see the same records, and the helpers below always run
// under it.
platform::TimedMutex user_mutex;

struct RecordKey {
  char subkey[24];
  explicit RecordKey(int number) {
    // For example, record 7 yields the key format filled with 007; snprintf keeps the text within
    // the 24 bytes.
    std::snprintf(subkey, sizeof subkey, kTxtUserKeyFormat, number);
  }
};

// "DELETE" of record n: 0 and *deleted when read (an absent value is
// live); -1 with the registry's status (0xF100 when the key is missing).
int ReadDeleteMark(int n, bool* deleted, Status* status) {
  int32_t mark = 0;
  if (RegReadValue(kAreaUsers, RecordKey(n).subkey, kTxtUserDelete, &mark,
                   status) != 0)
    return -1;
  *deleted = mark != 0;
  *status = 0;
  return 0;
}

// "NAME" of record n; an absent value is the empty name.
int ReadName(int n, char* name, Status* status) {
  name[0] = '\0';
  // In and out length: the buffer has room for 16 name bytes and a terminator.
  uint32_t length = kUserNameSize;
  if (RegReadValue(kAreaUsers, RecordKey(n).subkey, kTxtUserName, name, &length,
                   status) != 0)
    return -1;
  *status = 0;
  return 0;
}

// The record numbers that a scan finds for name.
struct Scan {
  int match = -1;  // the live record of that name
  int free =
      -1;  // the first deleted or unreadable record, or the first missing key
};

// Runs over the records as a new or changed user needs it (see WriteUser).
int ScanForWrite(const char* name, Scan* scan, Status* status) {
  // For example, with records 000–002 present, 001 deleted and no match, free becomes 1 and the
  // loop stops at the missing key 003. It keeps looking past free records for a live match.
  for (int n = 0; n < kMaxUserRecords; ++n) {
    bool deleted = false;
    if (ReadDeleteMark(n, &deleted, status) != 0) {
      // Only a missing key counts as the end of the records; any other registry failure aborts the
      // scan.
      if (*status != kStatusKeyOpen) return -1;
      // The first missing key is the next new record, used only when no earlier record was free.
      if (scan->free < 0) scan->free = n;
      break;
    }
    if (deleted) {
      if (scan->free < 0) scan->free = n;
      continue;
    }
    char stored[kUserNameSize];
    // An unreadable name is treated like a deleted record, so its key may be overwritten.
    if (ReadName(n, stored, status) != 0) {
      if (scan->free < 0) scan->free = n;
      continue;
    }
    if (std::strcmp(stored, name) == 0) {
      scan->match = n;
      break;
    }
  }
  *status = 0;
  return 0;
}

// Caller holds user_mutex. Only the DELETE value becomes 1; NAME, password and level stay in the
// key until the record is reused.
int DeleteUserHeld(const char* name, Status* status) {
  for (int n = 0; n < kMaxUserRecords; ++n) {
    bool deleted = false;
    if (ReadDeleteMark(n, &deleted, status) != 0) {
      if (*status != kStatusKeyOpen) return -1;
      // Reaching the first missing key without a match is success.
      break;
    }
    if (deleted) continue;
    char stored[kUserNameSize];
    if (ReadName(n, stored, status) != 0) continue;
    if (std::strcmp(stored, name) != 0) continue;
    int32_t mark = 1;
    return RegCreateWriteValue(kAreaUsers, RecordKey(n).subkey, kTxtUserDelete,
                               kRegInt32, &mark, sizeof mark, status);
  }
  *status = 0;
  return 0;
}

}  // namespace

// Zero-fills all kUserRecordSize bytes first, so the terminators after name and password and the
// padding at 26–27 and 34–35 need no separate writes.
void UserRecordToWire(const UserRecord& r, uint8_t* out) {
  std::memset(out, 0, kUserRecordSize);
  // At most 16 name bytes and 8 password bytes are copied, so bytes 16 and 25 always stay zero and
  // each text ends inside its field.
  std::memcpy(out, r.name, strnlen(r.name, kUserNameSize - 1));
  std::memcpy(out + 17, r.password, strnlen(r.password, kUserPasswordSize - 1));
  // Level and number go out little-endian whatever the host order; the number keeps only its low
  // 16 bits.
  StoreLE32(out + 28, static_cast<uint32_t>(r.level));
  StoreLE16(out + 32, static_cast<uint16_t>(r.number));
}

UserRecord UserRecordFromWire(const uint8_t* in) {
  UserRecord r;
  // strnlen caps each copy at 16 or 8 bytes, and the default-initialised record supplies the
  // terminator; this is how an unterminated wire field gets cut.
  std::memcpy(r.name, in,
              strnlen(reinterpret_cast<const char*>(in), kUserNameSize - 1));
  std::memcpy(
      r.password, in + 17,
      strnlen(reinterpret_cast<const char*>(in + 17), kUserPasswordSize - 1));
  r.level = static_cast<int32_t>(LoadLE32(in + 28));
  r.number = static_cast<int16_t>(LoadLE16(in + 32));
  return r;
}

void ScramblePassword(char* text, size_t size) {
  for (size_t i = 0; i < size && text[i] != '\0'; ++i) text[i] ^= 0x7F;
}

// names must have room for kMaxUserRecords entries. Each name is read straight into names[*count],
// so a failure part-way leaves the earlier entries filled and *count at the number read so far.
int ListUsers(char (*names)[kUserNameSize], int* count, Status* status) {
  *status = 0;
  *count = 0;
  MutexLock lock(&user_mutex);
  if (!lock.ok()) {
    *status = lock.status();
    return -1;
  }
  for (int n = 0; n < kMaxUserRecords; ++n) {
    bool deleted = false;
    // The first missing key ends the list normally; any other registry error fails the whole call.
    if (ReadDeleteMark(n, &deleted, status) != 0) {
      if (*status != kStatusKeyOpen) return -1;
      break;
    }
    if (deleted) continue;
    // Unlike the write scan, an unreadable name here fails the whole listing instead of being
    // skipped.
    if (ReadName(n, names[*count], status) != 0) return -1;
    ++*count;
  }
  *status = 0;
  return 0;
}

int ReadUser(const char* name, UserRecord* record, Status* status) {
  *status = 0;
  *record = UserRecord{};
  MutexLock lock(&user_mutex);
  if (!lock.ok()) {
    *status = lock.status();
    return -1;
  }
  int match = kNoUserRecord;
  // A missing key is a failure here, not an end, so an unknown name fails with 0xF100 unless all
  // 256 keys exist. When every key exists and none matches, match stays 256.
  for (int n = 0; n < kMaxUserRecords && match == kNoUserRecord; ++n) {
    bool deleted = false;
    if (ReadDeleteMark(n, &deleted, status) != 0) return -1;
    if (deleted) continue;
    char stored[kUserNameSize];
    if (ReadName(n, stored, status) != 0) return -1;
    if (std::strcmp(stored, name) == 0) match = n;
  }
  // 256 (kNoUserRecord) is stored when nothing matched; the record is still returned with the
  // caller's name.
  record->number = static_cast<int16_t>(match);
  if (match != kNoUserRecord) {
    RecordKey key(match);
    uint32_t length = kUserPasswordSize;
    if (RegReadValue(kAreaUsers, key.subkey, kTxtUserPass, record->password,
                     &length, status) != 0)
      return -1;
    // Passwords are stored scrambled; applying the XOR again restores the plain text.
    ScramblePassword(record->password, kUserPasswordSize);
    if (match == 0 && record->password[0] == '\0')
      std::strcpy(record->password, kTxtDefaultPassword);
    int32_t level = 0;
    // A level that cannot be read counts as 0; its status is overwritten below.
    if (RegReadValue(kAreaUsers, key.subkey, kTxtUserLevel, &level, status) !=
        0)
      level = 0;
    record->level = level;
  }
  // record was zeroed at the start and at most 16 bytes are copied, so the name stays terminated.
  std::strncpy(record->name, name, kUserNameSize - 1);
  *status = 0;
  return 0;
}

int WriteUser(const char* name, const UserRecord* record, Status* status) {
  *status = 0;
  MutexLock lock(&user_mutex);
  if (!lock.ok()) {
    *status = lock.status();
    return -1;
  }
  // Null, or an empty password with level 0 or -1, goes to deletion under the lock already held.
  // An empty password with any other level, such as 4, is stored.
  if (record == nullptr || (record->password[0] == '\0' &&
                            (record->level == 0 || record->level == -1)))
    return DeleteUserHeld(name, status);
  Scan scan;
  if (ScanForWrite(name, &scan, status) != 0) return -1;
  // An existing live record wins over a free one even when the free one comes earlier, so a
  // changed user keeps its number.
  int n = scan.match >= 0 ? scan.match : scan.free;
  // Only possible when all 256 keys exist and each holds a different live user.
  if (n < 0) {
    *status = kStatusUserRecord;
    return -1;
  }
  // The password is copied into a zeroed 9-byte buffer and scrambled there, leaving the caller's
  // record untouched.
  char password[kUserPasswordSize] = {};
  std::memcpy(password, record->password,
              strnlen(record->password, kUserPasswordSize - 1));
  ScramblePassword(password, sizeof password);
  // DELETE is written as 0, so a reused deleted record becomes live again.
  int32_t live = 0;
  int32_t level = record->level;
  const RegWriteItem values[] = {
      {kTxtUserDelete, kRegInt32, &live, sizeof live},
      {kTxtUserName, kRegText, name,
       static_cast<uint32_t>(strnlen(name, kUserNameSize - 1))},
      {kTxtUserPass, kRegText, password,
       static_cast<uint32_t>(std::strlen(password))},
      {kTxtUserLevel, kRegInt32, &level, sizeof level},
  };
  return RegCreateWriteValues(kAreaUsers, RecordKey(n).subkey, values,
                              std::size(values), status);
}

int DeleteUser(const char* name, Status* status) {
  *status = 0;
  MutexLock lock(&user_mutex);
  if (!lock.ok()) {
    *status = lock.status();
    return -1;
  }
  return DeleteUserHeld(name, status);
}
