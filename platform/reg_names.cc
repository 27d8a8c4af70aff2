// Registry names: value types, limits of keys and names, comparisons.
#include "platform/reg_names.h"

#include "platform/sjis.h"

namespace platform {

namespace {

unsigned char FoldAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Names may not hold NUL or other control characters: they could not be
// written on one line of a hive.
bool ValidName(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool NameConverts(const std::string& name) {
  std::string utf8, back;
  return Cp932ToUtf8Strict(name, &utf8) && Utf8ToCp932Strict(utf8, &back) && back == name;
}

// Characters of a name, a two-byte character counting one.
size_t NameLength(const std::string& name) {
  size_t n = 0;
  for (size_t i = 0; i < name.size(); ++i, ++n) {
    if (IsSjisLeadByte(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) ++i;
  }
  return n;
}

}  // namespace

// The index key of a name: ASCII letters upper-cased, the bytes of a
// two-byte character as they are. Two names are equal (RegNameEquals) when
// their folded forms are.
std::string FoldRegName(const std::string& name) {
  std::string out(name);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (IsSjisLeadByte(c) && i + 1 < out.size()) {
      ++i;
      continue;
    }
    out[i] = static_cast<char>(FoldAscii(c));
  }
  return out;
}

// The limits alone; hives are read with these.
bool CheckRegKeyLimits(const std::vector<std::string>& parts, std::string* why) {
  if (parts.size() > kMaxRegKeyDepth) {
    *why = "key path deeper than " + std::to_string(kMaxRegKeyDepth) + " levels";
    return false;
  }
  for (const auto& p : parts) {
    if (NameLength(p) > kMaxRegKeyNameLength) {
      *why = "key name longer than " + std::to_string(kMaxRegKeyNameLength) + " characters";
      return false;
    }
  }
  return true;
}

bool CheckRegValueLimits(const std::string& name, std::string* why) {
  if (NameLength(name) > kMaxRegValueNameLength) {
    *why = "value name longer than " + std::to_string(kMaxRegValueNameLength) + " characters";
    return false;
  }
  return true;
}

// The limits, and names that a hive line can hold.
bool CheckRegKeyParts(const std::vector<std::string>& parts, std::string* why) {
  if (!CheckRegKeyLimits(parts, why)) return false;
  for (const auto& p : parts) {
    if (!ValidName(p) || !NameConverts(p)) {
      *why = "invalid key name";
      return false;
    }
  }
  return true;
}

std::vector<std::string> SplitRegPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsSjisLeadByte(c) && i + 1 < path.size()) {
      cur.push_back(path[i]);
      cur.push_back(path[++i]);
      continue;
    }
    if (c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(path[i]);
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

bool RegNameEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (IsSjisLeadByte(x) && i + 1 < a.size()) {
      // A two-byte character compares exactly, trail byte included.
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (FoldAscii(x) != FoldAscii(y)) return false;
  }
  return true;
}

bool CheckRegKeyPath(const std::string& path, std::string* why) {
  std::vector<std::string> parts = SplitRegPath(path);
  if (parts.empty()) {
    *why = "empty key path";
    return false;
  }
  return CheckRegKeyParts(parts, why);
}

bool CheckRegValueName(const std::string& name, std::string* why) {
  if (!CheckRegValueLimits(name, why)) return false;
  if (!ValidName(name) || !NameConverts(name)) {
    *why = "invalid value name";
    return false;
  }
  return true;
}

}  // namespace platform
