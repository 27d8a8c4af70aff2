// Sections: the keys of each side, the folders, the values of each side,
// and the builder that writes them in one batch.
#include "config/registry_tree.h"

#include <cstdint>
#include <vector>

#include "config/config_settings.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "platform/registry_keys.h"
#include "platform/sjis.h"
#include "platform/user_folders.h"

namespace cnf {

namespace {

using platform::RegEdit;
using platform::RegResult;
using platform::RegRoot;

// ---- Keys ----

std::vector<std::string> ServerKeys() {
  return {"", "\\Server", "\\Server\\User", "\\Server\\User\\USER_ID_000", "\\Common"};
}

std::vector<std::string> ClientKeys() {
  std::vector<std::string> keys = {"",
                                   "\\AppInfo",
                                   "\\AppInfo\\App1",
                                   "\\AppInfo\\App2",
                                   "\\AppInfo\\App3",
                                   "\\AppInfo\\Lumora"};
  static const char* const kProfiles[] = {"Lumora",  "Lumora1", "Lumora2",
                                          "Lumora3", "Lumora4", "Lumora5"};
  static const char* const kOptions[] = {
      "DataGrid",  "BtnDisp", "BtnRemake", "DateZero",    "QlExit",    "DspHide",  "DtaFolder",
      "DtmFolder", "Folder",  "FrmFolder", "PreviewDisp", "ThemeList", "ThemeSet", "TmMode"};
  for (const char* profile : kProfiles) {
    std::string p = std::string("\\AppInfo\\Lumora\\") + profile;
    keys.push_back(p);
    keys.push_back(p + "\\OPTION");
    for (const char* option : kOptions) keys.push_back(p + "\\OPTION\\" + option);
  }
  for (const char* k :
       {"\\Client", "\\Client\\Current", "\\Client\\Info", "\\Client\\LastView", "\\Client\\Max",
        "\\Common", "\\Common\\Max", "\\Common\\Rdb", "\\Startup"}) {
    keys.push_back(k);
  }
  return keys;
}

// ---- Folders ----

// Creates folder (a file-system path) unless it exists; failures are left
// for the dialog to show through the values it then finds.
void EnsureFolder(const std::string& folder) {
  platform::Env* env = platform::Env::Current();
  if (!env->IsDirectory(folder)) env->CreateDir(folder);
}

// The program holds paths as Shift-JIS; the file system names them in
// UTF-8. A name with no Shift-JIS form is kept as its bytes.
std::string ToProgram(const std::string& fs_path) {
  std::string cp932;
  return platform::Utf8ToCp932Strict(fs_path, &cp932) ? cp932 : fs_path;
}
std::string ToFileSystem(const std::string& path) {
  std::string utf8;
  return platform::Cp932ToUtf8Strict(path, &utf8) ? utf8 : path;
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

// ---- Values ----

class Batch {
 public:
  void Key(const std::string& suffix) {
    RegEdit e;
    e.op = RegEdit::kCreateKey;
    e.path = std::string(platform::kRegClientBase) + suffix;
    edits_.push_back(e);
  }
  void Number(const std::string& suffix, const char* name, uint32_t value) {
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    Value(suffix, name, platform::kRegDword, data);
  }
  // Strings are stored with their terminator. One that would not fit the
  // 260-byte buffers the programs read them into is left out rather than
  // stored cut, which would name another folder.
  void Text(const std::string& suffix, const char* name, const std::string& text) {
    if (text.size() + 1 > 260) return;
    Value(suffix, name, platform::kRegSz, text + '\0');
  }
  const std::vector<RegEdit>& edits() const { return edits_; }

 private:
  void Value(const std::string& suffix, const char* name, uint32_t type, const std::string& data) {
    RegEdit e;
    e.op = RegEdit::kSetValue;
    e.path = std::string(platform::kRegClientBase) + suffix;
    e.value.name = name;
    e.value.type = type;
    e.value.data = data;
    edits_.push_back(e);
  }
  std::vector<RegEdit> edits_;
};

}  // namespace

std::string InstallFolder() {
  platform::RegValue v;
  if (platform::ReadRegValue(RegRoot::kLocalMachine, platform::kRegInstallKey, "AppPath",
                             &v) != RegResult::kOk) {
    return std::string();
  }
  return v.data.substr(0, v.data.find('\0'));
}

namespace {

void ServerValues(Batch* b) {
  std::string app = InstallFolder();
  b->Number("\\Server", "TBL_LEVEL", 1);
  // Without an installation folder there is no place for ZIRURE: a relative
  // folder would land wherever the tool happened to be started, so both
  // paths are left for the operator to give in the dialog.
  if (!app.empty()) {
    std::string zirure = WithSlash(app) + "ZIRURE/";
    EnsureFolder(ToFileSystem(zirure));
    b->Text("\\Server", "PUB_PATH", app);
    b->Text("\\Server", "PUBSAVE", zirure);
  }
  b->Number("\\Common", "SRVPORT", 4000);
}

void ClientValues(const TreePlaces& places, Batch* b) {
  // D: the documents folder, "Vandro SE" and "Client", each level created.
  std::string fs_d = places.documents + "/Vandro SE";
  EnsureFolder(fs_d);
  fs_d += "/Client";
  EnsureFolder(fs_d);
  fs_d += "/";
  const std::string d = ToProgram(fs_d);

  b->Text("\\Startup", "", "0");
  b->Number("\\Common", "SRVPORT", 4000);
  b->Number("\\Common", "USER_LEVEL_", 1);
  b->Number("\\Common\\Max", "REC_SIZE", 20000);
  b->Number("\\Common\\Max", "READ_REC", 1000000);
  b->Number("\\Common\\Max", "READ_SIZE", 4096);
  b->Number("\\Common\\Max", "TMPRMAX", 200000);
  b->Number("\\Common\\Rdb", "MS-SQL_Join", 16);
  b->Number("\\Common\\Rdb", "Access_Join", 16);
  // Two separate values, the second spelt as the client programs read it.
  b->Number("\\Client\\Info", "ColumnSortOrderIndex", 0);
  b->Number("\\Client\\Info", "ColumSortOrderIndex", 0);
  b->Number("\\Client\\Info", "TableSortOrderIndex", 0);
  b->Number("\\Client\\Info", "TextAlignIndex", 0);
  b->Text("\\Client", "HOST", "127.0.0.1");
  EnsureFolder(fs_d + "private");
  b->Text("\\Client", "PRV_PATH", d + "private/");
  EnsureFolder(fs_d + "temp");
  b->Text("\\Client", "TMP_PATH", d + "temp/");
  b->Number("\\Client", "RSTTYP", 3);
  b->Number("\\Client\\Max", "BTN_TABLE", 1000);
  b->Number("\\Client\\Max", "BTN_SEL_TABLE", 4096);
  b->Number("\\Client\\Max", "BTN_JOIN", 32);
  b->Number("\\Client\\Max", "BTN_COL", 255);
  b->Number("\\Client\\Max", "BTN_SEL_COL", 255);
  b->Text("\\Client\\Current", "RSTFILE", ToProgram(places.temp) + "~Base.$$$");
  b->Text("\\Client\\Current", "PRVSAVE", d + "private/QDBVID/");
  for (const char* name :
       {"LOGON_USER", "LOGON_PASS", "SUPER_SOURCE", "SUPER_RDB_USER", "SUPER_RDB_PASS",
        "SUPER_RDB_SEL", "SUPER_RDB_SCHEMA", "USER_SOURCE", "USER_RDB_USER", "USER_RDB_PASS",
        "USER_RDB_SEL", "USER_RDB_SCHEMA", "USER_LOGIN_NAME"}) {
    b->Text("\\Client\\Current", name, "");
  }
  for (const char* name : {"LOGON_SAVE", "SUPER_MENU", "SUPER_RDB_SAVE", "USER_RDB_SAVE"}) {
    b->Number("\\Client\\Current", name, 0);
  }
}

}  // namespace

TreePlaces DefaultTreePlaces() {
  TreePlaces p;
  p.documents = platform::DocumentsFolder();
  p.temp = platform::TempFolder();
  return p;
}

int BuildDefaultTree(DialogKind kind, const TreePlaces& places) {
  const bool server = kind == DialogKind::kServer;
  const std::string side = server ? platform::kRegServerSideKey : platform::kRegClientSideKey;
  // An existing installation is never overwritten.
  if (platform::OpenRegKey(RegRoot::kCurrentUser, side) == RegResult::kOk) return 1;

  Batch batch;
  for (const auto& k : server ? ServerKeys() : ClientKeys()) batch.Key(k);
  if (server) {
    ServerValues(&batch);
  } else {
    ClientValues(places, &batch);
  }
  return platform::ApplyRegEdits(RegRoot::kCurrentUser, batch.edits()) == RegResult::kOk ? 0 : -1;
}

}  // namespace cnf
