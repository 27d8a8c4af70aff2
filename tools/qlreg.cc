// qlreg: reads and edits the registry hives from the command line, in the
// manner of the original platform's `reg` command.
//
// Sections: text conversion and key names, value rendering and parsing, the
// five commands (query, add, delete, export, import), and main.
//
// Everything the user types or reads is UTF-8; the registry holds CP932.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/reg_text.h"
#include "platform/registry.h"
#include "platform/sjis.h"

using platform::RegEdit;
using platform::RegKeyData;
using platform::RegResult;
using platform::RegStatus;
using platform::RegRoot;
using platform::RegValue;

namespace {

// Synopsis() prints only the text before the first blank line, so the command forms must stay
// together at the top.
constexpr char kUsage[] =
    "Usage:\n"
    "  qlreg query  KEY [/v NAME | /ve] [/s]\n"
    "  qlreg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  qlreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  qlreg export KEY FILE [/y]\n"
    "  qlreg import FILE\n"
    "  qlreg where\n"
    "\n"
    "KEY      HKCU\\path or HKLM\\path (also HKEY_CURRENT_USER\\..., HKEY_LOCAL_MACHINE\\...).\n"
    "/v NAME  a named value; /ve the key's default value; /va every value of the key.\n"
    "/s       query the key and everything below it.\n"
    "/t TYPE  REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ (parts separated by \\0),\n"
    "         REG_DWORD (decimal or 0x hex) or REG_BINARY (hex digits).\n"
    "/d DATA  the data, as UTF-8 text; strings are stored as Shift-JIS.\n"
    "/f, /y   accepted for compatibility: qlreg never prompts, so add overwrites\n"
    "         and delete and export proceed without asking.\n"
    "\n"
    "Without /v, /ve or /va, delete removes the key with everything below it.\n"
    "export writes the key and its subkeys as a registry text file (UTF-8).\n"
    "import reads such a file, a hive file (whose root follows its file name,\n"
    "HKEY_CURRENT_USER unless it begins with HKEY_LOCAL_MACHINE), or a Windows\n"
    ".reg file (REGEDIT4 in Shift-JIS, or version 5.00 in UTF-16LE), including\n"
    "[-KEY] and \"name\"=- deletions.\n"
    "\n"
    "where prints the registry folder in use.\n"
    "\n"
    "The hives live in $VANDRO_REGISTRY, else $XDG_CONFIG_HOME/vandro-se/registry,\n"
    "else ~/.config/vandro-se/registry.\n"
    "Exit status: 0 success, 1 failure, 2 bad arguments.\n";

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Reports a failed operation on stderr; callers return the result as the exit status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return kExitFailure;
}

// The lines of the usage text that show the command forms.
std::string Synopsis() {
  // Cutting one character past where the blank line starts keeps the newline that ends the last
  // form line.
  std::string usage = kUsage;
  return usage.substr(0, usage.find("\n\n") + 1);
}

// Prints the message, the command forms and a pointer to --help on stderr, and returns the
// bad-arguments status.
int Usage(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n%sType \"qlreg --help\" for more.\n", message.c_str(),
               Synopsis().c_str());
  return kExitUsage;
}

// The registry folder and what chose it, for messages about things that were
// looked for and not found there: a forgotten VANDRO_REGISTRY is the usual
// cause.
std::string FolderInUse() {
  // Names the source by the precedence the usage text gives. An empty variable counts as unset,
  // and a folder that is not a directory is noted.
  std::string folder = platform::RegistryFolder();
  std::string from = !platform::GetEnvVar("VANDRO_REGISTRY").empty()  ? "VANDRO_REGISTRY"
                     : !platform::GetEnvVar("XDG_CONFIG_HOME").empty() ? "XDG_CONFIG_HOME"
                                                                       : "the home folder";
  std::string text = "registry folder " + folder + ", from " + from;
  if (!platform::Env::Current()->IsDirectory(folder)) text += "; it does not exist";
  return text;
}

std::string RegFailure(const RegStatus& r) {
  // Only kError carries its own text. Every other non-OK result is reported as not found, with the
  // folder in use appended.
  if (r == RegResult::kError) return r.text();
  return "The system was unable to find the specified registry key or value (" +
         FolderInUse() + ").";
}


// ---- Text conversion and key names ----

bool FromUser(const std::string& utf8, std::string* cp932) {
  // Strict conversion fails when any character has no CP932 form, and callers then refuse the
  // input.
  return platform::Utf8ToCp932Strict(utf8, cp932);
}

std::string ToUser(const std::string& cp932) { return platform::Cp932ToUtf8(cp932); }

std::string FullName(RegRoot root, const std::string& path) {
  // Gives the root's name alone when path is empty, else the root name, a backslash and the path.
  std::string name = platform::RegRootName(root);
  if (!path.empty()) name += "\\" + path;
  return name;
}

// ---- Value rendering and parsing ----

std::string TypeName(uint32_t type) {
  // Types 0 and 11 have no platform constant here and are named directly. Any other unknown type
  // prints as REG_0x plus lowercase hex, so 32 shows as REG_0x20.
  switch (type) {
    case platform::kRegSz: return "REG_SZ";
    case platform::kRegExpandSz: return "REG_EXPAND_SZ";
    case platform::kRegBinary: return "REG_BINARY";
    case platform::kRegDword: return "REG_DWORD";
    case platform::kRegMultiSz: return "REG_MULTI_SZ";
    case 0: return "REG_NONE";
    case 11: return "REG_QWORD";
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "REG_0x%x", type);
  return buf;
}

// Two uppercase hex digits per byte with no separator: bytes 0x0a 0xff give "0AFF".
std::string UpperHex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

std::string RenderData(const RegValue& v) {
  switch (v.type) {
    // Strings show up to the first NUL, which drops the terminator BuildData stores. Data with no
    // NUL is shown whole.
    case platform::kRegSz:
    case platform::kRegExpandSz:
      return ToUser(v.data.substr(0, v.data.find('\0')));
    case platform::kRegMultiSz: {
      // Trailing NULs are stripped, then the parts are joined by the literal two characters \0,
      // the separator BuildData accepts. "a" NUL "b" NUL NUL shows as a\0b, and empty data as an
      // empty string.
      std::string out, part;
      std::string data = v.data;
      while (!data.empty() && data.back() == '\0') data.pop_back();
      size_t start = 0;
      for (;;) {
        size_t nul = data.find('\0', start);
        if (start > 0) out += "\\0";
        out += ToUser(data.substr(start, nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
      }
      return out;
    }
    case platform::kRegDword:
      // Four bytes are read little-endian, byte 3 first, so 01 00 00 00 gives 0x1. A DWORD of any
      // other size falls through to hex.
      if (v.data.size() == 4) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(v.data[i]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", n);
        return buf;
      }
      break;
  }
  return UpperHex(v.data);
}

void PrintValue(const RegValue& v) {
  // An empty name is the key's default value.
  std::string name = v.name.empty() ? "(Default)" : ToUser(v.name);
  std::printf("    %s    %s    %s\n", name.c_str(), TypeName(v.type).c_str(),
              RenderData(v).c_str());
}

// The stored bytes for /t and /d.
bool BuildData(const std::string& type_name, const std::string& text, RegValue* v,
               std::string* error) {
  std::string cp932;
  // An empty /t means REG_SZ. Both string types store the CP932 text plus one terminating NUL.
  if (type_name.empty() || platform::RegNameEquals(type_name, "REG_SZ") ||
      platform::RegNameEquals(type_name, "REG_EXPAND_SZ")) {
    if (!FromUser(text, &cp932)) {
      *error = "The data has no Shift-JIS form.";
      return false;
    }
    v->type = platform::RegNameEquals(type_name, "REG_EXPAND_SZ") ? platform::kRegExpandSz
                                                       : platform::kRegSz;
    v->data = cp932 + std::string(1, '\0');
    return true;
  }
  if (platform::RegNameEquals(type_name, "REG_MULTI_SZ")) {
    v->type = platform::kRegMultiSz;
    v->data.clear();
    // Parts are split on the literal \0 and empty parts are dropped, then one extra NUL ends the
    // list. "a\0\0b" becomes a NUL b NUL NUL, and empty text a single NUL.
    size_t start = 0;
    for (;;) {
      size_t sep = text.find("\\0", start);
      std::string part = text.substr(start, sep == std::string::npos ? sep : sep - start);
      if (!FromUser(part, &cp932)) {
        *error = "The data has no Shift-JIS form.";
        return false;
      }
      if (!cp932.empty()) v->data += cp932 + std::string(1, '\0');
      if (sep == std::string::npos) break;
      start = sep + 2;
    }
    v->data.push_back('\0');
    return true;
  }
  if (platform::RegNameEquals(type_name, "REG_DWORD")) {
    // Empty data stores 0. Base 0 lets strtoull take decimal, 0x hex and, after a leading 0,
    // octal, so "010" is 8. A leading minus is refused because strtoull would wrap it.
    const char* s = text.empty() ? "0" : text.c_str();
    char* end = nullptr;
    unsigned long long n = std::strtoull(s, &end, 0);
    if (*end != '\0' || *s == '-' || n > 0xFFFFFFFFull) {
      *error = "Invalid REG_DWORD data: " + text;
      return false;
    }
    v->type = platform::kRegDword;
    v->data.assign(4, '\0');
    // Stored little-endian: 0x12345678 becomes bytes 78 56 34 12, the order RenderData reads back.
    for (int i = 0; i < 4; ++i) v->data[i] = static_cast<char>(n >> (8 * i));
    return true;
  }
  if (platform::RegNameEquals(type_name, "REG_BINARY")) {
    if (text.size() % 2 != 0) {
      *error = "Invalid REG_BINARY data: " + text;
      return false;
    }
    v->type = platform::kRegBinary;
    v->data.clear();
    // Each two-character pair becomes one byte. strtol would accept a sign or a leading space, so
    // those are refused explicitly. "0A1b" gives 0A 1B, and empty text gives no bytes.
    for (size_t i = 0; i < text.size(); i += 2) {
      char* end = nullptr;
      std::string pair = text.substr(i, 2);
      long b = std::strtol(pair.c_str(), &end, 16);
      if (*end != '\0' || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') {
        *error = "Invalid REG_BINARY data: " + text;
        return false;
      }
      v->data.push_back(static_cast<char>(b));
    }
    return true;
  }
  *error = "Unknown type: " + type_name;
  return false;
}

// ---- Options ----

struct Options {
  // positional keeps the non-switch arguments in order. has_v and has_d record that /v and /d were
  // given, so an empty name or empty data still counts.
  std::vector<std::string> positional;
  bool has_v = false, ve = false, va = false, s = false, f = false;
  std::string v, t, d;
  bool has_d = false;
};

bool IsSwitch(const std::string& a, const char* name) {
  // Either / or - starts a switch, and the rest of the argument is compared with RegNameEquals, so
  // "-ve" and "/ve" match alike.
  return (a.size() > 1 && (a[0] == '/' || a[0] == '-')) && platform::RegNameEquals(a.substr(1), name);
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  // Starts at argv[2], because argv[1] is the command, which main matches after parsing.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // take uses the next argument as the option's value even when it looks like a switch.
    auto take = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = "Option " + a + " needs a value.";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (IsSwitch(a, "v")) {
      if (!take(&o->v)) return false;
      o->has_v = true;
    } else if (IsSwitch(a, "ve")) {
      o->ve = true;
    } else if (IsSwitch(a, "va")) {
      o->va = true;
    } else if (IsSwitch(a, "s")) {
      o->s = true;
    } else if (IsSwitch(a, "f") || IsSwitch(a, "y")) {
      o->f = true;
    } else if (IsSwitch(a, "t")) {
      if (!take(&o->t)) return false;
    } else if (IsSwitch(a, "d")) {
      if (!take(&o->d)) return false;
      o->has_d = true;
    } else if (a.size() > 1 && a[0] == '/' && a.find('/', 1) == std::string::npos &&
               a.size() <= 3) {
      *error = "Invalid option: " + a;
      return false;
    } else {
      o->positional.push_back(a);
    }
  }
  // /v, /ve and /va each pick the value differently, so at most one may appear.
  if ((o->has_v ? 1 : 0) + (o->ve ? 1 : 0) + (o->va ? 1 : 0) > 1) {
    *error = "Use only one of /v, /ve and /va.";
    return false;
  }
  return true;
}

// The key argument, converted to CP932.
bool KeyArgument(const Options& o, RegRoot* root, std::string* path, std::string* error) {
  // positional[0] is the KEY for every command that calls this. It must convert to CP932 and then
  // parse as a rooted key.
  if (o.positional.empty()) {
    *error = "Missing KEY.";
    return false;
  }
  std::string cp932;
  if (!FromUser(o.positional[0], &cp932) || !platform::ParseRootedRegKey(cp932, root, path)) {
    *error = "Invalid key name: " + o.positional[0] +
             " (it must begin with HKCU\\ or HKLM\\).";
    return false;
  }
  return true;
}

bool ValueName(const Options& o, std::string* name, std::string* error) {
  // Cleared first, so /ve and no value switch both give the empty name, which is the default
  // value.
  name->clear();
  if (o.has_v && !FromUser(o.v, name)) {
    *error = "The value name has no Shift-JIS form.";
    return false;
  }
  return true;
}

// ---- Commands ----

// Refuses what a command does not take: further arguments and switches of
// other commands.
bool OnlyKey(const Options& o, bool value_switches, bool s_switch, bool data_switches,
             std::string* error) {
  // Each flag admits one group of switches. Every caller allows exactly one positional argument,
  // the key.
  if (o.positional.size() > 1) {
    *error = "Unexpected argument: " + o.positional[1];
    return false;
  }
  if (!value_switches && (o.has_v || o.ve || o.va)) {
    *error = "/v, /ve and /va do not go with this command.";
    return false;
  }
  if (!s_switch && o.s) {
    *error = "/s goes only with query.";
    return false;
  }
  if (!data_switches && (!o.t.empty() || o.has_d)) {
    *error = "/t and /d go only with add.";
    return false;
  }
  return true;
}

int Query(const Options& o) {
  RegRoot root;
  std::string path, name, error;
  if (!KeyArgument(o, &root, &path, &error) || !ValueName(o, &name, &error) ||
      !OnlyKey(o, true, true, false, &error))
    return Usage(error);
  // OnlyKey admits /v, /ve and /va as one group, so /va is refused here.
  if (o.va) return Usage("/va goes only with delete.");
  // Three modes: one value with /v or /ve, the whole tree with /s, else the key's values and its
  // direct subkeys.
  if (o.has_v || o.ve) {
    RegValue v;
    RegStatus r = platform::ReadRegValue(root, path, name, &v);
    if (r != RegResult::kOk) return Fail(RegFailure(r));
    std::printf("%s\n", ToUser(FullName(root, path)).c_str());
    PrintValue(v);
    return 0;
  }
  if (o.s) {
    std::vector<RegKeyData> tree;
    RegStatus r = platform::ReadRegTree(root, path, &tree);
    if (r != RegResult::kOk) return Fail(RegFailure(r));
    // For a root key an empty entry is put first, so the root's bare name is printed as the first
    // heading, with no values under it.
    if (path.empty()) tree.insert(tree.begin(), RegKeyData{});
    bool first = true;
    for (const auto& k : tree) {
      // A blank line separates each key's block from the one before it.
      if (!first) std::printf("\n");
      first = false;
      std::printf("%s\n", ToUser(FullName(root, k.path)).c_str());
      for (const auto& v : k.values) PrintValue(v);
    }
    return 0;
  }
  std::vector<RegValue> values;
  std::vector<std::string> subkeys;
  RegStatus r = platform::ListRegValues(root, path, &values);
  // Subkeys are listed only when the values were read; a failure in either prints nothing.
  if (r == RegResult::kOk) r = platform::ListRegSubkeys(root, path, &subkeys);
  if (r != RegResult::kOk) return Fail(RegFailure(r));
  std::printf("%s\n", ToUser(FullName(root, path)).c_str());
  for (const auto& v : values) PrintValue(v);
  if (!subkeys.empty()) std::printf("\n");
  for (const auto& s : subkeys) {
    std::printf("%s\n", ToUser(FullName(root, path.empty() ? s : path + "\\" + s)).c_str());
  }
  return 0;
}

int Add(const Options& o) {
  RegRoot root;
  std::string path, name, error;
  if (!KeyArgument(o, &root, &path, &error) || !ValueName(o, &name, &error) ||
      !OnlyKey(o, true, false, true, &error))
    return Usage(error);
  if (o.va) return Usage("/va goes only with delete.");
  // When SplitRegPath finds no parts, as for a bare root, the add is refused before anything is
  // written.
  if (platform::SplitRegPath(path).empty()) return Usage("Values and keys go below a root key.");
  RegEdit edit;
  edit.path = path;
  // Without /v or /ve the key itself is created, and /t and /d are refused. With either one, a
  // single value is set from BuildData's bytes.
  if (!o.has_v && !o.ve) {
    if (!o.t.empty() || o.has_d) return Usage("/t and /d need /v or /ve.");
    edit.op = RegEdit::kCreateKey;
  } else {
    edit.op = RegEdit::kSetValue;
    edit.value.name = name;
    if (!BuildData(o.t, o.d, &edit.value, &error)) return Usage(error);
  }
  RegStatus r = platform::ApplyRegEdits(root, {edit});
  if (r != RegResult::kOk) return Fail(RegFailure(r));
  std::printf("The operation completed successfully.\n");
  return 0;
}

int Delete(const Options& o) {
  RegRoot root;
  std::string path, name, error;
  if (!KeyArgument(o, &root, &path, &error) || !ValueName(o, &name, &error) ||
      !OnlyKey(o, true, false, false, &error))
    return Usage(error);
  RegStatus r;
  // /v and /ve delete one value. /va lists the values and deletes them all in one batch of edits.
  // With no value switch the key is deleted.
  if (o.has_v || o.ve) {
    r = platform::DeleteRegValue(root, path, name);
  } else if (o.va) {
    std::vector<RegValue> values;
    r = platform::ListRegValues(root, path, &values);
    if (r == RegResult::kOk) {
      std::vector<RegEdit> edits;
      for (const auto& v : values) {
        RegEdit e;
        e.op = RegEdit::kDeleteValue;
        e.path = path;
        e.value.name = v.name;
        edits.push_back(e);
      }
      // A key with no values needs no edit, and r keeps the kOk from the listing.
      if (!edits.empty()) r = platform::ApplyRegEdits(root, edits);
    }
  } else {
    r = platform::DeleteRegKey(root, path);
  }
  if (r != RegResult::kOk) return Fail(RegFailure(r));
  std::printf("The operation completed successfully.\n");
  return 0;
}

int Export(const Options& o) {
  RegRoot root;
  std::string path, error;
  if (!KeyArgument(o, &root, &path, &error)) return Usage(error);
  // KEY is positional[0] and FILE is positional[1]. /y, like /f, has no effect.
  if (o.positional.size() != 2) return Usage("export needs KEY and FILE.");
  if (o.has_v || o.ve || o.va || o.s || !o.t.empty() || o.has_d)
    return Usage("export takes KEY, FILE and /y only.");
  std::vector<RegKeyData> tree;
  RegStatus r = platform::ReadRegTree(root, path, &tree);
  if (r != RegResult::kOk) return Fail(RegFailure(r));
  // An export is a hive text whose key paths carry their root.
  for (auto& k : tree) k.path = FullName(root, k.path);
  std::string text = platform::FormatHiveText(tree);
  const std::string& file = o.positional[1];
  // The text goes to FILE plus ".qlreg-tmp" and is then committed. Each step runs only if the
  // previous one returned 0, and the first error code is reported through strerror.
  platform::AtomicFile out(file, file + ".qlreg-tmp");
  platform::OsError e = out.Open();
  if (e == 0) e = out.Append(text.data(), text.size());
  if (e == 0) e = out.Commit(true);
  if (e != 0) return Fail("Cannot write " + file + ": " + std::strerror(e));
  std::printf("The operation completed successfully.\n");
  return 0;
}

// The root of a hive file copied out of the registry folder.
RegRoot RootOfHiveFile(const std::string& file) {
  // Only the name after the last slash counts. Its first 18 characters, the length of
  // HKEY_LOCAL_MACHINE, decide: HKEY_LOCAL_MACHINE.hiv gives kLocalMachine, and any other name
  // gives kCurrentUser.
  size_t slash = file.rfind('/');
  std::string base = file.substr(slash == std::string::npos ? 0 : slash + 1);
  return platform::RegNameEquals(base.substr(0, 18), "HKEY_LOCAL_MACHINE") ? RegRoot::kLocalMachine
                                                            : RegRoot::kCurrentUser;
}

int Import(const Options& o) {
  if (o.positional.size() != 1) return Usage("import needs FILE.");
  if (o.has_v || o.ve || o.va || o.s || !o.t.empty() || o.has_d)
    return Usage("import takes FILE only.");
  const std::string& file = o.positional[0];
  std::string bytes;
  platform::OsError e = platform::ReadWholeFile(file, &bytes);
  if (e != 0) return Fail("Cannot read " + file + ": " + std::strerror(e));
  platform::RegTextFormat format;
  std::vector<platform::RegTextEntry> entries;
  std::map<RegRoot, std::vector<RegEdit>> edits;
  std::string error;
  if (!platform::ParseRegText(bytes, &format, &entries, &error) ||
      !platform::RegTextToEdits(entries, format, RootOfHiveFile(file), &edits, &error)) {
    return Fail(file + ": " + error);
  }
  // Edits are applied root by root in map order. The first failing root stops the import, and
  // roots already applied keep their edits.
  for (const auto& [r, list] : edits) {
    RegStatus result = platform::ApplyRegEdits(r, list);
    if (result != RegResult::kOk) return Fail(RegFailure(result));
  }
  std::printf("The operation completed successfully.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("Missing command.");
  std::string command = argv[1];
  // Help is recognised only as the first argument.
  if (command == "--help" || command == "-h" || command == "/?" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options o;
  std::string error;
  // Options are parsed before the command is matched, so a bad switch is reported even for an
  // unknown command or for where.
  if (!ParseOptions(argc, argv, &o, &error)) return Usage(error);
  if (platform::RegNameEquals(command, "query")) return Query(o);
  if (platform::RegNameEquals(command, "add")) return Add(o);
  if (platform::RegNameEquals(command, "delete")) return Delete(o);
  if (platform::RegNameEquals(command, "export")) return Export(o);
  if (platform::RegNameEquals(command, "import")) return Import(o);
  if (platform::RegNameEquals(command, "where")) {
    // where refuses any further argument, switches included, because argc counts them all.
    if (argc > 2) return Usage("where takes no arguments.");
    std::printf("%s\n", platform::RegistryFolder().c_str());
    return 0;
  }
  return Usage("Unknown command: " + command);
}
