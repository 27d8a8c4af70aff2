// Registry keys, values and names: the value types, the limits of keys and
// names, and how names compare. Shared by the hive store (registry.h) and
// the registry text format (reg_text.h).
#ifndef PLATFORM_REG_NAMES_H_
#define PLATFORM_REG_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class RegRoot { kCurrentUser, kLocalMachine };

// Value types, numbered as the original platform numbers them.
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;

// One value. name is empty for the key's default value; data holds the
// stored bytes exactly (a string usually ends with its terminator).
struct RegValue {
  std::string name;
  uint32_t type = kRegSz;
  std::string data;
};

// A key with its values, as listed by ReadRegTree; path is relative to the
// hive root.
struct RegKeyData {
  std::string path;
  std::vector<RegValue> values;
};

// One edit of a batch (ApplyRegEdits, platform/registry.h).
struct RegEdit {
  enum Op { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
  Op op = kCreateKey;
  // kSetValue and kDeleteValue with an empty path act on the key of the edit
  // before them, as the value lines of a .reg file follow their key line:
  // a batch of many values costs nothing per value for the key's path.
  std::string path;
  RegValue value;  // kSetValue: name, type, data; kDeleteValue: name
};
// Limits of keys and names, those of the original platform. Names count
// characters (a two-byte character is one). Every writer refuses what
// exceeds them (kError with the reason in its RegStatus), and a hive that
// holds more is damaged.
constexpr size_t kMaxRegKeyDepth = 512;          // key names below the root
constexpr size_t kMaxRegKeyNameLength = 255;     // one key name
constexpr size_t kMaxRegValueNameLength = 16383;
// True when a writer would take path (or name); false with the reason.
bool CheckRegKeyPath(const std::string& path, std::string* why);
bool CheckRegValueName(const std::string& name, std::string* why);

// Key paths: splits at '\' (never inside a two-byte character), dropping
// empty parts; compares names case-insensitively.
std::vector<std::string> SplitRegPath(const std::string& path);
bool RegNameEquals(const std::string& a, const std::string& b);

// The pieces of the checks above, for readers of hives: the limits alone
// (a stored hive is read with these), and the limits with names a hive line
// can hold (no control character, convertible to UTF-8 and back).
bool CheckRegKeyLimits(const std::vector<std::string>& parts, std::string* why);
bool CheckRegValueLimits(const std::string& name, std::string* why);
bool CheckRegKeyParts(const std::vector<std::string>& parts, std::string* why);
// The index key of a name: ASCII letters upper-cased, the bytes of a
// two-byte character as they are. Two names are equal (RegNameEquals) when
// their folded forms are.
std::string FoldRegName(const std::string& name);

}  // namespace platform

#endif  // PLATFORM_REG_NAMES_H_
