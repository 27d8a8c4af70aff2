// The library's own registry routines: one setting of the dialogs read or
// written by number, in the current user's keys under
// Software\Tavik\VandroSE\Client.
//
//   no.  value       type    key      when missing
//   7    TBL_LEVEL   number  \Server  1 (a stored 0 too)
//   8    HOST        string  \Client  empty
//   9    SRVPORT     number  \Common  4000 (a stored 0 too)
//   11   PUB_PATH    string  \Server  empty
//   16   PRV_PATH    string  \Client  empty
//   17   TMP_PATH    string  \Client  empty
//
// The numbers are those of the server's settings; 8 and 17 exist only here.
// These routines never create a key: the default tree does that. Every
// function returns 0 or -1 and sets *status to 0 first, then to one of the
// codes below. Safe to call from any thread.
#ifndef CONFIG_CONFIG_SETTINGS_H_
#define CONFIG_CONFIG_SETTINGS_H_

#include <cstdint>
#include <string>

namespace cnf {

using Status = uint16_t;

constexpr Status kStatusRegistry = 0xF001;  // key missing, or read/write failed
constexpr Status kStatusNoString = 0xF002;  // a string value does not exist
constexpr Status kStatusUnknownSetting = 0xF003;
constexpr Status kStatusNoValue = 0xF005;  // a number fell back to its default
constexpr Status kStatusRefused = 0xF006;  // empty string or port 0 not written

constexpr int kSettingTableLevel = 7;
constexpr int kSettingHost = 8;
constexpr int kSettingPort = 9;
constexpr int kSettingPubPath = 11;
constexpr int kSettingPrivatePath = 16;
constexpr int kSettingTempPath = 17;

// Reads number 7 or 9. A missing value or a stored 0 gives the default with
// result 0 (status 0xF005 when it was missing).
int ReadIntSetting(int number, int32_t* value, Status* status);
// Reads number 8, 11, 16 or 17 into *value (Shift-JIS, up to its
// terminator). Missing value: 0xF002, -1, *value cleared.
int ReadTextSetting(int number, std::string* value, Status* status);
// Writes number 7 or 9 as a 32-bit number. A port of 0 is refused (0xF006).
int WriteIntSetting(int number, int32_t value, Status* status);
// Writes number 8, 11, 16 or 17 as a string with its terminator. An empty
// text is refused (0xF006).
int WriteTextSetting(int number, const std::string& value, Status* status);

}  // namespace cnf

#endif  // CONFIG_CONFIG_SETTINGS_H_
