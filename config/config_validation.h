// What the settings dialogs do with their values, without any window:
// loading them from the registry, turning the operator's input into a
// settings record (or the number of the message that refuses it), and
// saving the record.
//
// Texts are Shift-JIS bytes, as the registry routines and the controls'
// boundary hand them over. Folders end with '/' once validated.
#ifndef CONFIG_CONFIG_VALIDATION_H_
#define CONFIG_CONFIG_VALIDATION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "config/config_texts.h"

namespace cnf {

enum class DialogKind { kClient = 0, kServer = 1 };

// The values one dialog edits. The server dialog uses table_level, port and
// pub_path; the client dialog host, port, tmp_path and prv_path.
struct SettingsRecord {
  int32_t table_level = 0;
  std::string host;  // four decimal numbers joined by dots
  int32_t port = 0;
  std::string tmp_path;
  std::string pub_path;
  std::string prv_path;
};

// The controls' texts as the operator left them.
struct ServerFields {
  std::string port;
  std::string level;
  std::string pub_path;
};
struct ClientFields {
  std::string address[4];
  std::string port;
  std::string prv_path;
  std::string tmp_path;
};

// Validation result when every check passed.
constexpr int kValid = -1;
// The room the temporary-file folder's file system must have left.
constexpr uint64_t kMinFreeBytes = 5242880;
// Longest folder a record may hold, its '/' included: what the server reads
// back into its 261-byte buffers.
constexpr size_t kMaxFolderBytes = 260;

// Measures the room left on the file system of a folder (Shift-JIS, as
// typed). false when no figure can be had, which counts as no room.
using FreeSpaceProbe = std::function<bool(const std::string& folder, uint64_t* bytes)>;
// The real measurement, on the file system that holds the folder.
bool MeasureFreeSpace(const std::string& folder, uint64_t* bytes);

// Checks, in this order: port (message 2), table level 1-5 (4), public
// folder given (5). On success fills the record's three fields, the folder
// with its '/', and answers kValid; otherwise answers the message number
// and leaves the record as it was. A folder too long to be read back once
// its '/' is added answers message 0.
int ValidateServer(const ServerFields& in, SettingsRecord* out);
// Checks, in this order: each address part (message 1), port (2), private
// folder given (6), temporary folder given (7), then the room left on the
// temporary folder's file system (8), measured through probe. On success
// fills host, port and both folders and answers kValid.
int ValidateClient(const ClientFields& in, const FreeSpaceProbe& probe, SettingsRecord* out);

// Reads the dialog's values. A missing string reads as empty and a missing
// or zero number as its default; any other failure stops the loading and
// answers message 0. kValid when everything was read.
int LoadSettings(DialogKind kind, SettingsRecord* out);
// What the controls show for a loaded record.
ServerFields ServerFieldsOf(const SettingsRecord& r);
ClientFields ClientFieldsOf(const SettingsRecord& r);

// Writes the dialog's values in their order (server: TBL_LEVEL, SRVPORT,
// PUB_PATH; client: HOST, SRVPORT, PRV_PATH, TMP_PATH), stopping at the
// first failure; values written before it stay written. kValid, or
// message 0 on a failure.
int SaveSettings(DialogKind kind, const SettingsRecord& r);

}  // namespace cnf

#endif  // CONFIG_CONFIG_VALIDATION_H_
