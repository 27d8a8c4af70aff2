// User records: name, password, level and deletion mark of the client
// tools' users, one registry key per record under the users' area
// (Software\Tavik\VandroSE\Client\Server\User\USER_ID_000 ... _255).
//
// Values of a record key:
//   DELETE      dword   0 live (also when absent), 1 deleted
//   NAME        string  up to 16 bytes, stored without terminator
//   USER_PASS   string  up to 8 bytes, each XOR 0x7F, without terminator
//   USER_LEVEL  dword   0 when absent
// Keys are never removed: a deleted record's number goes to the next new
// user, so the numbers in use form one run from 000. A scan stops at the
// first missing key. Names compare byte by byte, with case.
//
// Every operation returns 0 or -1 and sets *status first to 0; registry
// failures carry the settings' codes (0xF100 key missing, 0xF101, 0xF102),
// 0x100B when all 256 records hold live users, 0xC001 when the records'
// mutex cannot be had. The operations run one at a time (a process-wide
// mutex, a leaf in the lock order), so two sessions adding users at once
// get distinct records. Safe to call from any thread.
#ifndef SERVER_STORE_USER_RECORDS_H_
#define SERVER_STORE_USER_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "server/core/status.h"

constexpr int kMaxUserRecords = 256;
constexpr size_t kUserNameSize = 17;     // 16 bytes and the terminator
constexpr size_t kUserPasswordSize = 9;  // 8 bytes and the terminator
constexpr size_t kUserRecordSize = 36;
constexpr int16_t kNoUserRecord =
    256;  // record number when no record has the name

// The record as ReadUser returns it and WriteUser takes it; it crosses the
// wire unchanged (UserRecordToWire, UserRecordFromWire).
//   0 name[17]  17 password[9] (plain)  26 zero[2]  28 level (32-bit)
//   32 record number (16-bit)  34 zero[2]
struct UserRecord {
  char name[kUserNameSize] = {};
  char password[kUserPasswordSize] = {};
  int32_t level = 0;
  int16_t number = 0;
};
void UserRecordToWire(const UserRecord& r,
                      uint8_t* out);  // kUserRecordSize bytes
// Text fields are cut at their last byte, so that they always end.
UserRecord UserRecordFromWire(const uint8_t* in);

// Every byte up to the first zero XOR 0x7F, in place (its own inverse; a
// 0x7F byte becomes the end of the text).
void ScramblePassword(char* text, size_t size);

// The names of the live records in record order, kUserNameSize bytes each
// (at most kMaxUserRecords).
int ListUsers(char (*names)[kUserNameSize], int* count, Status* status);

// The record of the live user called name. A name that no record holds ends
// at the first missing key with 0xF100, or, when all 256 keys exist, gives
// number kNoUserRecord with empty password and level 0. Record 000 without
// a password reads with the default one.
int ReadUser(const char* name, UserRecord* record, Status* status);

// Writes the user called name (the record's own name field is not used):
// its existing live record, else the first deleted or unreadable one, else
// the next new key. All four values are written in one step. A null record,
// or one with an empty password and level 0 or -1, deletes the user instead.
int WriteUser(const char* name, const UserRecord* record, Status* status);

// Marks the first live record called name as deleted; success also when
// there is none.
int DeleteUser(const char* name, Status* status);

#endif  // SERVER_STORE_USER_RECORDS_H_
