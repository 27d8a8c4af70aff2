// The program's command line, in the manner of Linux daemons: -s, --headless,
// --bind ADDRESS, --help, --version; anything else is refused with the usage
// text.
#ifndef SERVER_SHELL_COMMAND_LINE_H_
#define SERVER_SHELL_COMMAND_LINE_H_

#include <string>

constexpr char kProgramVersion[] = "1.0.0";

struct CommandLine {
  enum Action { kRun, kHelp, kVersion, kBadUsage };
  Action action = kRun;
  bool autostart = false;  // -s: start the service at once
  bool headless = false;   // --headless: no window even on a desktop
  // --bind: the one IPv4 address to listen on, over SRVADDR ("" : not given).
  std::string bind_address;
  std::string error;       // kBadUsage: what was wrong, for the operator
};

CommandLine ParseCommandLine(int argc, char** argv);

// The usage text with the operator commands and the exit codes; ends with a
// newline.
std::string UsageText();
// "QlRDBS (Vandro SE server) 1.0.0" and a newline.
std::string VersionText();

#endif  // SERVER_SHELL_COMMAND_LINE_H_
