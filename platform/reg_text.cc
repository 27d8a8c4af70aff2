// Registry text: the parser of hive files, exports and Windows .reg files,
// and the writer of value lines and whole hive texts. Shared by the hive
// store and qlreg, so both read and write exactly one format.
#include "platform/reg_text.h"

#include <cstdio>
#include <cstring>

#include "platform/sjis.h"

namespace platform {

namespace {

// The first line of a file picks its format: one of these two headers, or kHiveHeader for a hive
// (DecodeRegText).
constexpr char kRegedit4Header[] = "REGEDIT4";
constexpr char kRegedit5Header[] = "Windows Registry Editor Version 5.00";

// ---- The registry text parser ----

int HexDigit(char c) {
  // Gives the value of one hex digit in either case, or -1, which every caller treats as a
  // rejection of the input.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void SkipSpaces(const std::string& s, size_t* i) {
  while (*i < s.size() && (s[*i] == ' ' || s[*i] == '\t')) ++*i;
}

// A quoted text starting at s[*i] == '"', with \\ and \" escapes; *i ends
// after the closing quote.
bool ParseQuoted(const std::string& s, size_t* i, std::string* out, std::string* error) {
  out->clear();
  ++*i;
  while (*i < s.size()) {
    char c = s[*i];
    if (c == '"') {
      ++*i;
      return true;
    }
    if (c == '\\') {
      if (*i + 1 >= s.size() || (s[*i + 1] != '\\' && s[*i + 1] != '"')) {
        *error = "unknown escape in quoted text";
        return false;
      }
      out->push_back(s[*i + 1]);
      *i += 2;
      continue;
    }
    out->push_back(c);
    ++*i;
  }
  *error = "quoted text without closing quote";
  return false;
}

// Reads comma-separated two-digit hex bytes from s[i] on. An empty or all-blank list gives no
// bytes, while a single digit, a trailing comma or anything after the last byte fails. Example:
// "0a, ff" gives the bytes 0x0A and 0xFF.
bool ParseHexBytes(const std::string& s, size_t i, std::string* out, std::string* error) {
  out->clear();
  SkipSpaces(s, &i);
  if (i == s.size()) return true;
  for (;;) {
    SkipSpaces(s, &i);
    if (i + 2 > s.size() || HexDigit(s[i]) < 0 || HexDigit(s[i + 1]) < 0) {
      *error = "bad hex byte list";
      return false;
    }
    out->push_back(static_cast<char>(HexDigit(s[i]) * 16 + HexDigit(s[i + 1])));
    i += 2;
    SkipSpaces(s, &i);
    if (i == s.size()) return true;
    if (s[i] != ',') {
      *error = "bad hex byte list";
      return false;
    }
    ++i;
  }
}

bool ToCp932(const std::string& utf8, std::string* out, std::string* error) {
  if (!Utf8ToCp932Strict(utf8, out)) {
    *error = "text that has no Shift-JIS form";
    return false;
  }
  return true;
}

// The data after '=' of a value line.
bool ParseValueData(const std::string& s, size_t i, RegTextFormat format, RegValue* v,
                    std::string* error) {
  SkipSpaces(s, &i);
  // A quoted value is always REG_SZ: the UTF-8 text is converted to Shift-JIS and given one zero
  // byte at the end, and only blanks may follow the closing quote.
  if (i < s.size() && s[i] == '"') {
    std::string text;
    if (!ParseQuoted(s, &i, &text, error)) return false;
    SkipSpaces(s, &i);
    if (i != s.size()) {
      *error = "text after the closing quote";
      return false;
    }
    if (!ToCp932(text, &v->data, error)) return false;
    v->data.push_back('\0');
    v->type = kRegSz;
    return true;
  }
  std::string rest = s.substr(i);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  // Takes one to eight hex digits, stored little-endian: dword:00000102 gives n = 0x102 and the
  // data bytes 02 01 00 00.
  if (rest.compare(0, 6, "dword:") == 0) {
    std::string digits = rest.substr(6);
    if (digits.empty() || digits.size() > 8) {
      *error = "bad dword";
      return false;
    }
    uint32_t n = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) {
        *error = "bad dword";
        return false;
      }
      n = n * 16 + static_cast<uint32_t>(d);
    }
    v->type = kRegDword;
    v->data.assign(4, '\0');
    for (int b = 0; b < 4; ++b) v->data[b] = static_cast<char>((n >> (8 * b)) & 0xFF);
    return true;
  }
  if (rest.compare(0, 4, "hex:") == 0) {
    v->type = kRegBinary;
    return ParseHexBytes(rest, 4, &v->data, error);
  }
  if (rest.compare(0, 4, "hex(") == 0) {
    // The type lies between "hex(" and "):", one to eight hex digits (close at most 12): hex(7):
    // gives type 7, kRegMultiSz.
    size_t close = rest.find("):", 4);
    if (close == std::string::npos || close == 4 || close > 12) {
      *error = "bad hex(type)";
      return false;
    }
    uint32_t type = 0;
    for (size_t k = 4; k < close; ++k) {
      int d = HexDigit(rest[k]);
      if (d < 0) {
        *error = "bad hex(type)";
        return false;
      }
      type = type * 16 + static_cast<uint32_t>(d);
    }
    v->type = type;
    if (!ParseHexBytes(rest, close + 2, &v->data, error)) return false;
    // Version-5 files hold the string types as UTF-16LE.
    if (format == RegTextFormat::kRegedit5 &&
        (type == kRegSz || type == kRegExpandSz || type == kRegMultiSz)) {
      // The bytes are converted to UTF-8 and then to Shift-JIS; an odd byte count fails before any
      // conversion. In the other formats, the listed bytes are stored unchanged.
      std::string utf8, cp932;
      if (v->data.size() % 2 != 0 || !Utf16LeToUtf8(v->data, &utf8) ||
          !ToCp932(utf8, &cp932, error)) {
        *error = "string data that is not convertible UTF-16LE";
        return false;
      }
      v->data = cp932;
    }
    return true;
  }
  *error = "unknown value data";
  return false;
}

// Parses one logical line into e as a key, a key deletion, a value or a value deletion, or sets
// skip. The error holds only the reason; ParseRegText prefixes the line number.
bool ParseLine(const std::string& s, RegTextFormat format, RegTextEntry* e, bool* skip,
               std::string* error) {
  *skip = false;
  size_t i = 0;
  SkipSpaces(s, &i);
  // Blank lines, and lines whose first non-blank character is ';', yield no entry.
  if (i == s.size() || s[i] == ';') {
    *skip = true;
    return true;
  }
  if (s[i] == '[') {
    // Trailing blanks are trimmed before ']' is looked for, and the path is everything between the
    // brackets, so "[]" gives an empty path that is not refused here.
    size_t end = s.size();
    while (end > i && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
    if (end <= i + 1 || s[end - 1] != ']') {
      *error = "key line without closing bracket";
      return false;
    }
    std::string path = s.substr(i + 1, end - i - 2);
    e->kind = RegTextEntry::kKey;
    // "[-KEY]" deletes a key in .reg files; a hive only lists keys that
    // exist, so there it is a key whose name begins with '-'.
    if (format != RegTextFormat::kHive && !path.empty() && path[0] == '-') {
      e->kind = RegTextEntry::kDeleteKey;
      path.erase(0, 1);
    }
    if (!ToCp932(path, &e->path, error)) return false;
    return true;
  }
  // Resets the value so that a reused entry keeps no old name, type or data; '@' stands for the
  // default value, kept as an empty name.
  e->value = RegValue();
  if (s[i] == '@') {
    ++i;
  } else if (s[i] == '"') {
    std::string name;
    if (!ParseQuoted(s, &i, &name, error)) return false;
    if (!ToCp932(name, &e->value.name, error)) return false;
  } else {
    *error = "line is neither a key nor a value";
    return false;
  }
  SkipSpaces(s, &i);
  if (i == s.size() || s[i] != '=') {
    *error = "value without '='";
    return false;
  }
  ++i;
  SkipSpaces(s, &i);
  // Only a remainder of exactly "-" deletes the value; any other data is parsed and typed.
  if (s.compare(i, std::string::npos, "-") == 0) {
    e->kind = RegTextEntry::kDeleteValue;
    return true;
  }
  e->kind = RegTextEntry::kValue;
  return ParseValueData(s, i, format, &e->value, error);
}

// The file's text as UTF-8, and its format from the first line.
bool DecodeRegText(const std::string& bytes, RegTextFormat* format, std::string* text,
                   std::string* error) {
  std::string utf8;
  // Bytes that start with FF FE are read as UTF-16LE after those two bytes; bytes that start with
  // the three checked below lose them; anything else is used as it is.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (!Utf16LeToUtf8(bytes.substr(2), &utf8)) {
      *error = "line 1: not valid UTF-16LE";
      return false;
    }
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    utf8 = bytes.substr(3);
  } else {
    utf8 = bytes;
  }
  size_t eol = utf8.find('\n');
  std::string first = utf8.substr(0, eol);
  if (!first.empty() && first.back() == '\r') first.pop_back();
  if (first == kHiveHeader) {
    *format = RegTextFormat::kHive;
    *text = utf8;
  } else if (first == kRegedit5Header) {
    *format = RegTextFormat::kRegedit5;
    *text = utf8;
  } else if (first == kRegedit4Header) {
    *format = RegTextFormat::kRegedit4;
    // Here the text is the raw bytes converted from Shift-JIS, not utf8 above, which served only
    // to read the header line.
    if (!Cp932ToUtf8Strict(bytes, text)) {
      *error = "REGEDIT4 file that is not Shift-JIS text";
      return false;
    }
  } else {
    *error = "line 1: not a registry file";
    return false;
  }
  return true;
}

// ---- Hive serialisation ----

void AppendEscaped(const std::string& s, std::string* out) {
  for (char c : s) {
    // Escapes exactly the two characters that ParseQuoted accepts after a backslash, so a written
    // name or text reads back unchanged.
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
}

void AppendHex(const std::string& bytes, std::string* out) {
  // Writes two lower-case hex digits per byte, comma-separated on one line: bytes 0x0A 0xFF give
  // "0a,ff", which ParseHexBytes reads back.
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out->push_back(',');
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    out->push_back(kDigits[b >> 4]);
    out->push_back(kDigits[b & 15]);
  }
}

// The UTF-8 form of a REG_SZ that can be written as "text": one terminator
// at the end and nowhere else, no line-breaking characters, and a
// conversion that gives back the same bytes.
bool PlainText(const RegValue& v, std::string* utf8) {
  // The terminator is dropped, and the Shift-JIS to UTF-8 round trip must be exact, because
  // ParseValueData converts the quoted text back and appends one zero byte.
  if (v.type != kRegSz || v.data.empty() || v.data.back() != '\0') return false;
  std::string text = v.data.substr(0, v.data.size() - 1);
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  std::string back;
  return Cp932ToUtf8Strict(text, utf8) && Utf8ToCp932Strict(*utf8, &back) && back == text;
}

// Names that do not convert are written lossily; CreateRegKey and the
// writers refuse them before they reach a hive.
std::string NameToUtf8(const std::string& name) {
  std::string utf8;
  if (Cp932ToUtf8Strict(name, &utf8)) return utf8;
  return Cp932ToUtf8(name);
}

}  // namespace

const char kHiveHeader[] = "VANDRO REGISTRY 1";

std::string FormatRegValueLine(const RegValue& v) {
  std::string out;
  // An empty name is the default value, written as @, the form ParseLine reads.
  if (v.name.empty()) {
    out = "@=";
  } else {
    out = "\"";
    AppendEscaped(NameToUtf8(v.name), &out);
    out += "\"=";
  }
  std::string utf8;
  // Data that cannot take the quoted form is written in hex: a 4-byte DWORD as dword:%08x,
  // REG_BINARY as hex:, and any other type, including a REG_SZ that fails PlainText, as hex(type):
  // with its bytes as stored.
  if (PlainText(v, &utf8)) {
    out += "\"";
    AppendEscaped(utf8, &out);
    out += "\"";
  } else if (v.type == kRegDword && v.data.size() == 4) {
    uint32_t n = 0;
    // Rebuilds the little-endian number from byte 3 down: data 02 01 00 00 gives 0x102, written as
    // dword:00000102.
    for (int b = 3; b >= 0; --b) n = n << 8 | static_cast<unsigned char>(v.data[b]);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", n);
    out += buf;
  } else if (v.type == kRegBinary) {
    out += "hex:";
    AppendHex(v.data, &out);
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    out += buf;
    AppendHex(v.data, &out);
  }
  return out;
}

// Decodes the bytes, joins continued lines and parses each logical line, stopping at the first
// error with its line number; entries keep file order.
bool ParseRegText(const std::string& bytes, RegTextFormat* format,
                  std::vector<RegTextEntry>* entries, std::string* error) {
  entries->clear();
  std::string text;
  if (!DecodeRegText(bytes, format, &text, error)) return false;
  size_t pos = text.find('\n');
  int line_no = 1;
  std::string logical;
  int logical_start = 0;
  while (pos != std::string::npos && pos < text.size()) {
    size_t start = pos + 1;
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    pos = end;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Continuation lines lose their leading blanks before they are joined, and each entry takes
    // the number of the first physical line of its logical line.
    if (logical.empty()) {
      logical_start = line_no;
    } else {
      size_t i = 0;
      SkipSpaces(line, &i);
      line.erase(0, i);
    }
    logical += line;
    // A trailing backslash continues a value line (hex lists are wrapped
    // that way); key and comment lines never continue.
    if (!logical.empty() && logical.back() == '\\' && logical[0] != '[' &&
        logical[0] != ';' && end != std::string::npos) {
      // On the file's last line end is npos, so a trailing backslash there is not a continuation,
      // and the line is parsed with the backslash in place.
      logical.pop_back();
      continue;
    }
    RegTextEntry e;
    bool skip;
    std::string why;
    if (!ParseLine(logical, *format, &e, &skip, &why)) {
      *error = "line " + std::to_string(logical_start) + ": " + why;
      return false;
    }
    logical.clear();
    if (skip) continue;
    e.line = logical_start;
    entries->push_back(std::move(e));
  }
  return true;
}

std::string FormatHiveText(const std::vector<RegKeyData>& keys) {
  // Writes the header, then for each key a blank line, its [path] line and one line per value in
  // the given order, which is the form ParseRegText reads as kHive.
  std::string out = std::string(kHiveHeader) + "\n";
  for (const auto& k : keys) {
    out += "\n[" + NameToUtf8(k.path) + "]\n";
    for (const auto& v : k.values) out += FormatRegValueLine(v) + "\n";
  }
  return out;
}

// ---- Import ----

namespace {

}  // namespace

// Matches the part before the first '\' case-insensitively against the short and long root names.
// HKCU\Software gives kCurrentUser with the path Software, and a bare HKLM gives an empty path.
bool ParseRootedRegKey(const std::string& key, RegRoot* root, std::string* path) {
  size_t sep = key.find('\\');
  std::string head = key.substr(0, sep);
  if (RegNameEquals(head, "HKCU") || RegNameEquals(head, "HKEY_CURRENT_USER")) {
    *root = RegRoot::kCurrentUser;
  } else if (RegNameEquals(head, "HKLM") || RegNameEquals(head, "HKEY_LOCAL_MACHINE")) {
    *root = RegRoot::kLocalMachine;
  } else {
    return false;
  }
  path->clear();
  if (sep != std::string::npos) path->assign(key, sep + 1, std::string::npos);
  return true;
}

bool RegTextToEdits(const std::vector<RegTextEntry>& entries, RegTextFormat format,
                    RegRoot hive_root, std::map<RegRoot, std::vector<RegEdit>>* edits,
                    std::string* error) {
  edits->clear();
  auto fail = [error](int line, const std::string& why) {
    *error = "line " + std::to_string(line) + ": " + why;
    return false;
  };
  RegRoot root = hive_root;
  std::string current, why;
  bool in_key = false;  // values after a [-KEY] line are ignored
  for (const auto& entry : entries) {
    // Each entry gives at most one edit, appended to its root's list in file order. Root changes
    // only on key lines, so a value edit always lands in the same list as the key edit before it.
    RegEdit edit;
    if (entry.kind == RegTextEntry::kKey || entry.kind == RegTextEntry::kDeleteKey) {
      if (!ParseRootedRegKey(entry.path, &root, &current)) {
        // Only a hive may list keys without a root; these fall back to hive_root, with the path as
        // written.
        if (format != RegTextFormat::kHive)
          return fail(entry.line, "key outside HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE");
        root = hive_root;
        current = entry.path;
      }
      // A key that names only a root, such as [HKCU] or [HKCU\], is refused, since SplitRegPath
      // drops empty parts.
      if (SplitRegPath(current).empty()) return fail(entry.line, "a root key itself");
      if (!CheckRegKeyPath(current, &why)) return fail(entry.line, why);
      // A [-KEY] line clears in_key, so the value lines after it are skipped until the next key
      // line. Values before the first key line are skipped too, since in_key starts false.
      in_key = entry.kind == RegTextEntry::kKey;
      edit.op = in_key ? RegEdit::kCreateKey : RegEdit::kDeleteKey;
      edit.path = current;
    } else {
      if (!in_key) continue;
      if (!CheckRegValueName(entry.value.name, &why)) return fail(entry.line, why);
      edit.op = entry.kind == RegTextEntry::kValue ? RegEdit::kSetValue : RegEdit::kDeleteValue;
      // Empty: the key of the line before, without a copy of its path.
      edit.value = entry.value;
    }
    (*edits)[root].push_back(std::move(edit));
  }
  return true;
}

}  // namespace platform
