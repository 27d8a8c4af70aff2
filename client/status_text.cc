/*
 * Turns server status codes into English. StatusText first looks for an exact entry in a fixed
 * table, then falls back to a family text chosen by the status's high byte. ErrorLine puts the
 * code in front of that text as four hex digits, and Outcome::Message uses ErrorLine for error
 * replies.
 */
#include "client/status_text.h"

#include <cstdio>

namespace qlclient {

namespace {

// One table row: a status code and its English text.
struct Entry {
  uint16_t status;
  const char* text;
};

// Rows are grouped by family, but the search is linear and the first match wins, so row order
// matters only when a status appears twice. Several codes share one text, such as the two
// disk-full statuses.
constexpr Entry kTexts[] = {
    // Network server core.
    {0x8101, "the server is out of memory (or the request is too large)"},
    {0x8110, "the server could not receive the request"},
    {0x8111, "the server could not send the reply"},
    {0x8112, "empty request"},
    {0x8113, "no service family has this service number"},
    {0x8114, "the server could not start a thread"},
    {0x8116, "the server's state could not be read in time"},
    {0x8118, "the server is stopping"},
    {0x8119, "the session was idle too long or its connection was lost"},
    {0x8120, "the server already serves 255 sessions"},
    // Services.
    {0x2101, "the request is too short for its fields"},
    {0x2102, "unknown service number"},
    {0x2103, "the server could not allocate the reply"},
    {0x2104, "there are 256 or more users"},
    {0x7101, "the request is too short for its fields, or a name runs over its field"},
    {0x7102, "unknown service number"},
    {0x7103, "the server could not allocate the reply"},
    {0x7104, "the data source has more than 2048 tables"},
    {0x7105, "a table has more than 1000 columns, or the reply is too long"},
    {0x7106, "the view has more than 1024 relation objects"},
    {0x7108, "the data source has more than 200 views"},
    {0x710A, "the view has more than 1000 select columns"},
    {0x710E, "the user level is below the view's security level"},
    // Definition store, lock manager, section files.
    {0x9001, "the server is out of memory"},
    {0x9002, "a name or list does not fit the definition file"},
    {0x9003, "closing a copied definition file failed"},
    {0x9004, "a copy of a definition file could not be created"},
    {0x9005, "reading a definition file failed"},
    {0x9006, "writing a copy of a definition file failed"},
    {0x9007, "locked by another client"},
    {0x9008, "the item is not in the list"},
    {0x9009, "the view's export text would be longer than 65509 bytes"},
    {0x900A, "the server could not set up the session's store context"},
    {0x900B, "the server could not free the session's store context"},
    {0x900C, "the server could not set up the session's store context"},
    {0x900D, "the session has no store context"},
    {0x900E, "a server mutex could not be created"},
    {0x900F, "a server mutex could not be closed"},
    {0x9010, "a server mutex could not be released"},
    {0x9011, "unknown lock handle"},
    {0x9012, "no temporary file name was available"},
    {0x9013, "the data source already has 200 views"},
    {0x9016, "the disk is full"},
    {0x9017, "the definition file cannot be read"},
    {0x9018, "no such definition (section not found)"},
    {0x9019, "the definition lacks a required value (key not found)"},
    {0x901A, "reading the stored definition file failed"},
    {0x901B, "the stored definition file could not be replaced (remove failed)"},
    {0x901C, "the stored definition file could not be replaced (rename failed)"},
    {0x901D, "closing a definition file failed"},
    {0x901E, "the disk is full"},
    {0x901F, "a definition file could not be opened for writing"},
    {0x9020, "reading a definition file failed"},
    {0x9021, "a rewritten definition file could not take its name"},
    {0x9022, "writing a definition file failed"},
    {0x9023, "committing the definitions failed (closing the staging file)"},
    {0x9024, "committing the definitions failed (disk full)"},
    {0x9025, "committing the definitions failed (staging file not created)"},
    {0x9026, "committing the definitions failed (writing the staging file)"},
    // User records.
    {0x100B, "all 256 user records are in use"},
    // Mutex waits.
    {0xC001, "the server was busy: a wait timed out after 30 seconds"},
    {0xC002, "a wait inside the server failed"},
    // Registry settings.
    {0xF002, "a required server setting has no value"},
    {0xF003, "unknown setting"},
    {0xF005, "the setting has no value"},
    {0xF006, "the setting's value was refused"},
    {0xF007, "the server could not write PUBSAVE"},
    {0xF031, "SRVPORT is not within 1-65535"},
    {0xF032, "PUB_PATH has no value"},
    {0xF033, "PUB_PATH is not an existing folder"},
    {0xF051, "the ZIRURE folder could not be created"},
    {0xF100, "not found (registry key missing)"},
    {0xF101, "a registry value could not be read"},
    {0xF102, "a registry value could not be written"},
    {0xF103, "a text setting is empty"},
};

}  // namespace

std::string StatusText(uint16_t status) {
  for (const Entry& e : kTexts)
    if (e.status == status) return e.text;
  // The fallback uses the high byte. For example, 0x9030 has no row and 0x9030 >> 8 is 0x90, so it
  // reads "definition store failure". 0x1001 gives 0x10, which has no family and reads "unknown
  // status", even though 0x100B has a row.
  switch (status >> 8) {
    case 0x21:
    case 0x71:
      return "service failure";
    case 0x81:
      return "network failure in the server";
    case 0x90:
      return "definition store failure";
    case 0xC0:
      return "wait failure in the server";
    case 0xF0:
    // Both 0xF0 and 0xF1 are registry families, because the settings codes run from 0xF002 up to
    // 0xF103.
    case 0xF1:
      return "registry settings failure";
    default:
      return "unknown status";
  }
}

std::string ErrorLine(uint16_t status) {
  char code[16];
  // A 16-bit status never needs more than four hex digits, so "0x" plus four digits and the
  // terminator fit the 16-byte buffer. For example, 0x9007 gives "error 0x9007: locked by another
  // client".
  std::snprintf(code, sizeof code, "0x%04X", status);
  return std::string("error ") + code + ": " + StatusText(status);
}

}  // namespace qlclient
