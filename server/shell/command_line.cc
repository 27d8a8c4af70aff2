/*
 * Turns the program's arguments into a CommandLine and builds the usage and version texts.
 * ParseCommandLine walks argv once from index 1: switches set fields, and the first unknown word
 * or bad --bind stops the walk at once with kBadUsage and an operator message. --help and
 * --version only replace kRun. UsageText takes its exit codes from the constants in front_end.h,
 * so the printed numbers are the ones the program returns.
 */
#include "server/shell/command_line.h"

#include <cstring>

#include "platform/socket.h"
#include "server/shell/front_end.h"

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "-s") == 0) {
      cl.autostart = true;
    } else if (std::strcmp(a, "--headless") == 0) {
      cl.headless = true;
    } else if (std::strcmp(a, "--bind") == 0 || std::strncmp(a, "--bind=", 7) == 0) {
      std::string address;
      if (a[6] == '=') {
        address = a + 7;
      } else if (i + 1 < argc) {
        address = argv[++i];
      } else {
        cl.action = CommandLine::kBadUsage;
        cl.error = "--bind needs an IPv4 address";
        return cl;
      }
      if (!platform::IsIpv4Address(address)) {
        cl.action = CommandLine::kBadUsage;
        cl.error = "--bind: '" + address + "' is not a dotted IPv4 address";
        return cl;
      }
      cl.bind_address = address;
    } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      // The first of --help and --version wins, as with most programs.
      if (cl.action == CommandLine::kRun) cl.action = CommandLine::kHelp;
    } else if (std::strcmp(a, "-V") == 0 || std::strcmp(a, "--version") == 0) {
      // Help or version never undoes kBadUsage, and a bad word later still wins: "--help --foo"
      // ends as kBadUsage with "unknown option '--foo'".
      if (cl.action == CommandLine::kRun) cl.action = CommandLine::kVersion;
    } else {
      cl.action = CommandLine::kBadUsage;
      // A leading '-' decides the wording: "-x" gives "unknown option '-x'", "foo" gives
      // "unexpected argument 'foo'".
      cl.error = a[0] == '-' ? std::string("unknown option '") + a + "'"
                             : std::string("unexpected argument '") + a + "'";
      return cl;
    }
  }
  return cl;
}

std::string UsageText() {
  // Pads each exit code into the table's column, e.g. code(2) gives "  2  ".
  auto code = [](int n) { return "  " + std::to_string(n) + "  "; };
  return std::string(
             "Usage: QlRDBS [--headless] [-s] [--bind ADDRESS]\n"
             "       QlRDBS --help | --version\n"
             "\n"
             "The Vandro SE definition server.\n"
             "\n"
             "  -s             start the service at once\n"
             "  --headless     run without a window: event lines and states go to\n"
             "                 standard output (also without a display, or when the\n"
             "                 desktop part lib/libqldesktop.so cannot be loaded)\n"
             "  --bind ADDRESS listen on this IPv4 address only (over SRVADDR of the\n"
             "                 registry; default: every address)\n"
             "  -h, --help     print this text and exit\n"
             "  -V, --version  print the version and exit\n"
             "\n"
             "On a desktop (DISPLAY or WAYLAND_DISPLAY set) the console is a window.\n"
             "Headless without -s, the console reads operator commands from standard\n"
             "input, one a line: start, stop, clear, status, locks, unlock HANDLE,\n"
             "exit, help. At the end of the input it keeps running until a signal.\n"
             "SIGINT (Ctrl-C) or SIGTERM stops the service and ends the program, the\n"
             "window's too. While the service runs, qlctl status, sessions, locks,\n"
             "unlock and stop reach it through the local socket qlrdbs-admin.sock in\n"
             "the registry folder, open to this user only.\n"
             "\n"
             "The registry folder is $VANDRO_REGISTRY, else\n"
             "$XDG_CONFIG_HOME/vandro-se/registry, else ~/.config/vandro-se/registry;\n"
             "edit its settings with qlreg.\n"
             "\n"
             "Exit status:\n") +
         code(0) + "orderly stop; --help, --version\n" +
         code(kExitUsage) + "bad command line\n" +
         code(kExitConfiguration) +
         "the registry folder or the public folder (PUB_PATH) cannot be used\n" +
         code(kExitAlreadyRunning) + "another server runs with the same registry folder\n" +
         code(kExitSharedObjects) + "the server's shared objects cannot be created\n" +
         code(kExitServiceFailed) +
         "the service asked for with -s could not start, or ended by a failure\n";
}

// Ends with a newline, so the caller can print it as it stands.
std::string VersionText() {
  return std::string("QlRDBS (Vandro SE server) ") + kProgramVersion + "\n";
}
