/*
 * Reads and writes the dialogs' settings in the current user's registry. Each setting is looked up
 * in a fixed table by its number and by whether it is a string or a number. Find must match both,
 * so an unlisted number, or a number setting asked for as text, fails as unknown. Numbers are
 * stored as four little-endian bytes and strings with one terminating zero byte. Every routine
 * clears the status first and reports failure through Fail.
 */
#include "config/config_settings.h"

#include "platform/registry.h"
#include "platform/registry_keys.h"

namespace cnf {

namespace {

using platform::RegResult;
using platform::RegRoot;

struct Setting {
  int number;
  const char* name;
  const char* subkey;
  bool text;
  int32_t fallback;  // numbers: the value that stands for missing or 0
};

constexpr Setting kSettings[] = {
    {kSettingTableLevel, "TBL_LEVEL", "\\Server", false, 1},
    {kSettingHost, "HOST", "\\Client", true, 0},
    {kSettingPort, "SRVPORT", "\\Common", false, 4000},
    {kSettingPubPath, "PUB_PATH", "\\Server", true, 0},
    {kSettingPrivatePath, "PRV_PATH", "\\Client", true, 0},
    {kSettingTempPath, "TMP_PATH", "\\Client", true, 0},
};

const Setting* Find(int number, bool text) {
  for (const auto& s : kSettings) {
    if (s.number == number && s.text == text) return &s;
  }
  return nullptr;
}

std::string KeyOf(const Setting& s) { return std::string(platform::kRegClientBase) + s.subkey; }

int Fail(Status code, Status* status) {
  *status = code;
  return -1;
}

int Write(const Setting& s, uint32_t type, const std::string& data, Status* status) {
  RegResult r = platform::WriteRegValue(RegRoot::kCurrentUser, KeyOf(s), s.name, type, data);
  // Any registry result other than success counts as a failure with the same status.
  return r == RegResult::kOk ? 0 : Fail(kStatusRegistry, status);
}

}  // namespace

int ReadIntSetting(int number, int32_t* value, Status* status) {
  *status = 0;
  const Setting* s = Find(number, false);
  if (s == nullptr) return Fail(kStatusUnknownSetting, status);
  platform::RegValue v;
  RegResult r = platform::ReadRegValue(RegRoot::kCurrentUser, KeyOf(*s), s->name, &v);
  // A missing number is not a failure: the result is 0, and only the status shows that the
  // fallback was used.
  if (r == RegResult::kValueMissing) {
    *status = kStatusNoValue;
    *value = s->fallback;
    return 0;
  }
  if (r != RegResult::kOk) return Fail(kStatusRegistry, status);
  // Whatever type was stored, its first four bytes are the number.
  uint32_t n = 0;
  // Data shorter than four bytes reads as if zero-padded, so a one-byte value 05 gives 5.
  for (size_t i = 0; i < 4 && i < v.data.size(); ++i) {
    n |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
  }
  *value = n == 0 ? s->fallback : static_cast<int32_t>(n);
  return 0;
}

int ReadTextSetting(int number, std::string* value, Status* status) {
  *status = 0;
  value->clear();
  const Setting* s = Find(number, true);
  if (s == nullptr) return Fail(kStatusUnknownSetting, status);
  platform::RegValue v;
  RegResult r = platform::ReadRegValue(RegRoot::kCurrentUser, KeyOf(*s), s->name, &v);
  if (r == RegResult::kValueMissing) return Fail(kStatusNoString, status);
  if (r != RegResult::kOk) return Fail(kStatusRegistry, status);
  *value = v.data.substr(0, v.data.find('\0'));
  return 0;
}

int WriteIntSetting(int number, int32_t value, Status* status) {
  *status = 0;
  const Setting* s = Find(number, false);
  if (s == nullptr) return Fail(kStatusUnknownSetting, status);
  // Only the port refuses 0; a TBL_LEVEL of 0 is written and reads back as 1.
  if (number == kSettingPort && value == 0) return Fail(kStatusRefused, status);
  std::string data(4, '\0');
  uint32_t n = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) data[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return Write(*s, platform::kRegDword, data, status);
}

int WriteTextSetting(int number, const std::string& value, Status* status) {
  *status = 0;
  const Setting* s = Find(number, true);
  if (s == nullptr) return Fail(kStatusUnknownSetting, status);
  if (value.empty()) return Fail(kStatusRefused, status);
  return Write(*s, platform::kRegSz, value.substr(0, value.find('\0')) + '\0', status);
}

}  // namespace cnf
