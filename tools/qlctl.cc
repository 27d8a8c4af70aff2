// qlctl: a command-line client of the server for administrators and
// scripts: server information, users, views, data sources, group folders,
// any service as raw bytes, and the stored form of the definition files.
//
// Sections: usage and exit codes; the command line (options, names typed in
// UTF-8 and sent as Shift-JIS); output for people (aligned columns) and for
// scripts (JSON); the commands; main.
//
// Every command that works on views or data sources takes the locks a
// client takes for that work and releases them before it ends; a server
// error reply is printed as "error 0x9007: ..." and ends the program with
// exit code 1.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/dat_file.h"
#include "client/session.h"
#include "client/status_text.h"
#include "client/view_text.h"
#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/local_socket.h"
#include "platform/registry.h"
#include "platform/sjis.h"
#include "server/core/operator_notes.h"
#include "server/core/settings.h"
#include "server/shell/admin_channel.h"
#include "server/store/group_files.h"
#include "server/store/user_records.h"

namespace {

using qlclient::Outcome;
using qlclient::Session;

// The help text printed by --help, -h and 'qlctl help'; its list of exit codes describes the kExit
// constants below, so a change to either must be made in both.
constexpr char kUsage[] =
    "usage: qlctl [--host H] [--port P] [--json] [--timeout MS] COMMAND ...\n"
    "\n"
    "Commands on a running server:\n"
    "  info                                 the server's protocol level\n"
    "  users list\n"
    "  users show NAME [--show-password]\n"
    "  users set NAME [--password P] [--level N]\n"
    "                                       add or change a user (a new user needs\n"
    "                                       --password; what is left out is kept)\n"
    "  users delete NAME\n"
    "  views list DS\n"
    "  views export DS VIEW [--utf8] > FILE  the view's export text\n"
    "  views import DS VIEW [--utf8] < FILE  a view from an export text (of any\n"
    "                                       view of DS; its sections are renamed)\n"
    "  views copy DS FROM TO\n"
    "  views delete DS VIEW\n"
    "  datasources list                     the data sources and their tables\n"
    "  datasources tables DS\n"
    "  datasources columns DS TABLE\n"
    "  groups list\n"
    "  status                               the service: state, start, sessions, lock\n"
    "                                       handles, requests, commits, definition files\n"
    "  sessions                             the clients connected: peer, since,\n"
    "                                       requests, idle time\n"
    "  locks                                the lock handles: object, mode, idle time,\n"
    "                                       uncommitted edits\n"
    "  unlock HANDLE [--yes]                release a handle a client left behind; its\n"
    "                                       exclusive objects' uncommitted edits are\n"
    "                                       rolled back to their last commit\n"
    "  stop [--yes]                         stop the service (asks while exclusive\n"
    "                                       locks are held)\n"
    "  raw TELID [HEX]                      any service: the body after the service\n"
    "                                       number as hex digits; prints every reply\n"
    "                                       frame's identifier, status and body\n"
    "\n"
    "Stored definition files (QDBVIW.DAT, QDBDSC.DAT), no server needed:\n"
    "  dat decode FILE [--utf8]             the plain section text on standard output\n"
    "  dat encode FILE [--utf8]             the stored form of a plain text (FILE may\n"
    "                                       be - for standard input)\n"
    "\n"
    "The sample store, with the server stopped, into an empty installation:\n"
    "  sample load [DIR]                    data sources, views, users and a group\n"
    "                                       with folders (DIR: the sample's folder,\n"
    "                                       by default the one installed with qlctl)\n"
    "\n"
    "  help                                 this text\n"
    "\n"
    "Options:\n"
    "  --host H       server address (default 127.0.0.1)\n"
    "  --port P       server port (default SRVPORT of the registry, else 4000)\n"
    "  --json         output for scripts (every command but export and dat)\n"
    "  --utf8         texts in UTF-8 instead of the raw Shift-JIS bytes\n"
    "  --timeout MS   give up on a reply after MS ms without data (default 60000)\n"
    "\n"
    "  --yes          unlock and stop without asking\n"
    "\n"
    "Names are typed and shown in UTF-8 and sent as Shift-JIS. The registry is\n"
    "$VANDRO_REGISTRY, else $XDG_CONFIG_HOME/vandro-se/registry. status, sessions,\n"
    "locks, unlock and stop talk to the service through qlrdbs-admin.sock in that\n"
    "folder, as the service's own user (sudo -u vandro for the package's service).\n"
    "Exit codes: 0 done; 1 the server answered with an error (or the thing asked\n"
    "for does not exist); 2 wrong command line; 3 no connection, or a reply that\n"
    "does not fit its service; 4 a file could not be read or converted.\n";

// Process exit codes: main turns a UsageError into kExitUsage, Failed picks kExitServer or
// kExitConnection from the kind of failure, and file and conversion problems give kExitFile.
constexpr int kExitOk = 0;
constexpr int kExitServer = 1;
constexpr int kExitUsage = 2;
constexpr int kExitConnection = 3;
constexpr int kExitFile = 4;

// ---- Command line ----------------------------------------------------------------

struct Options {
  std::string host = "127.0.0.1";
  // Empty when --port is not given; Main fills it from the registry before any command that
  // connects runs, so Info can dereference it.
  std::optional<uint16_t> port;
  bool json = false;
  bool utf8 = false;
  bool show_password = false;
  bool yes = false;
  // Used both as the session's reply timeout and as the wait for each read on the administration
  // channel.
  int timeout_ms = 60000;
  // Optional so that "not given" differs from "given empty": --password "" clears the stored
  // password in 'users set', while no --password keeps it.
  std::optional<std::string> password;
  std::optional<int32_t> level;
  std::vector<std::string> args;  // the command and its operands
};

// Thrown from option parsing and from any command; only main catches it, printing the message and
// exiting with kExitUsage.
struct UsageError {
  std::string message;
};

// Accepts base-10 text whose whole length is the number and whose value lies in [lo, hi]; for
// example "65536" with hi 65535 and "12x" both fail. strtoll skips leading blanks, so " 5" passes,
// but "5 " fails because end stops on the blank.
bool ParseInt(const std::string& text, long long lo, long long hi, long long* out) {
  if (text.empty()) return false;
  // strtoll sets errno only on overflow and never clears it, so a stale ERANGE from earlier would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Options and operands may be mixed in any order, so "qlctl users set bob --level 3" and "qlctl
// --level 3 users set bob" parse alike. An option that takes a value consumes the next argument,
// whatever it looks like.
Options ParseOptions(int argc, char** argv) {
  Options o;
  bool operands_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" counts as an operand because of the size check, which is how 'dat encode -' names
    // standard input. An operand starting with '-' (such as a negative service number for raw) has
    // to come after "--", otherwise it is taken for an unknown option.
    if (operands_only || arg.size() < 2 || arg[0] != '-') {
      o.args.push_back(arg);
      continue;
    }
    // Takes the next argument even if it begins with '-', so "--password -x" sets the password
    // "-x".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      return argv[++i];
    };
    long long n = 0;
    if (arg == "--") {
      operands_only = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(kExitOk);
    } else if (arg == "--host") {
      o.host = value();
      if (o.host.empty()) throw UsageError{"--host: empty"};
    } else if (arg == "--port") {
      std::string v = value();
      if (!ParseInt(v, 1, 65535, &n)) throw UsageError{"--port: '" + v + "' is not 1-65535"};
      o.port = static_cast<uint16_t>(n);
    } else if (arg == "--timeout") {
      std::string v = value();
      if (!ParseInt(v, 1, 3600000, &n)) throw UsageError{"--timeout: '" + v + "' is not 1-3600000"};
      o.timeout_ms = static_cast<int>(n);
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--utf8") {
      o.utf8 = true;
    } else if (arg == "--yes" || arg == "-y") {
      o.yes = true;
    } else if (arg == "--show-password") {
      o.show_password = true;
    } else if (arg == "--password") {
      o.password = value();
    } else if (arg == "--level") {
      std::string v = value();
      // The range is that of int32_t, so values such as -1 pass here; 'users set' checks them
      // later.
      if (!ParseInt(v, INT32_MIN, INT32_MAX, &n))
        throw UsageError{"--level: '" + v + "' is not a whole number"};
      o.level = static_cast<int32_t>(n);
    } else {
      throw UsageError{"unknown option '" + arg + "'"};
    }
  }
  return o;
}

// A name typed in UTF-8 as the Shift-JIS bytes the server compares; at most
// max bytes, without a zero byte.
std::string Sjis(const std::string& what, const std::string& utf8, size_t max) {
  // The checks run in this order: conversion, emptiness, length, zero byte. The length is counted
  // in Shift-JIS bytes, not in characters: three full-width characters take 6 bytes.
  std::string sjis;
  if (!platform::Utf8ToCp932Strict(utf8, &sjis))
    throw UsageError{what + " '" + utf8 + "' cannot be written in Shift-JIS"};
  if (sjis.empty()) throw UsageError{what + " is empty"};
  if (sjis.size() > max)
    throw UsageError{what + " '" + utf8 + "' is " + std::to_string(sjis.size()) +
                     " bytes in Shift-JIS; at most " + std::to_string(max) + " fit"};
  if (sjis.find('\0') != std::string::npos) throw UsageError{what + " holds a zero byte"};
  return sjis;
}

// Text read or shown by a person.
std::string Show(const std::string& sjis) { return platform::Cp932ToUtf8(sjis); }

// ---- Output --------------------------------------------------------------------

// Rows of Shift-JIS cells printed in UTF-8 with aligned columns. A
// Shift-JIS character takes as many columns on a terminal as it has bytes
// (two-byte characters are full width, one-byte kana half width).
class Table {
 public:
  // The header is stored as row 0, so the column widths also cover the header cells.
  explicit Table(std::vector<std::string> header) { rows_.push_back(std::move(header)); }
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void Print() const {
    // One width per column, taken over all rows; rows may have different lengths, and the vector
    // grows to the longest row.
    std::vector<size_t> width;
    for (const auto& row : rows_)
      for (size_t c = 0; c < row.size(); ++c) {
        if (width.size() <= c) width.push_back(0);
        // The width is the Shift-JIS byte count, which by the rule above equals the terminal
        // columns; the UTF-8 form printed later has a different byte length and would misalign if
        // it were measured.
        width[c] = std::max(width[c], row[c].size());
      }
    for (const auto& row : rows_) {
      std::string line;
      for (size_t c = 0; c < row.size(); ++c) {
        line += Show(row[c]);
        // Pads each cell except a row's last to its column width plus two spaces, so lines carry
        // no trailing blanks. For example, a width of 6 and a 4-byte cell give 4 spaces.
        if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
      }
      std::printf("%s\n", line.c_str());
    }
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

// A JSON string of Shift-JIS text.
std::string J(const std::string& sjis, bool is_sjis = true) {
  // Pass is_sjis = false for text that is already UTF-8, such as the host or a message. The
  // conversion comes before escaping, so bytes of 0x80 and above pass through as UTF-8.
  std::string s = is_sjis ? Show(sjis) : sjis, out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// Joins items that are already JSON text; no quoting or escaping happens here.
std::string JList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

// Two lowercase digits per byte, high nibble first; for example, the bytes 0x0A 0xFF give "0aff".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Four uppercase hex digits with a 0x prefix, as in the error lines; for example, 36871 gives
// "0x9007".
std::string Status16(uint16_t status) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", status);
  return text;
}

// The flush is part of the check, so a write error on a pipe or a full disk is seen here. The
// callers then report errno.
bool WriteAll(const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

// "-" reads standard input and leaves it open. A file that cannot be opened returns false with
// errno from fopen; an empty file gives an empty string and true.
bool ReadAll(const std::string& path, std::string* out) {
  FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !std::ferror(f);
  if (f != stdin) std::fclose(f);
  return ok;
}

// ---- Commands ------------------------------------------------------------------

class Commands {
 public:
  // Keeps references to the options and the session, so both must outlive this object; Main gives
  // it its own scope for that reason.
  Commands(const Options& o, Session* s) : o_(o), s_(*s) {}

  // Expects a non-empty argument list, which Main ensures; a[0] is the command word.
  int Run(const std::vector<std::string>& a);

 private:
  // Reports a failed call: an error reply as "error 0x....: ..." (exit 1),
  // anything else as a lost connection or a bad reply (exit 3).
  int Failed(const Outcome& out, const std::string& doing) const {
    std::fprintf(stderr, "%s (%s)\n", out.Message().c_str(), doing.c_str());
    // The JSON error object goes to standard output, and only for server error replies, so a
    // script reads status and code there. Connection or reply-shape failures leave standard output
    // empty.
    if (o_.json && out.kind == Outcome::kServerError)
      std::printf("{\"error\":{\"status\":%u,\"code\":\"%s\",\"text\":%s}}\n", out.status,
                  Status16(out.status).c_str(), J(qlclient::StatusText(out.status), false).c_str());
    return out.kind == Outcome::kServerError ? kExitServer : kExitConnection;
  }
  // For a name the server does not hold; this exits with the server-error code, as the usage text
  // promises.
  int Missing(const std::string& what) const {
    std::fprintf(stderr, "qlctl: %s\n", what.c_str());
    if (o_.json) std::printf("{\"error\":{\"text\":%s}}\n", J(what, false).c_str());
    return kExitServer;
  }

  int Info();
  int Users(const std::vector<std::string>& a);
  int Views(const std::vector<std::string>& a);
  int DataSources(const std::vector<std::string>& a);
  int Groups(const std::vector<std::string>& a);
  int Raw(const std::vector<std::string>& a);

  const Options& o_;
  Session& s_;
};

// n counts every word, the command words included; for example, "views list DS" needs exactly 3.
void Operands(const std::vector<std::string>& a, size_t n, const char* form) {
  if (a.size() != n) throw UsageError{std::string("usage: qlctl ") + form};
}

// Any command word not matched here falls through to Raw, which reports it as unknown unless it is
// "raw".
int Commands::Run(const std::vector<std::string>& a) {
  const std::string& c = a[0];
  if (c == "info") {
    Operands(a, 1, "info");
    return Info();
  }
  if (c == "users") return Users(a);
  if (c == "views") return Views(a);
  if (c == "datasources") return DataSources(a);
  if (c == "groups") return Groups(a);
  return Raw(a);
}

// Asks the server only for its protocol level; the host and port are printed as given on the
// command line or taken from the registry.
int Commands::Info() {
  int32_t level = 0;
  if (Outcome out = s_.ProtocolLevel(&level); !out.ok())
    return Failed(out, "asking the protocol level");
  if (o_.json)
    std::printf("{\"host\":%s,\"port\":%u,\"protocol_level\":%d}\n", J(o_.host, false).c_str(),
                *o_.port, level);
  else
    std::printf("server %s:%u\nprotocol level %d\n", o_.host.c_str(), *o_.port, level);
  return kExitOk;
}

int Commands::Users(const std::vector<std::string>& a) {
  // With no subcommand, sub is empty and ends in the usage error below.
  const std::string sub = a.size() > 1 ? a[1] : "";
  if (sub == "list") {
    Operands(a, 2, "users list");
    std::vector<std::string> names;
    if (Outcome out = s_.ListUsers(&names); !out.ok()) return Failed(out, "listing the users");
    // Record 000 is reserved and has no name: no user of anyone's.
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    if (o_.json) {
      std::vector<std::string> items;
      for (const auto& n : names) items.push_back(J(n));
      std::printf("{\"users\":%s}\n", JList(items).c_str());
    } else {
      Table t({"USER"});
      for (const auto& n : names) t.Add({n});
      t.Print();
    }
    return kExitOk;
  }
  if (sub != "show" && sub != "set" && sub != "delete")
    throw UsageError{"usage: qlctl users list|show NAME|set NAME ...|delete NAME"};
  // The count is checked before the name is converted, so extra operands are reported as a usage
  // error before any encoding complaint.
  Operands(a, 3, ("users " + sub + " NAME").c_str());
  const std::string name = Sjis("user name", a[2], qlclient::kUserNameMax);
  qlclient::UserRecord user;
  // All three subcommands read first: show and delete need to know whether the user exists, and
  // set starts from the stored fields.
  Outcome read = s_.ReadUser(name, &user);
  // A name that no record holds ends the server's scan at the first missing
  // record key (0xF100), or after all 256 records with record number 256.
  const bool found = read.ok() && user.number < 256;
  // Only the "no such record" reply is tolerated and then means "not found"; any other failure
  // stops the command.
  if (!read.ok() && !(read.kind == Outcome::kServerError && read.status == 0xF100))
    return Failed(read, "reading user " + a[2]);

  if (sub == "show") {
    if (!found) return Missing("no user named '" + a[2] + "'");
    if (o_.json) {
      std::printf("{\"name\":%s,\"level\":%d,\"record\":%d,\"password_set\":%s",
                  J(user.name).c_str(), user.level, user.number,
                  user.password.empty() ? "false" : "true");
      // password_set is always printed, but the password itself only with --show-password.
      if (o_.show_password) std::printf(",\"password\":%s", J(user.password).c_str());
      std::printf("}\n");
    } else {
      Table t({"name", user.name});
      t.Add({"level", std::to_string(user.level)});
      t.Add({"record", std::to_string(user.number)});
      // Without --show-password the table shows only whether a password is stored.
      t.Add({"password", o_.show_password        ? user.password
                         : user.password.empty() ? "(empty)"
                                                 : "(set; --show-password shows it)"});
      t.Print();
    }
    return kExitOk;
  }
  if (sub == "delete") {
    if (!found) return Missing("no user named '" + a[2] + "'");
    if (Outcome out = s_.DeleteUser(name); !out.ok()) return Failed(out, "deleting user " + a[2]);
    if (!o_.json)
      std::printf("deleted user %s\n", a[2].c_str());
    else
      std::printf("{\"deleted\":{\"user\":%s}}\n", J(name).c_str());
    return kExitOk;
  }

  // set: what is not given is kept from the stored record.
  if (!found && !o_.password) throw UsageError{"a new user needs --password"};
  // At least one field must change. For example, 'users set bob --level 3' on an existing user
  // keeps bob's stored password.
  if (!o_.password && !o_.level) throw UsageError{"users set needs --password or --level"};
  qlclient::UserRecord record;
  record.name = name;
  // A new user starts from an empty password and level 0, and these are then overwritten by the
  // options.
  record.password = found ? user.password : "";
  record.level = found ? user.level : 0;
  // A given but empty --password clears the stored one; the zero-byte and length checks run only
  // on a non-empty one.
  if (o_.password) {
    record.password.clear();
    if (!o_.password->empty())
      record.password = Sjis("password", *o_.password, qlclient::kPasswordMax);
  }
  if (o_.level) record.level = *o_.level;
  // The stored password is scrambled with XOR 0x7F: that byte would end it.
  if (record.password.find('\x7F') != std::string::npos)
    throw UsageError{"a password cannot hold the character DEL (0x7F)"};
  // The server deletes a user written with an empty password and level 0
  // or -1; a write must never delete.
  if (record.password.empty() && (record.level == 0 || record.level == -1))
    throw UsageError{
        "an empty password with level 0 or -1 would delete the user; "
        "use 'qlctl users delete'"};
  // The record carries the name converted above, the merged password and the merged level.
  if (Outcome out = s_.WriteUser(name, record); !out.ok())
    return Failed(out, "writing user " + a[2]);
  // "new" is true when the read found no record under this name.
  if (o_.json)
    std::printf("{\"written\":{\"user\":%s,\"level\":%d,\"new\":%s}}\n", J(name).c_str(),
                record.level, found ? "false" : "true");
  else
    std::printf("%s user %s (level %d)\n", found ? "changed" : "added", a[2].c_str(), record.level);
  return kExitOk;
}

int Commands::Views(const std::vector<std::string>& a) {
  const std::string sub = a.size() > 1 ? a[1] : "";
  // The data source is converted whenever a third word exists, even for a subcommand that turns
  // out to be unknown, so an unwritable name is reported first.
  const std::string ds =
      a.size() > 2 ? Sjis("data source", a[2], qlclient::kDataSourceNameMax) : "";
  auto view = [&](size_t i) { return Sjis("view name", a[i], qlclient::kViewNameMax); };
  // One lock holder per call; the success paths release it explicitly, and the early returns leave
  // it to the end of this method's scope.
  qlclient::HeldLock lock(&s_);
  // The shared lock is for reading (export, and the source of a copy); the exclusive lock is for
  // writing (import, delete, and the target of a copy).
  auto take = [&](const std::string& v, bool exclusive) { return lock.TakeView(ds, v, exclusive); };
  // "DS.VIEW" as typed, for messages only; empty for 'views list', which has just three words.
  const std::string where = a.size() > 3 ? a[2] + "." + a[3] : "";

  if (sub == "list") {
    Operands(a, 3, "views list DS");
    std::vector<std::string> views;
    if (Outcome out = s_.ListViews(ds, &views); !out.ok())
      return Failed(out, "listing the views of " + a[2]);
    if (o_.json) {
      std::vector<std::string> items;
      for (const auto& v : views) items.push_back(J(v));
      std::printf("{\"data_source\":%s,\"views\":%s}\n", J(ds).c_str(), JList(items).c_str());
    } else {
      Table t({"VIEW"});
      for (const auto& v : views) t.Add({v});
      t.Print();
    }
    return kExitOk;
  }
  // A view that is not there is named as such, not by the store's status.
  auto missing_view = [&](const std::string& v) -> std::optional<int> {
    // Returns no value when the view exists, otherwise the exit code of the reported failure. The
    // lookup compares Shift-JIS bytes with the server's list, and an empty list adds a hint about
    // the data source's name.
    std::vector<std::string> views;
    if (Outcome out = s_.ListViews(ds, &views); !out.ok())
      return Failed(out, "listing the views of " + a[2]);
    if (std::find(views.begin(), views.end(), v) != views.end()) return std::nullopt;
    return Missing("no view " + Show(v) + " in " + a[2] +
                   (views.empty() ? " (it has no views: is the data source's name right?)" : ""));
  };
  // The order is: check the view exists, take a shared lock, export, release, then convert and
  // write. The lock is therefore free before anything goes to standard output.
  if (sub == "export") {
    Operands(a, 4, "views export DS VIEW");
    const std::string v = view(3);
    if (auto code = missing_view(v)) return *code;
    std::string text, shown, why;
    if (Outcome out = take(v, false); !out.ok()) return Failed(out, "locking view " + where);
    if (Outcome out = s_.ExportView(lock.handle(), ds, v, v, &text); !out.ok())
      return Failed(out, "exporting view " + where);
    if (Outcome out = lock.Release(); !out.ok()) return Failed(out, "releasing view " + where);
    // With --utf8, a text that does not convert exactly ends with exit 4, and nothing is written.
    if (o_.utf8 && !qlclient::SjisToUtf8Exact(text, &shown, &why)) {
      std::fprintf(stderr, "qlctl: the export text: %s\n", why.c_str());
      return kExitFile;
    }
    if (!WriteAll(o_.utf8 ? shown : text)) {
      std::fprintf(stderr, "qlctl: cannot write the text: %s\n", std::strerror(errno));
      return kExitFile;
    }
    return kExitOk;
  }
  // Standard input is read and checked before any lock is taken, so the view is not locked while
  // the text is still arriving.
  if (sub == "import") {
    Operands(a, 4, "views import DS VIEW");
    const std::string v = view(3);
    std::string input, text, why;
    if (!ReadAll("-", &input)) {
      std::fprintf(stderr, "qlctl: cannot read standard input\n");
      return kExitFile;
    }
    if (o_.utf8) {
      std::string sjis;
      if (!platform::Utf8ToCp932Strict(input, &sjis)) {
        std::fprintf(stderr, "qlctl: the text holds something Shift-JIS cannot write\n");
        return kExitFile;
      }
      input = sjis;
    }
    // The limits apply to the Shift-JIS bytes that are sent, which means after any --utf8
    // conversion.
    if (input.find('\0') != std::string::npos || input.size() > qlclient::kViewTextMax) {
      std::fprintf(stderr, "qlctl: an export text has no zero byte and at most %zu bytes\n",
                   qlclient::kViewTextMax);
      return kExitFile;
    }
    // Rewrites the section names of an export text (of any view of this data source) to this DS
    // and VIEW; a text it cannot rename ends with exit 4 before anything is locked.
    if (!qlclient::RenameViewText(input, ds, v, &text, &why)) {
      std::fprintf(stderr, "qlctl: %s\n", why.c_str());
      return kExitFile;
    }
    // An exclusive lock because the import writes the view; the view need not exist beforehand.
    if (Outcome out = take(v, true); !out.ok()) return Failed(out, "locking view " + where);
    if (Outcome out = s_.ImportView(lock.handle(), ds, v, text); !out.ok())
      return Failed(out, "importing view " + where);
    if (Outcome out = lock.Release(); !out.ok()) return Failed(out, "releasing view " + where);
    if (o_.json)
      std::printf("{\"imported\":{\"data_source\":%s,\"view\":%s,\"bytes\":%zu}}\n", J(ds).c_str(),
                  J(v).c_str(), text.size());
    else
      std::printf("imported view %s (%zu bytes)\n", where.c_str(), text.size());
    return kExitOk;
  }
  // The source is locked shared through lock and the target exclusive through target. They are
  // released in the reverse order of taking.
  if (sub == "copy") {
    Operands(a, 5, "views copy DS FROM TO");
    const std::string from = view(3), to = view(4);
    // The names are compared as Shift-JIS bytes. The target need not exist; only the source is
    // checked.
    if (from == to) throw UsageError{"a view cannot be copied onto itself"};
    if (auto code = missing_view(from)) return *code;
    qlclient::HeldLock target(&s_);
    if (Outcome out = take(from, false); !out.ok()) return Failed(out, "locking view " + where);
    if (Outcome out = target.TakeView(ds, to, true); !out.ok())
      return Failed(out, "locking view " + a[2] + "." + a[4]);
    if (Outcome out = s_.CopyView(ds, lock.handle(), from, target.handle(), to); !out.ok())
      return Failed(out, "copying view " + where + " to " + a[4]);
    if (Outcome out = target.Release(); !out.ok())
      return Failed(out, "releasing view " + a[2] + "." + a[4]);
    if (Outcome out = lock.Release(); !out.ok()) return Failed(out, "releasing view " + where);
    if (o_.json)
      std::printf("{\"copied\":{\"data_source\":%s,\"from\":%s,\"to\":%s}}\n", J(ds).c_str(),
                  J(from).c_str(), J(to).c_str());
    else
      std::printf("copied view %s to %s\n", where.c_str(), a[4].c_str());
    return kExitOk;
  }
  // Checks that the view exists, locks it exclusively, deletes it, then releases the lock.
  if (sub == "delete") {
    Operands(a, 4, "views delete DS VIEW");
    const std::string v = view(3);
    if (auto code = missing_view(v)) return *code;
    if (Outcome out = take(v, true); !out.ok()) return Failed(out, "locking view " + where);
    if (Outcome out = s_.DeleteView(lock.handle(), ds, v); !out.ok())
      return Failed(out, "deleting view " + where);
    if (Outcome out = lock.Release(); !out.ok()) return Failed(out, "releasing view " + where);
    if (o_.json)
      std::printf("{\"deleted\":{\"data_source\":%s,\"view\":%s}}\n", J(ds).c_str(), J(v).c_str());
    else
      std::printf("deleted view %s\n", where.c_str());
    return kExitOk;
  }
  // Reached for an empty or unknown subcommand, 'views' alone included.
  throw UsageError{"usage: qlctl views list|export|import|copy|delete DS ..."};
}

int Commands::DataSources(const std::vector<std::string>& a) {
  const std::string sub = a.size() > 1 ? a[1] : "";
  if (sub != "tables" && sub != "columns")
    throw UsageError{"usage: qlctl datasources tables DS | columns DS TABLE"};
  // 'tables' takes DS (3 words) and 'columns' takes DS TABLE (4 words).
  Operands(a, sub == "tables" ? 3 : 4,
           sub == "tables" ? "datasources tables DS" : "datasources columns DS TABLE");
  const std::string ds = Sjis("data source", a[2], qlclient::kDataSourceNameMax);
  qlclient::HeldLock lock(&s_);
  // A shared lock on the whole data source for the listing; it is released before any output.
  if (Outcome out = lock.TakeDataSource(ds, false); !out.ok())
    return Failed(out, "locking data source " + a[2]);
  // Tables and columns fill the same three-cell rows, so one printing path serves both.
  std::vector<std::vector<std::string>> rows;  // name, caption, level
  // Filled only by ListTables; a columns listing leaves it at -1 and does not print it.
  int32_t colour = -1;
  if (sub == "tables") {
    std::vector<qlclient::DsTable> tables;
    if (Outcome out = s_.ListTables(lock.handle(), ds, &colour, &tables); !out.ok())
      return Failed(out, "listing the tables of " + a[2]);
    for (const auto& t : tables) rows.push_back({t.name, t.caption, std::to_string(t.level)});
  } else {
    const std::string table = Sjis("table name", a[3], qlclient::kTableNameMax);
    std::vector<qlclient::DsColumn> columns;
    if (Outcome out = s_.ListColumns(lock.handle(), ds, table, &columns); !out.ok())
      return Failed(out, "listing the columns of " + a[2] + "." + a[3]);
    for (const auto& c : columns) rows.push_back({c.name, c.caption, std::to_string(c.level)});
  }
  if (Outcome out = lock.Release(); !out.ok()) return Failed(out, "releasing data source " + a[2]);
  if (o_.json) {
    std::vector<std::string> items;
    for (const auto& r : rows)
      items.push_back("{\"name\":" + J(r[0]) + ",\"caption\":" + J(r[1]) + ",\"level\":" + r[2] +
                      "}");
    std::string head = "{\"data_source\":" + J(ds);
    if (sub == "tables")
      std::printf("%s,\"background_colour\":%d,\"tables\":%s}\n", head.c_str(), colour,
                  JList(items).c_str());
    else
      std::printf("%s,\"table\":%s,\"columns\":%s}\n", head.c_str(),
                  J(Sjis("table name", a[3], qlclient::kTableNameMax)).c_str(),
                  JList(items).c_str());
  } else {
    Table t({sub == "tables" ? "TABLE" : "COLUMN", "CAPTION", "LEVEL"});
    for (auto& r : rows) t.Add(r);
    t.Print();
  }
  return kExitOk;
}

// Every header and every group's folders are read before printing, so a failure part way leaves
// standard output empty.
int Commands::Groups(const std::vector<std::string>& a) {
  if (a.size() != 2 || a[1] != "list") throw UsageError{"usage: qlctl groups list"};
  std::vector<qlclient::GroupHeader> groups;
  if (Outcome out = s_.ReadGroups(&groups); !out.ok()) return Failed(out, "reading the groups");
  // Indexed like groups: folders[g] belongs to groups[g].
  std::vector<std::vector<qlclient::GroupFolder>> folders(groups.size());
  for (size_t g = 0; g < groups.size(); ++g)
    if (Outcome out = s_.ReadFolders(groups[g].number, &folders[g]); !out.ok())
      return Failed(out, "reading the folders of group " + std::to_string(groups[g].number));
  if (o_.json) {
    std::vector<std::string> items;
    for (size_t g = 0; g < groups.size(); ++g) {
      std::vector<std::string> members, fs;
      for (uint16_t m : groups[g].members) members.push_back(std::to_string(m));
      for (const auto& f : folders[g]) {
        std::vector<std::string> its;
        for (const auto& i : f.items) its.push_back(J(i));
        fs.push_back("{\"name\":" + J(f.name) + ",\"item_count\":" + std::to_string(f.item_count) +
                     ",\"items\":" + JList(its) + "}");
      }
      // A group counts as searchable when its search flag is 0.
      items.push_back("{\"number\":" + std::to_string(groups[g].number) +
                      ",\"searchable\":" + (groups[g].search_flag == 0 ? "true" : "false") +
                      ",\"members\":" + JList(members) + ",\"folders\":" + JList(fs) + "}");
    }
    std::printf("{\"groups\":%s}\n", JList(items).c_str());
    return kExitOk;
  }
  Table t({"GROUP", "SEARCHED", "MEMBERS", "FOLDERS (ITEMS)"});
  for (size_t g = 0; g < groups.size(); ++g) {
    std::string members, fs;
    for (uint16_t m : groups[g].members)
      members += (members.empty() ? "" : ",") + std::to_string(m);
    for (const auto& f : folders[g])
      fs += (fs.empty() ? "" : ", ") + f.name + " (" + std::to_string(f.item_count) + ")";
    t.Add({std::to_string(groups[g].number), groups[g].search_flag == 0 ? "yes" : "no",
           members.empty() ? "-" : members, fs.empty() ? "-" : fs});
  }
  t.Print();
  return kExitOk;
}

// Sends one request whose body is the service number as a 32-bit field followed by the given
// bytes, then prints every reply frame.
int Commands::Raw(const std::vector<std::string>& a) {
  // Only reached for command words no earlier dispatch matched.
  if (a[0] != "raw") throw UsageError{"unknown command '" + a[0] + "' (qlctl --help)"};
  if (a.size() < 2 || a.size() > 3) throw UsageError{"usage: qlctl raw TELID [HEX]"};
  long long telid = 0;
  // A negative number must follow "--", as in 'qlctl raw -- -1 00', because option parsing would
  // take "-1" for an option.
  if (!ParseInt(a[1], INT32_MIN, INT32_MAX, &telid))
    throw UsageError{"raw: '" + a[1] + "' is not a service number"};
  std::string digits;
  // Blanks between digits are skipped, so "01 02 ff" and "0102ff" both give the 3 bytes 01 02 ff.
  for (char c : a.size() > 2 ? a[2] : "") {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      throw UsageError{"raw: '" + std::string(1, c) + "' is not a hex digit"};
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) throw UsageError{"raw: an odd number of hex digits"};
  qlclient::Body body;
  body.I32(static_cast<int32_t>(telid));
  std::string bytes;
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  // The 4 is the service-number field in front of the bytes.
  if (bytes.size() + 4 > qlclient::kMaxRequestBody)
    throw UsageError{"raw: the body is over 64 MiB"};
  body.Bytes(bytes);

  std::vector<qlclient::Frame> frames;
  // Collects every frame of the reply, however many buffers it spans.
  Outcome out = s_.CallAll(body.bytes(), &frames);
  // For the end-session service, a failure with no frames at all is not reported; the command then
  // prints "no reply frames".
  if (!out.ok() && !(telid == qlclient::kEndSessionTelid && frames.empty()))
    return Failed(out, "raw request " + a[1]);
  // The status is a field of reply heads and error replies; later buffers
  // of a several-buffer reply carry data there.
  auto has_status = [&](size_t i) {
    return frames[i].body.size() >= 12 &&
           (i == 0 || frames[i].IsError() || frames[i].telid() == 302520);
  };
  // When several frames are errors, the status of the last one is reported.
  std::optional<uint16_t> error;
  for (const auto& f : frames)
    if (f.IsError()) error = f.ErrorStatus();
  if (o_.json) {
    std::vector<std::string> items;
    for (size_t i = 0; i < frames.size(); ++i)
      items.push_back("{\"telid\":" + std::to_string(frames[i].telid()) +
                      ",\"status\":" + (has_status(i) ? std::to_string(frames[i].U16(8)) : "null") +
                      ",\"body\":\"" + Hex(frames[i].body) + "\"}");
    std::printf("{\"frames\":%s}\n", JList(items).c_str());
  } else {
    if (frames.empty()) std::printf("no reply frames\n");
    for (size_t i = 0; i < frames.size(); ++i) {
      const auto& f = frames[i];
      std::printf("frame %zu: telid %d", i + 1, f.telid());
      if (has_status(i)) std::printf("  status %s", Status16(f.U16(8)).c_str());
      std::printf("  body %zu bytes\n", f.body.size());
      // Dumps 16 bytes per line behind a six-digit hex offset; for example, the second line starts
      // "000010".
      for (size_t off = 0; off < f.body.size(); off += 16) {
        std::string line = Hex(f.body.substr(off, 16)), spaced;
        for (size_t k = 0; k < line.size(); k += 2) spaced += " " + line.substr(k, 2);
        std::printf("  %06zx %s\n", off, spaced.c_str());
      }
    }
  }
  // The frames, error frames included, are printed in full first; the error line then goes to
  // standard error with exit 1.
  if (error) {
    std::fprintf(stderr, "%s\n", qlclient::ErrorLine(*error).c_str());
    return kExitServer;
  }
  return kExitOk;
}

// ---- Stored files --------------------------------------------------------------

int Dat(const Options& o) {
  // Needs no server: reads FILE (or standard input for "-"), converts the whole content in one
  // call, and writes the result to standard output.
  const auto& a = o.args;
  if (a.size() != 3 || (a[1] != "decode" && a[1] != "encode"))
    throw UsageError{"usage: qlctl dat decode|encode FILE [--utf8]"};
  std::string in, out, why;
  // ReadAll leaves errno from fopen or fread, which gives the reason shown.
  if (!ReadAll(a[2], &in)) {
    std::fprintf(stderr, "qlctl: cannot read '%s': %s\n", a[2].c_str(), std::strerror(errno));
    return kExitFile;
  }
  bool ok = a[1] == "decode" ? qlclient::DecodeStored(in, o.utf8, &out, &why)
                             : qlclient::EncodePlain(in, o.utf8, &out, &why);
  if (!ok) {
    std::fprintf(stderr, "qlctl: %s: %s\n", a[2].c_str(), why.c_str());
    return kExitFile;
  }
  if (!WriteAll(out)) {
    std::fprintf(stderr, "qlctl: cannot write the output: %s\n", std::strerror(errno));
    return kExitFile;
  }
  return kExitOk;
}

// ---- The service's administration channel -----------------------------------

struct AdminReply {
  // The first line of the answer; body is everything after that line, possibly empty.
  std::string head;  // "ok", "confirm" or "error"
  std::string body;
};

// One request on the channel; false (with the reason on standard error)
// when the channel cannot be reached or answers nothing whole.
bool AdminCall(const Options& o, const std::string& request, AdminReply* reply) {
  // The channel's socket path, which depends on the registry folder.
  const std::string path = AdminSocketPath();
  platform::SocketHandle s = platform::kInvalidSocket;
  if (platform::OsError e = platform::LocalConnect(path, &s); e != 0) {
    // A missing socket or a refused connection is read as "no service with this registry", so the
    // folder is named to help pick the right one.
    if (platform::IsNotFound(e) || e == ECONNREFUSED)
      std::fprintf(stderr, "qlctl: no service runs with the registry in %s (no %s there)\n",
                   platform::RegistryFolder().c_str(), kAdminSocketName);
    else
      std::fprintf(stderr, "qlctl: cannot reach %s: %s%s\n", path.c_str(),
                   platform::OsErrorText(e).c_str(),
                   e == EACCES ? " (the channel is the service user's only: run qlctl as that user)"
                               : "");
    return false;
  }
  // Closes the socket on every return below.
  platform::ScopedSocket sock(s);
  // A request is one line ending in a newline.
  std::string line = request + "\n", in;
  if (platform::SocketSend(s, line.data(), line.size()) != static_cast<long>(line.size())) {
    std::fprintf(stderr, "qlctl: the service closed its channel\n");
    return false;
  }
  char buf[65536];
  // Reads until the service closes the connection (a read of 0 bytes). Each wait is bounded by the
  // timeout on its own, so a slowly streaming answer can take longer in total.
  for (;;) {
    if (platform::SocketWaitReadable(s, o.timeout_ms) != platform::Readiness::kReady) {
      std::fprintf(stderr, "qlctl: no answer from the service within %d ms\n", o.timeout_ms);
      return false;
    }
    long n = platform::SocketRecv(s, buf, sizeof buf);
    if (n < 0) {
      std::fprintf(stderr, "qlctl: the channel failed while answering\n");
      return false;
    }
    if (n == 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  // The answer must contain at least one newline, or it counts as cut short even when some bytes
  // arrived.
  size_t nl = in.find('\n');
  if (nl == std::string::npos) {
    std::fprintf(stderr, "qlctl: the service's answer was cut short\n");
    return false;
  }
  reply->head = in.substr(0, nl);
  reply->body = in.substr(nl + 1);
  return true;
}

// Asks on the terminal (standard error, answer from standard input).
bool Confirmed(const std::string& shown, const std::string& question) {
  std::fputs(shown.c_str(), stderr);
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  // Reads at most 63 characters. End of input counts as "no", so a script without a terminal never
  // confirms by accident.
  char answer[64] = "";
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
    std::fputc('\n', stderr);
    return false;
  }
  std::string a = answer;
  while (!a.empty() && (a.back() == '\n' || a.back() == '\r' || a.back() == ' ')) a.pop_back();
  return a == "y" || a == "Y" || a == "yes" || a == "YES";
}

// Builds one line request, sends it, and if the service answers "confirm", asks on the terminal
// and sends the same request again with " yes". The "ok" body is printed as it arrives.
int Admin(const Options& o) {
  const auto& a = o.args;
  const std::string& verb = a[0];
  std::string request = verb;
  if (verb == "unlock") {
    long long handle = 0;
    // The handle must be in 0-32767.
    if (a.size() != 2 || !ParseInt(a[1], 0, 32767, &handle))
      throw UsageError{"usage: qlctl unlock HANDLE [--yes] (a handle 0-32767, as qlctl locks "
                       "shows it)"};
    request += " " + std::to_string(handle);
  } else if (a.size() != 1) {
    throw UsageError{"usage: qlctl " + verb};
  }
  if (o.yes && verb != "unlock" && verb != "stop")
    throw UsageError{"--yes belongs to unlock and stop"};
  // The "json " prefix asks the service for a JSON answer.
  const std::string form = o.json ? "json " : "";
  // Unlock and stop without --yes may ask first; the question shows the
  // text form of the answer.
  const bool asks = (verb == "unlock" || verb == "stop") && !o.yes;
  AdminReply r;
  // For example, "qlctl --json stop --yes" sends "json stop yes", while "qlctl stop" sends "stop",
  // and after a "y" it sends "stop yes" (or "json stop yes" with --json).
  if (!AdminCall(o, (asks ? std::string() : form) + request + (o.yes ? " yes" : ""), &r))
    return kExitConnection;
  if (r.head == "confirm") {
    const std::string question = verb == "unlock" ? "Release lock handle " + a[1] + "?"
                                                  : "Stop the service?";
    if (!Confirmed(r.body, question)) {
      std::fprintf(stderr, "qlctl: nothing done (--yes answers the question)\n");
      return kExitServer;
    }
    if (!AdminCall(o, form + request + " yes", &r)) return kExitConnection;
  } else if (asks && o.json && r.head == "ok") {
    r.body = "{\"stopping\":true}\n";  // a stop that had nothing to ask
  }
  // The body without trailing newlines, for use in one-line messages.
  std::string text = r.body;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (r.head == "ok") {
    std::fputs(r.body.c_str(), stdout);
    return kExitOk;
  }
  if (o.json) {
    // An error body that already starts as a JSON object is passed through; any other text is
    // wrapped as {"error": "..."}.
    std::fputs(text.size() && text[0] == '{' ? r.body.c_str()
                                             : ("{\"error\":" + J(text, false) + "}\n").c_str(),
               stdout);
    std::fprintf(stderr, "qlctl: the service refused: %s\n", request.c_str());
  } else {
    std::fprintf(stderr, "qlctl: %s\n", text.c_str());
  }
  return kExitServer;
}

// Like --help, but as a command that accepts no operands.
int Help(const Options& o) {
  if (o.args.size() != 1) throw UsageError{"usage: qlctl help"};
  std::fputs(kUsage, stdout);
  return kExitOk;
}

// ---- The sample store --------------------------------------------------------

// The folder of the sample installed beside qlctl (share/ of its prefix;
// the build tree has a copy in the same place).
std::string SampleFolder() {
  // The path is relative to the folder of the running program.
  return platform::ProgramDir() + "../share/vandro-se-server/sample/";
}

// Whether a stored definition file holds definitions: anything but its
// first section's header line.
bool HoldsDefinitions(const std::string& path) {
  // An unreadable or missing file counts as holding no definitions.
  std::string stored;
  if (platform::ReadWholeFile(path, &stored) != 0) return false;
  std::string plain = qlclient::Complement(stored);
  size_t nl = plain.find('\n');
  std::string first = plain.substr(0, nl);
  // For example, "[X]\n" holds none, "[X]\nA=1\n" holds some, and a single first line holding '='
  // also counts.
  bool more = nl != std::string::npos && plain.find_first_not_of("\r\n", nl) != std::string::npos;
  return more || first.find('=') != std::string::npos;
}

// Splits on blanks, tabs and CRs; for example, "user  a b 3\r" gives the four words user, a, b, 3.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while ((i = line.find_first_not_of(" \t\r", i)) != std::string::npos) {
    size_t e = line.find_first_of(" \t\r", i);
    // When no separator follows, the word runs to the end of the line.
    words.push_back(line.substr(i, e == std::string::npos ? e : e - i));
    i = e;
  }
  return words;
}

// Prints the start check's notes in UTF-8 on standard error, each with the qlctl prefix.
void PrintNoteToStderr(const std::string& note) {
  std::fprintf(stderr, "qlctl: %s\n", platform::Cp932ToUtf8(note).c_str());
}

// Writes the sample into an installation whose server is stopped: the
// start check prepares the definition folder as a start would, then the
// stored definition files, the users and the group folders are written.
// Refuses a running server and an installation that holds definitions.
int Sample(const Options& o) {
  // The order matters: read the three sample texts, take the installation's lock, run the start
  // check, require an empty installation, then write the definitions, the users and the groups.
  const auto& a = o.args;
  if (a.size() < 2 || a.size() > 3 || a[1] != "load")
    throw UsageError{"usage: qlctl sample load [DIR]"};
  std::string from = a.size() == 3 ? a[2] : SampleFolder();
  // An empty DIR stays empty, so the three files are looked up relative to the current folder.
  if (!from.empty() && from.back() != '/') from.push_back('/');
  std::string dsc, viw, store;
  // All three files are read before anything in the installation is touched, so a missing file
  // leaves it unchanged.
  for (auto [name, out] : {std::pair<const char*, std::string*>{"QDBDSC.txt", &dsc},
                           {"QDBVIW.txt", &viw},
                           {"store.txt", &store}}) {
    if (platform::ReadWholeFile(from + name, out) != 0) {
      std::fprintf(stderr, "qlctl: cannot read the sample %s%s: %s\n", from.c_str(), name,
                   std::strerror(errno));
      return kExitFile;
    }
  }

  std::string folder = platform::RegistryFolder();
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  // Creates the folder first so that the lock file can be created in it.
  platform::CreateDirs(folder);
  platform::FileLock instance;
  platform::OsError lock_error = 0;
  // A failure with lock_error 0 means another process holds the lock; instance keeps the lock
  // until Sample returns.
  if (!instance.TryLock(folder + "VandroV3.lock", &lock_error)) {
    std::fprintf(stderr,
                 lock_error == 0
                     ? "qlctl: a server runs with the registry in %s: stop it first, then load "
                       "the sample\n"
                     : "qlctl: cannot take the registry's lock in %s\n",
                 folder.c_str());
    return kExitServer;
  }
  PrepareRegistryOnFirstRun();
  // Sends the start check's notes to standard error.
  SetOperatorNoteSink(PrintNoteToStderr);
  Status status = 0;
  // Prepares the definition folder as a start would; on failure, the notes already printed explain
  // why.
  if (CheckStartSettings(&status) != 0) {
    std::fprintf(stderr, "qlctl: the installation is not ready (0x%04X, above)\n", status);
    return kExitServer;
  }
  // The three paths come from the settings, with the same error text whichever read fails.
  char dsc_path[kSettingTextSize], viw_path[kSettingTextSize], pubsave[kSettingTextSize];
  if (GetTextSetting(kSettingDataSourceFile, dsc_path, &status) != 0 ||
      GetTextSetting(kSettingViewFile, viw_path, &status) != 0 ||
      GetTextSetting(kSettingPubSave, pubsave, &status) != 0) {
    std::fprintf(stderr, "qlctl: cannot read PUBSAVE (0x%04X)\n", status);
    return kExitServer;
  }
  // Names that are empty are free records and are not counted as users.
  char names[kMaxUserRecords][kUserNameSize];
  int user_count = 0;
  ListUsers(names, &user_count, &status);
  int live_users = 0;
  for (int i = 0; i < user_count; ++i) live_users += names[i][0] != '\0';
  if (HoldsDefinitions(dsc_path) || HoldsDefinitions(viw_path) || live_users > 0) {
    std::fprintf(stderr,
                 "qlctl: the installation is not empty (definitions in %s or users in the "
                 "registry): the sample goes only into an empty one\n",
                 pubsave);
    return kExitServer;
  }

  // The definition files, in their stored form.
  for (auto [text, path] :
       {std::pair<const std::string*, const char*>{&dsc, dsc_path}, {&viw, viw_path}}) {
    std::string stored, why;
    // The sample texts are encoded as UTF-8 input, hence the true.
    if (!qlclient::EncodePlain(*text, true, &stored, &why)) {
      std::fprintf(stderr, "qlctl: the sample for %s: %s\n", path, why.c_str());
      return kExitFile;
    }
    // The file is written through a .tmp file beside it and then committed under its own name.
    platform::AtomicFile file(path, std::string(path) + ".tmp");
    if (platform::OsError e = file.Open(); e == 0) e = file.Append(stored.data(), stored.size());
    if (platform::OsError e = file.Commit(true); e != 0) {
      std::fprintf(stderr, "qlctl: cannot write %s: %s\n", path, platform::OsErrorText(e).c_str());
      return kExitFile;
    }
  }

  // Users, then the groups that list them and their folders.
  std::vector<std::vector<std::string>> groups;
  // Per group, per folder: the folder's name followed by its items, as words of store.txt.
  std::vector<std::vector<std::vector<std::string>>> folders;
  size_t start = 0;
  int users = 0;
  // Goes through store.txt line by line; a last line without a newline is still read.
  while (start < store.size()) {
    size_t nl = store.find('\n', start);
    std::string line = store.substr(start, nl == std::string::npos ? nl : nl - start);
    start = nl == std::string::npos ? store.size() : nl + 1;
    std::vector<std::string> w = Words(line);
    // Blank lines and lines whose first word starts with '#' are skipped.
    if (w.empty() || w[0][0] == '#') continue;
    // Takes exactly "user NAME PASSWORD LEVEL". The password is cut to the record's buffer, and a
    // level that is not a number becomes 0 through atoi.
    if (w[0] == "user" && w.size() == 4) {
      UserRecord r;
      std::snprintf(r.password, sizeof r.password, "%s", w[2].c_str());
      r.level = std::atoi(w[3].c_str());
      if (WriteUser(w[1].c_str(), &r, &status) != 0) {
        std::fprintf(stderr, "qlctl: cannot write user %s (0x%04X)\n", w[1].c_str(), status);
        return kExitServer;
      }
      ++users;
    } else if (w[0] == "group") {
      groups.emplace_back(w.begin() + 1, w.end());
      folders.emplace_back();
    } else if (w[0] == "folder" && w.size() >= 2 && !groups.empty()) {
      folders.back().emplace_back(w.begin() + 1, w.end());
    } else {
      std::fprintf(stderr, "qlctl: the sample's store.txt: cannot read '%s'\n", line.c_str());
      return kExitFile;
    }
  }
  const GroupFiles files = GroupFilesIn(pubsave);
  // One zero-filled header of kGroupHeaderSize bytes per group.
  std::string headers(groups.size() * kGroupHeaderSize, '\0');
  for (size_t g = 0; g < groups.size(); ++g) {
    uint8_t* h = reinterpret_cast<uint8_t*>(&headers[g * kGroupHeaderSize]);
    int32_t members = 0;
    for (const std::string& name : groups[g]) {
      UserRecord r;
      // A name that no user record holds is skipped, and the member count covers only the users
      // found.
      if (ReadUser(name.c_str(), &r, &status) != 0 || r.number == kNoUserRecord) continue;
      // Member record numbers are stored as 2 bytes each, low byte first, from offset 52; for
      // example, record 258 is stored as 0x02, 0x01.
      h[52 + 2 * members] = static_cast<uint8_t>(r.number);
      h[53 + 2 * members] = static_cast<uint8_t>(r.number >> 8);
      ++members;
    }
    // The member count is stored as 4 bytes, low byte first, at offset 48.
    for (int i = 0; i < 4; ++i) h[48 + i] = static_cast<uint8_t>(members >> (8 * i));
  }
  if (WriteGroupHeaders(files, reinterpret_cast<const uint8_t*>(headers.data()),
                        static_cast<int32_t>(groups.size()), &status) != 0) {
    std::fprintf(stderr, "qlctl: cannot write the group files in %s (0x%04X)\n", pubsave, status);
    return kExitServer;
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    // The edits point into these strings, so they must stay alive until WriteGroupFolders returns.
    std::vector<std::string> items;  // kept alive for the edits
    std::vector<FolderEdit> edits;
    for (const auto& f : folders[g]) {
      // Each item gets one kItemSize slot, copied up to kItemSize - 1 bytes so that a zero byte
      // always ends it; "folder Reports a b" gives two slots.
      std::string block((f.size() - 1) * kItemSize, '\0');
      for (size_t i = 1; i < f.size(); ++i)
        std::memcpy(&block[(i - 1) * kItemSize], f[i].data(), std::min(f[i].size(), kItemSize - 1));
      items.push_back(std::move(block));
      FolderEdit e;
      // The folder name is cut to fit e.name.
      std::snprintf(e.name, sizeof e.name, "%s", f[0].c_str());
      e.item_count = static_cast<int32_t>(f.size() - 1);
      edits.push_back(e);
    }
    // The pointers are set only after every block is in items, because growing the vector may move
    // the strings and their data.
    for (size_t i = 0; i < edits.size(); ++i)
      edits[i].items = reinterpret_cast<const uint8_t*>(items[i].data());
    // Writes each group's folders by its index, 0 first.
    if (WriteGroupFolders(files, static_cast<int32_t>(g), edits, &status) != 0) {
      std::fprintf(stderr, "qlctl: cannot write the folders of group %zu (0x%04X)\n", g, status);
      return kExitServer;
    }
  }
  std::printf("loaded the sample into %s: 2 data sources, their views, %d users, %zu group(s)\n",
              pubsave, users, groups.size());
  std::printf("start the server, then try: qlctl views list SALES; qlctl datasources tables SALES\n");
  return kExitOk;
}

// Parses the options, runs an offline or channel command if one is named, otherwise connects to
// the server port and runs the command in a session.
int Main(int argc, char** argv) {
  Options o = ParseOptions(argc, argv);
  if (o.args.empty()) throw UsageError{"no command (qlctl --help)"};
  // Commands that need no connection to the port, by name: the offline
  // ones and those of the service's local administration channel.
  static const struct {
    const char* name;
    int (*run)(const Options&);
  } kOffline[] = {
      {"help", Help},         {"dat", Dat},     {"sample", Sample}, {"status", Admin},
      {"sessions", Admin},    {"locks", Admin}, {"unlock", Admin},  {"stop", Admin},
  };
  for (const auto& c : kOffline)
    if (o.args[0] == c.name) return c.run(o);
  // Every command that reaches this point is a port command, and none of them takes --yes.
  if (o.yes) throw UsageError{"--yes belongs to unlock and stop"};
  if (o.password && !(o.args.size() > 1 && o.args[0] == "users" && o.args[1] == "set"))
    throw UsageError{"--password belongs to 'users set'"};
  if (o.level && !(o.args.size() > 1 && o.args[0] == "users" && o.args[1] == "set"))
    throw UsageError{"--level belongs to 'users set'"};
  // Remembered so that a failed connection can explain where the port came from.
  const bool port_from_registry = !o.port;
  if (!o.port) o.port = qlclient::RegistryPort();

  qlclient::Connection connection;
  if (!connection.Open(o.host, *o.port)) {
    std::fprintf(stderr, "qlctl: %s\n", connection.error().c_str());
    if (port_from_registry)
      std::fprintf(stderr,
                   "qlctl: the port %u is SRVPORT of the registry in %s (4000 when it has "
                   "none); --port names another\n",
                   *o.port, platform::RegistryFolder().c_str());
    return kExitConnection;
  }
  // Every reply wait in the session uses the --timeout value.
  Session session(&connection, o.timeout_ms);
  int code = kExitOk;
  {
    // The scope ends before session.End(), so the lock holders of a command are gone before the
    // session closes.
    Commands commands(o, &session);
    code = commands.Run(o.args);
  }  // locks still held are released here, before the session ends
  session.End();
  return code;
}

}  // namespace

// Only usage errors are caught here; every other outcome comes back from Main as an exit code.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "qlctl: %s\n", e.message.c_str());
    return kExitUsage;
  }
}
