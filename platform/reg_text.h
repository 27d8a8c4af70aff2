// Registry text files: hives, exports and Windows .reg files.
//
// One format, written and read here for the hive store and for qlreg alike
// (hive format: UTF-8, LF, "VANDRO REGISTRY 1" first; REGEDIT4 files are
// CP932 and version-5 files UTF-16LE).
#ifndef PLATFORM_REG_TEXT_H_
#define PLATFORM_REG_TEXT_H_

#include <map>
#include <string>
#include <vector>

#include "platform/reg_names.h"

namespace platform {

// The first line of a hive file.
extern const char kHiveHeader[];

enum class RegTextFormat {
  kHive,      // "VANDRO REGISTRY 1", UTF-8
  kRegedit4,  // "REGEDIT4", Shift-JIS
  kRegedit5,  // "Windows Registry Editor Version 5.00", UTF-16LE (or UTF-8)
};

struct RegTextEntry {
  enum Kind { kKey, kDeleteKey, kValue, kDeleteValue };
  Kind kind = kKey;
  std::string path;  // as written between the brackets, converted to CP932
  RegValue value;    // kValue: name, type, data; kDeleteValue: name
  int line = 0;
};

// Parses a whole file, recognising its format by its first line (after a
// byte-order mark). Strings come back as CP932 with their terminator; hex(1),
// hex(2) and hex(7) data of version-5 files, which are UTF-16LE, are turned
// into CP932 too. Lines ending with '\' continue on the next line; ';' starts
// a comment line. false with *error naming the line on any malformed input.
bool ParseRegText(const std::string& bytes, RegTextFormat* format,
                  std::vector<RegTextEntry>* entries, std::string* error);

// Splits a key named with its root ("HKCU\\path", "HKEY_LOCAL_MACHINE\\path",
// any case; the root may stand alone) into the root and the path below it.
bool ParseRootedRegKey(const std::string& key, RegRoot* root, std::string* path);

// The edits an import of the parsed file makes, per root, in file order.
// Key paths begin with their root; in a hive file, whose paths have none,
// they go under hive_root. Values after a "[-KEY]" line are ignored, as the
// original platform does. false with *error naming the line for a key
// outside both roots, a root key itself, or a key or value name beyond the
// registry's limits.
bool RegTextToEdits(const std::vector<RegTextEntry>& entries, RegTextFormat format,
                    RegRoot hive_root, std::map<RegRoot, std::vector<RegEdit>>* edits,
                    std::string* error);

// The text of one value line ("name"=data, without line end), as hives and
// exports write it.
std::string FormatRegValueLine(const RegValue& value);

// A whole hive text of the keys, in their order: the header line, then for
// each key a blank line, its "[path]" line and its value lines.
std::string FormatHiveText(const std::vector<RegKeyData>& keys);

}  // namespace platform

#endif  // PLATFORM_REG_TEXT_H_
