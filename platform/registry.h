// The registry: a folder of hive files standing in for the original
// platform's registry, one file per root key.
//
// Sections: where the hives live, results, key and value operations, and
// batches of edits (value types and the limits of names: reg_names.h).
//
// Hive file (UTF-8, LF line ends):
//
//   VANDRO REGISTRY 1
//
//   [Software\Tavik\VandroSE\Client\Server]
//   "PUB_PATH"="/srv/vandro/"
//   "TBL_LEVEL"=dword:00000001
//   @="0"
//
// Every existing key has its own [path] line, parents before children. Names
// and strings are Shift-JIS (CP932) bytes in the program and UTF-8 in the
// file; a string that does not survive that conversion both ways, or whose
// stored length is not its text plus one terminator, is kept as hex(1): with
// its exact bytes. Key and value names compare case-insensitively (ASCII
// letters only, never the second byte of a two-byte character) and keep the
// case they were created with. Key paths separate parts with '\'; empty
// parts (leading, trailing or doubled separators) are ignored. Lookups go
// through an index by name, and nothing walks the tree by recursion, so a
// lookup costs the same whatever the size or depth of the hive.
//
// Concurrency. Every call is one step under two locks, always taken in this
// order:
//   1. a process-wide mutex per root (threads of this process),
//   2. flock on the hive file (other processes): shared for reads,
//      exclusive for writes.
// A write reads the hive, changes it and renames the new hive over the old
// one while it holds the exclusive lock, so concurrent writers in several
// processes never lose each other's values. A lock obtained on a file that
// was renamed away meanwhile is dropped and taken again on the current file.
// The parsed hive is cached and re-read when the file on disk is another one
// (FileIdentity); the cached file stays open so that its inode number cannot
// be reused by a later hive.
//
// Every file operation goes through Env::Current() (platform/env.h): the
// open and lock (LockFile), the reads, the identity checks and the
// replacement of the hive (ReplaceFile), so that a test can fail any of them.
//
// All functions are safe to call from any thread.
#ifndef PLATFORM_REGISTRY_H_
#define PLATFORM_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/reg_names.h"

namespace platform {

enum class RegResult {
  kOk,
  kKeyMissing,    // the key (or one of its parents) does not exist
  kValueMissing,  // the key exists, the value does not
  kError,         // I/O failure, damaged hive, invalid name: see RegStatus
};

// What a call answers: its RegResult (it converts to one, so callers compare
// it with RegResult values as they are), and for kError why: the system's
// error where one was behind it, and a text for messages.
class RegStatus {
 public:
  RegStatus(RegResult result = RegResult::kOk) : result_(result) {}  // NOLINT: implicit
  // os_error 0: nothing the system reported (a damaged hive, an invalid name).
  static RegStatus Error(std::string text, OsError os_error = 0);

  operator RegResult() const { return result_; }  // NOLINT: implicit
  RegResult result() const { return result_; }
  bool ok() const { return result_ == RegResult::kOk; }
  // The system's error behind a kError (IsNoSpace tells a full disk), else 0.
  OsError os_error() const { return os_error_; }
  // What went wrong and where, for messages ("" unless kError).
  const std::string& text() const { return text_; }

 private:
  RegResult result_;
  OsError os_error_ = 0;
  std::string text_;
};

// The folder of the hives, ending with '/': $VANDRO_REGISTRY when set, else
// $XDG_CONFIG_HOME/vandro-se/registry/, else ~/.config/vandro-se/registry/.
// Evaluated at every call, so a test may point it elsewhere at any time.
std::string RegistryFolder();
// The hive file of a root: RegistryFolder() + "HKEY_CURRENT_USER.reg" or
// "HKEY_LOCAL_MACHINE.reg".
std::string HivePath(RegRoot root);
// "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
const char* RegRootName(RegRoot root);

// The text of this thread's last call: why it answered kError, "" when it
// did not. For callers that pass on only a status number of their own; the
// status a call returns says the same.
const std::string& RegErrorText();

// kOk when the key exists, kKeyMissing when it does not.
RegStatus OpenRegKey(RegRoot root, const std::string& path);
// Creates the key and every missing parent; kOk also when it existed.
// *created (optional) tells whether anything was created.
RegStatus CreateRegKey(RegRoot root, const std::string& path, bool* created = nullptr);
// Reads one value (empty name: the default value) into *out.
RegStatus ReadRegValue(RegRoot root, const std::string& path, const std::string& name,
                       RegValue* out);
// Writes one value into an existing key (kKeyMissing otherwise), replacing a
// value of the same name but keeping that value's name as it was spelt.
RegStatus WriteRegValue(RegRoot root, const std::string& path, const std::string& name,
                        uint32_t type, const std::string& data);
// kValueMissing when there was no such value.
RegStatus DeleteRegValue(RegRoot root, const std::string& path, const std::string& name);
// Removes the key with all its subkeys and values. The hive root itself
// cannot be removed (kError).
RegStatus DeleteRegKey(RegRoot root, const std::string& path);
// Values and subkey names of one key, in the order they were created.
RegStatus ListRegValues(RegRoot root, const std::string& path, std::vector<RegValue>* out);
RegStatus ListRegSubkeys(RegRoot root, const std::string& path,
                         std::vector<std::string>* out);
// The key and all keys below it, parents first, read as one consistent view.
// An empty path lists the whole hive (without an entry for the root).
RegStatus ReadRegTree(RegRoot root, const std::string& path, std::vector<RegKeyData>* out);

// A batch of edits (RegEdit, platform/reg_names.h) applied in one step:
// either all of them reach the hive or none does.
// kSetValue creates missing keys; deleting something that does not exist is
// not an error. kError (nothing written) when any edit is invalid, including
// a value edit with an empty path and no edit with a path before it.
RegStatus ApplyRegEdits(RegRoot root, const std::vector<RegEdit>& edits);

}  // namespace platform

#endif  // PLATFORM_REGISTRY_H_
