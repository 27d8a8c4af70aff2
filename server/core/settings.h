// The server's settings in the registry: the primitives that read and write
// one value of an area, the typed settings addressed by number, the check
// that the start command runs, and the registry preparation of a first run.
//
// Areas choose the root and the key: areas 1-18 live under the local
// machine, every other area under the current user.
//
//   area  key (under Software\Tavik)        holds
//   5     Lumora\3.0 (local machine)        Custom (splash switch)
//   22    VandroSE\Client\Startup           default value (splash switch)
//   30    VandroSE\Client\Common            SRVPORT, SRVADDR
//   40    VandroSE\Client\Client            PRV_PATH, RSTTYP
//   50    VandroSE\Client\Server            PUB_PATH, PUBSAVE, TBL_LEVEL,
//                                           BODY_BUDGET_MB
//   51    VandroSE\Client\Server\User       user records, one subkey each
//   other VandroSE\Client
//
// Every function returns 0 or -1 and sets *status to 0 first, then to one of
// the registry codes of server/core/status.h. Each call opens and closes its
// own key, so all of them are safe to call from any thread.
#ifndef SERVER_CORE_SETTINGS_H_
#define SERVER_CORE_SETTINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "server/core/status.h"

// Setting numbers. Text settings:
constexpr int kSettingPubPath = 11;         // PUB_PATH, the public folder
constexpr int kSettingViewFile = 12;        // PUBSAVE + "QDBVIW.DAT"
constexpr int kSettingDataSourceFile = 13;  // PUBSAVE + "QDBDSC.DAT"
constexpr int kSettingGroupFile = 14;       // PUBSAVE + "QDBGRP.DAT"
constexpr int kSettingPrivatePath = 16;     // PRV_PATH, the private folder
constexpr int kSettingPubSave = 25;         // PUBSAVE, the definition folder
constexpr int kSettingSplash = 52;          // default value of the startup key
constexpr int kSettingCustom = 54;          // Custom of the client application key
// Integer settings:
constexpr int kSettingResultType = 5;  // RSTTYP, default 1
constexpr int kSettingTableLevel = 7;  // TBL_LEVEL, default 1
constexpr int kSettingPort = 9;        // SRVPORT, default 4000
// BODY_BUDGET_MB: MiB of request bodies all sessions may hold at once,
// default 1024 (server/core/body_budget.h).
constexpr int kSettingBodyBudget = 60;

// Areas.
constexpr int kAreaClientApp = 5;
constexpr int kAreaStartup = 22;
constexpr int kAreaCommon = 30;
constexpr int kAreaClient = 40;
constexpr int kAreaServer = 50;
constexpr int kAreaUsers = 51;

// Size of every text setting buffer: 260 characters and the terminator.
constexpr size_t kSettingTextSize = 261;

// Value types of RegWriteValue and RegCreateWriteValue.
constexpr uint32_t kRegText = platform::kRegSz;
constexpr uint32_t kRegInt32 = platform::kRegDword;

// ---- Primitives ----

// Reads value name (null or "": the key's default value) of the area's key,
// with subkey (may be null) appended to its path, into buffer. *length is
// the buffer's size on entry and the string length of its contents on
// success. The stored type is not checked: the stored bytes are copied.
// Key missing: 0xF100, -1. Value missing: 0xF005, *length 2, result 0,
// buffer untouched. Other failures: 0xF101, -1.
// A value whose bytes and terminator do not fit the buffer is refused with
// 0xF101 and the buffer untouched, rather than cut: a cut path would name
// another folder.
int RegReadValue(int area, const char* subkey, const char* name, char* buffer,
                 uint32_t* length, Status* status);
// The integer variant: the stored bytes (at most 4, little-endian) become
// *value. Missing value: 0xF005, result 0, *value untouched.
int RegReadValue(int area, const char* subkey, const char* name, int32_t* value,
                 Status* status);
// Writes size bytes of data as a value of type kRegText or kRegInt32 into
// the area's existing key (0xF100 when it does not exist; 0xF102 when the
// write fails). Text callers pass the terminator in size.
int RegWriteValue(int area, const char* name, uint32_t type, const void* data, uint32_t size,
                  Status* status);
// Creates the area's key with subkey appended (and its parents) under the
// current user whatever the area's root (0xF100 on failure), then writes
// like RegWriteValue (0xF102).
int RegCreateWriteValue(int area, const char* subkey, const char* name, uint32_t type,
                        const void* data, uint32_t size, Status* status);
// One value of a batch for RegCreateWriteValues.
struct RegWriteItem {
  const char* name;
  uint32_t type;  // kRegText or kRegInt32
  const void* data;
  uint32_t size;
};
// As RegCreateWriteValue for several values of one key, in one step: the
// key is created and either every value is written or none is (0xF102).
int RegCreateWriteValues(int area, const char* subkey, const RegWriteItem* items, size_t count,
                         Status* status);
// RegReadValue on the client application key (Software\Tavik\Lumora\3.0),
// under the root of the area.
int RegReadAppValue(int area, const char* name, char* buffer, uint32_t* length,
                    Status* status);

// ---- Typed settings ----

// Reads a text setting into buffer (kSettingTextSize bytes).
// 0xF003 for an unknown number or a null buffer; 0xF103 for an empty text;
// 0xF002 when a required setting is missing. Missing PUBSAVE (25) or splash
// switch (52) read as PRV_PATH + "qdbrslt" + an extension chosen by RSTTYP
// (1 ".csv", 2 ".txt", 4 ".tab", else ".ql1"). Setting 54 answers 0 with
// the buffer untouched when its key or value is missing (status 0xF100 or
// 0xF005). A composed text that would not fit the buffer is refused with
// 0xF101.
int GetTextSetting(int number, char* buffer, Status* status);
// Reads an integer setting; a stored 0 or a missing value gives the default
// (status 0 or 0xF005, result 0). *value is set only when the result is 0.
int GetIntSetting(int number, int32_t* value, Status* status);
// Writes PUB_PATH (11), PRV_PATH (16) or PUBSAVE (25). An empty text, or
// one longer than 260 bytes that could never be read back, is refused with
// 0xF006 and nothing written; other numbers 0xF003.
int SetTextSetting(int number, const char* text, Status* status);
// Writes SRVPORT (9; 0 refused with 0xF006), TBL_LEVEL (7) or RSTTYP (5).
int SetIntSetting(int number, int32_t value, Status* status);

// Reads PUB_PATH into pub (kSettingTextSize bytes) and checks that it names
// an existing folder: 0xF032 when it has no value, 0xF100 when the server's
// key is missing, 0xF033 when it is not a folder, else the status of the
// read. On failure *note tells the operator
// what is wrong, the system's reason and the qlreg line that sets PUB_PATH.
int ReadPublicFolder(char* pub, Status* status, std::string* note);
// 0 when this user can create files in the public folder pub; else -1 and
// *note says so and how to mend it.
int CheckPublicFolderWritable(const char* pub, std::string* note);

// The IPv4 address the service listens on: the command line's --bind when
// one was given, else SRVADDR (REG_SZ beside SRVPORT, in the Common key),
// else "" (every address). Read at every service start; a value
// that cannot be read counts as absent.
std::string ListenAddress();
// Sets the command line's address, which wins over SRVADDR ("" : none).
// Called once at start-up, before any service start.
void SetListenAddressOverride(const std::string& address);

// The start command's check: SRVPORT within 1-65535 (0xF031), the listen
// address a dotted IPv4 address or none (0xF034), PUB_PATH
// present (0xF032) and an existing folder (0xF033); creates PUB_PATH +
// "ZIRURE/" when missing (0xF051 on failure, the check still goes on) and
// writes it as PUBSAVE (0xF007 on failure). Each failure is also told as an
// operator note (server/core/operator_notes.h).
int CheckStartSettings(Status* status);

// First run: unless the current user's key
// Software\Tavik\VandroSE\Client\Server exists, creates the client tree
// and writes SRVPORT 4000, TBL_LEVEL 1, PUB_PATH = the installation folder
// (AppPath of the local machine's Software\Tavik\Vandro SE Server\1.0.0.0)
// and PUBSAVE = its "ZIRURE/" folder, which it creates. Failures are
// ignored: start-up goes on.
void PrepareRegistryOnFirstRun();

#endif  // SERVER_CORE_SETTINGS_H_
