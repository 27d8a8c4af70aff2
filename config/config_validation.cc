#include "config/config_validation.h"

#include <cstdio>

#include "config/config_settings.h"
#include "platform/sjis.h"
#include "platform/user_folders.h"

namespace cnf {

namespace {

// A field of decimal digits only, at most max_digits of them; the controls
// take nothing else, so anything else is no number.
bool ParseDigits(const std::string& text, size_t max_digits, int64_t* value) {
  if (text.empty() || text.size() > max_digits) return false;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return true;
}

// The port field holds up to 6 digits; a longer text (pasted, not typed) is
// refused rather than wrapped.
bool ParsePort(const std::string& text, int32_t* port) {
  int64_t n = 0;
  if (!ParseDigits(text, 9, &n) || n == 0) return false;
  *port = static_cast<int32_t>(n);
  return true;
}

// Appends the separator; false when the folder would then not fit.
bool FinishFolder(std::string* folder) {
  if (folder->back() != '/') folder->push_back('/');
  return folder->size() <= kMaxFolderBytes;
}

// The number at the start of text, as atoi reads it.
int LeadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t n = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n <= 0x7FFFFFFF; ++i) {
    n = n * 10 + (text[i] - '0');
  }
  if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
  return static_cast<int>(negative ? -n : n);
}

}  // namespace

bool MeasureFreeSpace(const std::string& folder, uint64_t* bytes) {
  // Folders are held as Shift-JIS; the file system names them in UTF-8.
  return platform::FreeDiskBytes(platform::Cp932ToUtf8(folder), bytes);
}

int ValidateServer(const ServerFields& in, SettingsRecord* out) {
  int32_t port = 0;
  if (!ParsePort(in.port, &port)) return kMsgPort;
  int64_t level = 0;
  if (!ParseDigits(in.level, 9, &level) || level < 1 || level > 5) return kMsgTableLevel;
  if (in.pub_path.empty()) return kMsgPublicFolder;
  std::string pub = in.pub_path;
  if (!FinishFolder(&pub)) return kMsgSettingsFile;
  out->port = port;
  out->table_level = static_cast<int32_t>(level);
  out->pub_path = pub;
  return kValid;
}

int ValidateClient(const ClientFields& in, const FreeSpaceProbe& probe, SettingsRecord* out) {
  int64_t parts[4];
  for (int i = 0; i < 4; ++i) {
    // The control hands over at most three characters.
    if (!ParseDigits(in.address[i].substr(0, 3), 3, &parts[i]) || parts[i] >= 256) {
      return kMsgHostAddress;
    }
  }
  int32_t port = 0;
  if (!ParsePort(in.port, &port)) return kMsgPort;
  if (in.prv_path.empty()) return kMsgPrivateFolder;
  if (in.tmp_path.empty()) return kMsgTempFolder;
  std::string prv = in.prv_path;
  std::string tmp = in.tmp_path;
  if (!FinishFolder(&prv) || !FinishFolder(&tmp)) return kMsgSettingsFile;
  uint64_t free_bytes = 0;
  if (!probe || !probe(tmp, &free_bytes)) free_bytes = 0;
  if (free_bytes < kMinFreeBytes) return kMsgFreeSpace;

  char host[32];
  std::snprintf(host, sizeof host, "%d.%d.%d.%d", static_cast<int>(parts[0]),
                static_cast<int>(parts[1]), static_cast<int>(parts[2]), static_cast<int>(parts[3]));
  out->host = host;
  out->port = port;
  out->prv_path = prv;
  out->tmp_path = tmp;
  return kValid;
}

int LoadSettings(DialogKind kind, SettingsRecord* out) {
  SettingsRecord r;
  Status status = 0;
  auto text = [&](int number, std::string* value) {
    return ReadTextSetting(number, value, &status) == 0 || status == kStatusNoString;
  };
  bool ok;
  if (kind == DialogKind::kServer) {
    ok = ReadIntSetting(kSettingTableLevel, &r.table_level, &status) == 0 &&
         ReadIntSetting(kSettingPort, &r.port, &status) == 0 && text(kSettingPubPath, &r.pub_path);
  } else {
    ok = text(kSettingHost, &r.host) && ReadIntSetting(kSettingPort, &r.port, &status) == 0 &&
         text(kSettingPrivatePath, &r.prv_path) && text(kSettingTempPath, &r.tmp_path);
  }
  if (!ok) return kMsgSettingsFile;
  *out = r;
  return kValid;
}

ServerFields ServerFieldsOf(const SettingsRecord& r) {
  ServerFields f;
  f.port = std::to_string(r.port);
  f.level = std::to_string(static_cast<uint32_t>(r.table_level));
  f.pub_path = r.pub_path;
  return f;
}

ClientFields ClientFieldsOf(const SettingsRecord& r) {
  ClientFields f;
  if (!r.host.empty()) {
    // The number before the first dot, then the numbers after the first,
    // second and third dots; parts the text does not have stay empty.
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
      f.address[i] = std::to_string(LeadingNumber(r.host.substr(start)));
      size_t dot = r.host.find('.', start);
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  f.port = std::to_string(r.port);
  f.prv_path = r.prv_path;
  f.tmp_path = r.tmp_path;
  return f;
}

int SaveSettings(DialogKind kind, const SettingsRecord& r) {
  Status status = 0;
  bool ok;
  if (kind == DialogKind::kServer) {
    ok = WriteIntSetting(kSettingTableLevel, r.table_level, &status) == 0 &&
         WriteIntSetting(kSettingPort, r.port, &status) == 0 &&
         WriteTextSetting(kSettingPubPath, r.pub_path, &status) == 0;
  } else {
    ok = WriteTextSetting(kSettingHost, r.host, &status) == 0 &&
         WriteIntSetting(kSettingPort, r.port, &status) == 0 &&
         WriteTextSetting(kSettingPrivatePath, r.prv_path, &status) == 0 &&
         WriteTextSetting(kSettingTempPath, r.tmp_path, &status) == 0;
  }
  return ok ? kValid : kMsgSettingsFile;
}

}  // namespace cnf
