// Registry settings: area keys, value primitives, the setting tables, the
// start check and the first-run preparation.
#include "server/core/settings.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/registry_keys.h"
#include "platform/sjis.h"
#include "platform/socket.h"
#include "server/core/operator_notes.h"

using platform::RegResult;
using platform::RegRoot;

namespace {

// The definition folder's name, appended to the public folder after WithSlash, so the result
// always ends in a slash: "/srv/pub" becomes "/srv/pub/ZIRURE/".
constexpr char kZirure[] = "ZIRURE/";

// ---- Areas ----

RegRoot RootOfArea(int area) {
  // Areas 1 through 18 go to the local machine and every other area, including 0 and negatives, to
  // the current user. So kAreaClientApp (5) reads the machine hive, while the Startup, Common,
  // Client, Server and Users areas read the user hive.
  return (area >= 1 && area <= 18) ? RegRoot::kLocalMachine : RegRoot::kCurrentUser;
}

// An area not listed in the switch falls back to the client base key rather than failing. For
// example, kAreaUsers with subkey "\\USER_ID_003" gives the Users key path, then a backslash, then
// USER_ID_003.
std::string AreaPath(int area, const char* subkey) {
  std::string path;
  switch (area) {
    case kAreaClientApp: path = platform::kRegClientAppKey; break;
    case kAreaStartup: path = platform::kRegStartupKey; break;
    case kAreaCommon: path = platform::kRegCommonKey; break;
    case kAreaClient: path = platform::kRegClientSideKey; break;
    case kAreaServer: path = platform::kRegServerSideKey; break;
    case kAreaUsers: path = platform::kRegUsersKey; break;
    default: path = platform::kRegClientBase; break;
  }
  if (subkey != nullptr && *subkey != '\0') {
    // A subkey that already begins with a backslash, as callers pass "\\USER_ID_000", is not given
    // a second one. "USER_ID_000" and "\\USER_ID_000" therefore name the same key.
    if (*subkey != '\\') path += '\\';
    path += subkey;
  }
  return path;
}

// Reads one value of root/path into buffer (capacity *length) for the text
// primitives; see RegReadValue.
int ReadTextAt(RegRoot root, const std::string& path, const char* name, char* buffer,
               uint32_t* length, Status* status) {
  *status = 0;
  platform::RegValue v;
  // A null name becomes "", which addresses the key's default value; kSettingSplash relies on
  // this.
  RegResult r = platform::ReadRegValue(root, path, name ? name : "", &v);
  if (r == RegResult::kKeyMissing) {
    *status = kStatusKeyOpen;
    return -1;
  }
  if (r == RegResult::kValueMissing) {
    *status = kStatusValueMissing;
    *length = 2;
    // The result is 0 while *status holds kStatusValueMissing, so callers must look at the status
    // to tell an absent value from one that was read. The buffer is not touched, and *length
    // becomes 2.
    return 0;
  }
  // A null buffer is only noticed once the value is known to exist, so a missing value still
  // answers 0 with a null buffer.
  if (r != RegResult::kOk || buffer == nullptr) {
    *status = kStatusValueRead;
    return -1;
  }
  // Room for the bytes, plus a terminator unless they end with one.
  size_t need = v.data.size();
  // The room needed is the stored bytes plus a terminator, unless the last byte already is one. A
  // 16-byte name stored without a terminator needs 17, and the same name stored with its
  // terminator also needs 17. An empty value needs 1.
  if (v.data.empty() || v.data.back() != '\0') ++need;
  if (need > *length) {
    *status = kStatusValueRead;
    return -1;
  }
  std::memcpy(buffer, v.data.data(), v.data.size());
  // After the size check, data.size() can equal *length only when the last stored byte is already
  // '\0', so the terminator then overwrites that same byte. In every other case it goes right
  // after the copied bytes.
  buffer[v.data.size() < *length ? v.data.size() : *length - 1] = '\0';
  *length = static_cast<uint32_t>(std::strlen(buffer));
  return 0;
}

int WriteAt(RegRoot root, const std::string& path, const char* name, uint32_t type,
            const void* data, uint32_t size, Status* status) {
  // A null data writes an empty value whatever size says. Text callers include the terminator in
  // size; integers pass 4 bytes.
  std::string bytes(static_cast<const char*>(data), data ? size : 0);
  RegResult r = platform::WriteRegValue(root, path, name ? name : "", type, bytes);
  if (r == RegResult::kKeyMissing) {
    *status = kStatusKeyOpen;
    return -1;
  }
  // A success leaves *status as the caller set it, so each public caller clears it to 0 first.
  if (r != RegResult::kOk) {
    *status = kStatusValueWrite;
    return -1;
  }
  return 0;
}

// ---- Setting tables ----

enum class Missing { kRequired, kResultFile, kAppSwitch };

// missing decides what an absent value means in GetTextSetting: kRequired fails, kResultFile
// composes the result-file default, and kAppSwitch answers 0 with the buffer untouched. writable
// gates SetTextSetting.
struct TextSetting {
  int number;
  const char* value;
  int area;
  const char* file;  // appended to the value, for the definition files
  Missing missing;
  bool writable;
};

// The three definition-file settings read the same PUBSAVE value and differ only in the file name
// appended. kSettingSplash uses the empty name and so reads the Startup key's default value. Only
// PUB_PATH, PRV_PATH and PUBSAVE are writable.
constexpr TextSetting kTextSettings[] = {
    {kSettingPubPath, "PUB_PATH", kAreaServer, nullptr, Missing::kRequired, true},
    {kSettingViewFile, "PUBSAVE", kAreaServer, "QDBVIW.DAT", Missing::kRequired, false},
    {kSettingDataSourceFile, "PUBSAVE", kAreaServer, "QDBDSC.DAT", Missing::kRequired, false},
    {kSettingGroupFile, "PUBSAVE", kAreaServer, "QDBGRP.DAT", Missing::kRequired, false},
    {kSettingPrivatePath, "PRV_PATH", kAreaClient, nullptr, Missing::kRequired, true},
    {kSettingPubSave, "PUBSAVE", kAreaServer, nullptr, Missing::kResultFile, true},
    {kSettingSplash, "", kAreaStartup, nullptr, Missing::kResultFile, false},
    {kSettingCustom, "Custom", kAreaClientApp, nullptr, Missing::kAppSwitch, false},
};

struct IntSetting {
  int number;
  const char* value;
  int area;
  // Used by GetIntSetting both for a missing value and for a stored 0.
  int32_t fallback;
};

constexpr IntSetting kIntSettings[] = {
    {kSettingResultType, "RSTTYP", kAreaClient, 1},
    {kSettingTableLevel, "TBL_LEVEL", kAreaServer, 1},
    {kSettingPort, "SRVPORT", kAreaCommon, 4000},
    {kSettingBodyBudget, "BODY_BUDGET_MB", kAreaServer, 1024},
};

// A linear search; a number not in the table gives null, which callers report as
// kStatusSettingNumber.
const TextSetting* FindText(int number) {
  for (const auto& s : kTextSettings) {
    if (s.number == number) return &s;
  }
  return nullptr;
}

const IntSetting* FindInt(int number) {
  for (const auto& s : kIntSettings) {
    if (s.number == number) return &s;
  }
  return nullptr;
}

// Appends tail to the text in buffer; refuses (0xF101, buffer unchanged)
// what would not fit rather than cutting a path short.
int AppendToSetting(char* buffer, const char* tail, Status* status) {
  size_t used = std::strlen(buffer);
  size_t add = std::strlen(tail);
  // The limit assumes the buffer holds kSettingTextSize bytes. A 255-character PUBSAVE plus
  // "QDBVIW.DAT" (10 characters) needs 266 bytes and is refused, leaving the buffer unchanged.
  if (used + add + 1 > kSettingTextSize) {
    *status = kStatusValueRead;
    return -1;
  }
  // add + 1 copies the tail's terminator as well.
  std::memcpy(buffer + used, tail, add + 1);
  return 0;
}

// The result file used where no definition folder is stored:
// PRV_PATH + "qdbrslt" + the extension of RSTTYP.
int ResultFileDefault(char* buffer, Status* status) {
  char prv[kSettingTextSize];
  // Without PRV_PATH the default cannot be formed, and GetTextSetting's kStatusSettingRequired is
  // passed on.
  if (GetTextSetting(kSettingPrivatePath, prv, status) != 0) return -1;
  int32_t type = 0;
  if (GetIntSetting(kSettingResultType, &type, status) != 0) return -1;
  *status = 0;
  // RSTTYP 3, or any value not listed, gives ".ql1". A missing or zero RSTTYP has already become 1
  // (".csv").
  const char* ext = type == 1 ? ".csv" : type == 2 ? ".txt" : type == 4 ? ".tab" : ".ql1";
  char composed[kSettingTextSize];
  // The text is composed in a scratch copy so that buffer stays as it was when either append is
  // refused. For example, "/home/u/private/" becomes "/home/u/private/qdbrslt.csv".
  std::memcpy(composed, prv, sizeof composed);
  if (AppendToSetting(composed, "qdbrslt", status) != 0) return -1;
  if (AppendToSetting(composed, ext, status) != 0) return -1;
  std::memcpy(buffer, composed, std::strlen(composed) + 1);
  return 0;
}

std::string WithSlash(std::string folder) {
  // "pub" becomes "pub/", "pub/" stays, and "" becomes "/".
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

// Creates folder unless it exists; 0 when it exists afterwards, else why not.
platform::OsError EnsureFolder(const std::string& folder) {
  platform::Env* env = platform::Env::Current();
  if (env->IsDirectory(folder)) return 0;
  platform::OsError e = env->CreateDir(folder);
  // The folder is checked again after CreateDir, so a folder that exists after the attempt counts
  // as success whatever CreateDir returned.
  if (env->IsDirectory(folder)) return 0;
  // Something that is not a folder in its place: say that, not "exists".
  std::string bare = folder;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  // When CreateDir reported no error but no folder exists, or a file stands at the path without
  // its trailing slashes, CheckDirectory supplies the error describing that path. Otherwise
  // CreateDir's own error is returned. Stripping stops at one character, so "/" is kept.
  return e == 0 || env->FileExists(bare) ? platform::CheckDirectory(folder) : e;
}

std::string Hex(Status status) {
  char buf[16];
  // Formats at least four hex digits, e.g. 0x1 becomes "0x0001". It is used in notes when the
  // platform gives no registry error text.
  std::snprintf(buf, sizeof buf, "0x%04x", status);
  return buf;
}

// Where the operator finds a value: "HKCU\<key> in the registry folder <f>".
std::string WhereInRegistry(const std::string& key) {
  // Always names HKCU, because every key passed here is read from the current user's hive.
  return "HKCU\\" + key + " in the registry folder " + platform::RegistryFolder();
}

// A public folder to suggest: "pub/" beside the registry folder.
std::string SuggestedPublicFolder() {
  std::string reg = platform::RegistryFolder();
  while (!reg.empty() && reg.back() == '/') reg.pop_back();
  // Trailing slashes are removed first, so "a/reg/" and "a/reg" give the same suggestion.
  return platform::DirName(reg) + "pub/";
}

std::string SetPublicFolderFix(const std::string& folder) {
  // The folder is quoted so that a name with spaces stays one shell argument. The line creates the
  // folder first and adds PUB_PATH only when that succeeds.
  std::string mkdir = "mkdir -p '" + folder + "' && ";
  return "  " + mkdir +
         QlregAddCommand(platform::kRegServerSideKey, "PUB_PATH", folder);
}

}  // namespace

// ---- Primitives ----

int RegReadValue(int area, const char* subkey, const char* name, char* buffer,
                 uint32_t* length, Status* status) {
  // The root and the key path both come from the area, so one area number addresses the same key
  // for every text read.
  return ReadTextAt(RootOfArea(area), AreaPath(area, subkey), name, buffer, length, status);
}

int RegReadValue(int area, const char* subkey, const char* name, int32_t* value,
                 Status* status) {
  *status = 0;
  platform::RegValue v;
  RegResult r = platform::ReadRegValue(RootOfArea(area), AreaPath(area, subkey),
                                       name ? name : "", &v);
  if (r == RegResult::kKeyMissing) {
    *status = kStatusKeyOpen;
    return -1;
  }
  if (r == RegResult::kValueMissing) {
    *status = kStatusValueMissing;
    return 0;
  }
  // More than 4 stored bytes cannot be an integer, whatever the stored type; a 16-byte text value
  // is refused here.
  if (r != RegResult::kOk || value == nullptr || v.data.size() > 4) {
    *status = kStatusValueRead;
    return -1;
  }
  uint32_t n = 0;
  for (size_t i = v.data.size(); i > 0; --i) {
    // Bytes are taken from last to first, so the first stored byte ends up least significant.
    // Bytes 90 1f 00 00 give 0x1f90 = 8080. Fewer than 4 bytes are zero-extended, so ff ff gives
    // 65535, not -1.
    n = n << 8 | static_cast<unsigned char>(v.data[i - 1]);
  }
  *value = static_cast<int32_t>(n);
  return 0;
}

int RegWriteValue(int area, const char* name, uint32_t type, const void* data, uint32_t size,
                  Status* status) {
  *status = 0;
  // No subkey is possible here, so this cannot reach a user record under kAreaUsers; the area's
  // key must already exist.
  return WriteAt(RootOfArea(area), AreaPath(area, nullptr), name, type, data, size, status);
}

int RegCreateWriteValue(int area, const char* subkey, const char* name, uint32_t type,
                        const void* data, uint32_t size, Status* status) {
  *status = 0;
  // The path is computed once, so the key that is created and the key that is written are the
  // same.
  std::string path = AreaPath(area, subkey);
  if (platform::CreateRegKey(RegRoot::kCurrentUser, path) != RegResult::kOk) {
    *status = kStatusKeyOpen;
    return -1;
  }
  return WriteAt(RegRoot::kCurrentUser, path, name, type, data, size, status);
}

int RegCreateWriteValues(int area, const char* subkey, const RegWriteItem* items, size_t count,
                         Status* status) {
  *status = 0;
  std::string path = AreaPath(area, subkey);
  // The first edit creates the key and its parents. Each item then adds one set-value edit on that
  // path, so count 0 only creates the key.
  std::vector<platform::RegEdit> edits(1);
  edits[0].op = platform::RegEdit::kCreateKey;
  edits[0].path = path;
  for (size_t i = 0; i < count; ++i) {
    platform::RegEdit e;
    e.op = platform::RegEdit::kSetValue;
    e.path = path;
    e.value.name = items[i].name ? items[i].name : "";
    e.value.type = items[i].type;
    e.value.data.assign(static_cast<const char*>(items[i].data),
                        items[i].data ? items[i].size : 0);
    edits.push_back(std::move(e));
  }
  // All edits go to the platform in one call. Any failure, even while creating the key, is
  // reported as kStatusValueWrite, not kStatusKeyOpen.
  if (platform::ApplyRegEdits(RegRoot::kCurrentUser, edits) != RegResult::kOk) {
    *status = kStatusValueWrite;
    return -1;
  }
  return 0;
}

int RegReadAppValue(int area, const char* name, char* buffer, uint32_t* length,
                    Status* status) {
  // The area picks only the root; the key path is always the client application key.
  return ReadTextAt(RootOfArea(area), platform::kRegClientAppKey, name, buffer, length, status);
}

// ---- Typed settings ----

int GetTextSetting(int number, char* buffer, Status* status) {
  *status = 0;
  const TextSetting* s = FindText(number);
  // A null buffer is reported with the same status as an unknown number.
  if (s == nullptr || buffer == nullptr) {
    *status = kStatusSettingNumber;
    return -1;
  }
  uint32_t length = kSettingTextSize;
  int r = s->missing == Missing::kAppSwitch
              ? RegReadAppValue(s->area, s->value, buffer, &length, status)
              : RegReadValue(s->area, nullptr, s->value, buffer, &length, status);
  if (r != 0) {
    // The client application may not be installed at all.
    if (s->missing == Missing::kAppSwitch && *status == kStatusKeyOpen) return 0;
    return -1;
  }
  // A stored empty string reads as length 0 and is refused. A missing value has length 2 from
  // ReadTextAt, so it passes this check and reaches the switch below.
  if (length < 1) {
    *status = kStatusEmptyText;
    return -1;
  }
  if (*status == kStatusValueMissing) {
    switch (s->missing) {
      case Missing::kRequired:
        *status = kStatusSettingRequired;
        return -1;
      case Missing::kResultFile:
        // The composed result-file text replaces the buffer; this applies to both PUBSAVE and the
        // splash switch.
        return ResultFileDefault(buffer, status);
      case Missing::kAppSwitch:
        return 0;
    }
  }
  // The file name is only appended to a value that was actually read. For example, PUBSAVE
  // "/p/ZIRURE/" gives "/p/ZIRURE/QDBVIW.DAT".
  if (s->file != nullptr) return AppendToSetting(buffer, s->file, status);
  return 0;
}

int GetIntSetting(int number, int32_t* value, Status* status) {
  *status = 0;
  const IntSetting* s = FindInt(number);
  if (s == nullptr || value == nullptr) {
    *status = kStatusSettingNumber;
    return -1;
  }
  int32_t v = 0;
  if (RegReadValue(s->area, nullptr, s->value, &v, status) != 0) return -1;
  // A stored 0 gives the fallback with status 0, and a missing value gives it with
  // kStatusValueMissing still set. Any other value passes through unchecked: a stored SRVPORT of
  // 70000 reads as 70000, and range checks are left to CheckStartSettings.
  if (v == 0 || *status == kStatusValueMissing) v = s->fallback;
  *value = v;
  return 0;
}

int SetTextSetting(int number, const char* text, Status* status) {
  *status = 0;
  const TextSetting* s = FindText(number);
  if (s == nullptr || !s->writable) {
    *status = kStatusSettingNumber;
    return -1;
  }
  size_t len = text ? std::strlen(text) : 0;
  // len + 1 > 261 refuses anything over 260 characters, which could never be read back into a
  // kSettingTextSize buffer.
  if (len == 0 || len + 1 > kSettingTextSize) {
    *status = kStatusWriteRefused;
    return -1;
  }
  // The terminator is written too. The area's key must already exist, because RegWriteValue does
  // not create it.
  return RegWriteValue(s->area, s->value, kRegText, text, static_cast<uint32_t>(len + 1),
                       status);
}

int SetIntSetting(int number, int32_t value, Status* status) {
  *status = 0;
  const IntSetting* s = FindInt(number);
  if (s == nullptr) {
    *status = kStatusSettingNumber;
    return -1;
  }
  // Only a port of 0 is refused. Out-of-range ports and TBL_LEVEL 0 are written as given.
  if (number == kSettingPort && value == 0) {
    *status = kStatusWriteRefused;
    return -1;
  }
  return RegWriteValue(s->area, s->value, kRegInt32, &value, sizeof value, status);
}

int ReadPublicFolder(char* pub, Status* status, std::string* note) {
  const std::string key = platform::kRegServerSideKey;
  if (GetTextSetting(kSettingPubPath, pub, status) != 0) {
    // A missing server key and a missing PUB_PATH get the same note. Only the missing value is
    // renamed to kStatusNoPubPath.
    if (*status == kStatusSettingRequired || *status == kStatusKeyOpen) {
      // A missing key keeps its own status (0xF100); the fix is the same.
      if (*status == kStatusSettingRequired) *status = kStatusNoPubPath;
      *note = "the public folder is not set: no PUB_PATH under " + WhereInRegistry(key) +
              ". Set it to a folder for the server's files, for example:\n" +
              SetPublicFolderFix(SuggestedPublicFolder());
    } else if (*status == kStatusEmptyText) {
      *note = "the public folder PUB_PATH under " + WhereInRegistry(key) +
              " is empty. Set it, for example:\n" + SetPublicFolderFix(SuggestedPublicFolder());
    } else {
      *note = "cannot read PUB_PATH under " + WhereInRegistry(key) + ": " +
              (platform::RegErrorText().empty() ? Hex(*status) : platform::RegErrorText());
    }
    return -1;
  }
  // Any status left by the read is replaced by kStatusPubPathMissing once the folder check fails.
  if (platform::OsError e = platform::CheckDirectory(pub); e != 0) {
    *status = kStatusPubPathMissing;
    std::string bare = pub;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    // Trailing slashes are removed so that FileExists can find a plain file named like the folder.
    // For a file the note suggests another folder; otherwise it suggests creating pub itself.
    if (platform::Env::Current()->FileExists(bare)) {
      // Something that is no folder: making a folder there is no fix.
      *note = "the public folder " + std::string(pub) + " (PUB_PATH under " +
              WhereInRegistry(key) + ") is a file, not a folder. Point PUB_PATH at a folder:\n" +
              SetPublicFolderFix(SuggestedPublicFolder());
    } else {
      *note = "the public folder " + std::string(pub) + " (PUB_PATH under " +
              WhereInRegistry(key) + ") cannot be used: " + platform::OsErrorText(e) +
              ". Create it, or point PUB_PATH at another folder:\n" + SetPublicFolderFix(pub);
    }
    return -1;
  }
  return 0;
}

namespace {
std::mutex g_address_mu;
// Empty means no override; the mutex guards it between the start-up thread and service starts.
std::string g_address_override;
}  // namespace

void SetListenAddressOverride(const std::string& address) {
  std::lock_guard<std::mutex> lk(g_address_mu);
  g_address_override = address;
}

std::string ListenAddress() {
  {
    std::lock_guard<std::mutex> lk(g_address_mu);
    // A non-empty override is returned without reading the registry. The lock covers only this
    // check, not the registry read.
    if (!g_address_override.empty()) return g_address_override;
  }
  char text[kSettingTextSize] = {};
  uint32_t length = sizeof text;
  Status st = 0;
  // A missing SRVADDR answers 0 but leaves kStatusValueMissing, so checking st makes an absent
  // value and an unreadable one both give "".
  if (RegReadValue(kAreaCommon, nullptr, "SRVADDR", text, &length, &st) != 0 || st != 0)
    return std::string();
  // strnlen keeps the conversion inside the array.
  return std::string(text, strnlen(text, sizeof text));
}

int CheckPublicFolderWritable(const char* pub, std::string* note) {
  // Nothing is created or changed; only the system's error is turned into a note.
  platform::OsError e = platform::CheckWritableDirectory(pub);
  if (e == 0) return 0;
  *note = "the public folder " + std::string(pub) + " (PUB_PATH under " +
          WhereInRegistry(platform::kRegServerSideKey) +
          ") cannot be written by this user: " + platform::OsErrorText(e) +
          ". The server keeps its definitions and its log there: let this user write it "
          "(chown or chmod), or point PUB_PATH at another folder:\n" +
          SetPublicFolderFix(SuggestedPublicFolder());
  return -1;
}

int CheckStartSettings(Status* status) {
  *status = 0;
  // The checks run in this order: address, port, public folder, definition folder, PUBSAVE. Each
  // of the first three returns before anything is created, so a bad port or PUB_PATH leaves no
  // ZIRURE folder behind.
  std::string address = ListenAddress();
  if (!address.empty() && !platform::IsIpv4Address(address)) {
    *status = kStatusBadAddress;
    OperatorNote("the listen address '" + address + "' (SRVADDR under " +
                 WhereInRegistry(platform::kRegCommonKey) +
                 ", or --bind) is not a dotted IPv4 address. Set one, or delete SRVADDR to "
                 "listen on every address:\n  " +
                 QlregAddCommand(platform::kRegCommonKey, "SRVADDR", "127.0.0.1"));
    return -1;
  }
  int32_t port = 0;
  // With the Common key missing this fails with kStatusKeyOpen. A missing or zero SRVPORT has
  // already become 4000.
  if (GetIntSetting(kSettingPort, &port, status) != 0) {
    OperatorNote("cannot read SRVPORT under " +
                 WhereInRegistry(platform::kRegCommonKey) + ": " +
                 (platform::RegErrorText().empty() ? Hex(*status) : platform::RegErrorText()));
    return -1;
  }
  // A stored ffffffff reads as -1 and fails here, as does 70000.
  if (port < 1 || port > 65535) {
    *status = kStatusBadPort;
    OperatorNote("the port SRVPORT = " + std::to_string(port) + " under " +
                 WhereInRegistry(platform::kRegCommonKey) +
                 " is not within 1-65535. Set another, for example:\n  " +
                 QlregAddCommand(platform::kRegCommonKey, "SRVPORT", "dword:4000"));
    return -1;
  }
  char pub[kSettingTextSize];
  std::string note;
  if (ReadPublicFolder(pub, status, &note) != 0) {
    OperatorNote(note);
    return -1;
  }
  std::string zirure = WithSlash(pub) + kZirure;
  int result = 0;
  // SetTextSetting clears *status to 0, so the definition-folder failure is kept here and restored
  // after PUBSAVE is written.
  Status remembered = 0;
  // A missing ZIRURE folder is reported, but PUBSAVE is still written so
  // that the definition files are looked for in the right place.
  if (platform::OsError e = EnsureFolder(zirure); e != 0) {
    result = -1;
    remembered = kStatusZirureCreate;
    OperatorNote("cannot create the definition folder " + zirure + ": " +
                 platform::OsErrorText(e) + ". The server's user needs to be able to write " +
                 WithSlash(pub) + " (PUB_PATH)");
  }
  if (SetTextSetting(kSettingPubSave, zirure.c_str(), status) != 0) {
    OperatorNote("cannot write PUBSAVE under " +
                 WhereInRegistry(platform::kRegServerSideKey) + ": " +
                 (platform::RegErrorText().empty() ? Hex(*status) : platform::RegErrorText()));
    *status = kStatusPubSaveWrite;
    // A PUBSAVE write failure replaces any remembered definition-folder status.
    return -1;
  }
  *status = remembered;
  // This is -1 with kStatusZirureCreate when only the folder could not be made, else 0 with status
  // 0.
  return result;
}

void PrepareRegistryOnFirstRun() {
  const std::string base = platform::kRegClientBase;
  // Only the existence of the current user's Server key decides whether a first run happens; its
  // values are not looked at.
  if (platform::OpenRegKey(RegRoot::kCurrentUser, platform::kRegServerSideKey) == RegResult::kOk)
    return;
  // Keys are created parent first; each result is ignored. The empty suffix creates the base key
  // itself.
  for (const char* suffix : {"", "\\Common", "\\Server", "\\Server\\User",
                             "\\Server\\User\\USER_ID_000"}) {
    platform::CreateRegKey(RegRoot::kCurrentUser, base + suffix);
  }

  // The installation folder, at most 260 bytes, up to its terminator.
  std::string app;
  platform::RegValue v;
  if (platform::ReadRegValue(RegRoot::kLocalMachine, platform::kRegInstallKey, "AppPath",
                             &v) == RegResult::kOk) {
    app = v.data.substr(0, v.data.find('\0'));
    // The value is cut at its first NUL and then limited to kSettingTextSize - 1 = 260 bytes, so
    // SetTextSetting cannot refuse it for length.
    app.resize(platform::SjisCutLength(app.data(), app.size(), kSettingTextSize - 1));
  }

  Status status;
  // A port the operator set before the first start (it lives in another
  // key) is kept.
  platform::RegValue port;
  // Any failed read, whether of the key or of the value, leads to writing 4000. The write can
  // succeed because the Common key was created above.
  if (platform::ReadRegValue(RegRoot::kCurrentUser, platform::kRegCommonKey, "SRVPORT", &port) !=
      RegResult::kOk)
    SetIntSetting(kSettingPort, 4000, &status);
  // TBL_LEVEL 1 is written on every first run, even when the port was kept.
  SetIntSetting(kSettingTableLevel, 1, &status);
  // An empty installation folder is refused here, and there is then no
  // place for ZIRURE: a relative folder would land wherever the program
  // happened to be started.
  if (SetTextSetting(kSettingPubPath, app.c_str(), &status) != 0) return;
  std::string zirure = WithSlash(app) + kZirure;
  EnsureFolder(zirure);  // a failure is told by the start check
  // PUBSAVE is written whether or not the folder could be made.
  SetTextSetting(kSettingPubSave, zirure.c_str(), &status);
}
