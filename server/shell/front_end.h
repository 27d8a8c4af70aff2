// What the program's start-up asks of a front end (the headless console or
// the desktop window), and the program's exit codes.
#ifndef SERVER_SHELL_FRONT_END_H_
#define SERVER_SHELL_FRONT_END_H_

#include "server/shell/server_control.h"

// A front end: shows the console and runs the window thread's loop.
class FrontEnd : public ConsoleView {
 public:
  // Runs until the window is destroyed; autostart sends the start command
  // once the console is shown. Returns the quit code.
  virtual int Run(ServerControl* control, bool autostart) = 0;
};

// Exit codes (the usage text lists them). A start-up that cannot go on says
// why on standard error.
constexpr int kExitUsage = 2;          // bad command line
constexpr int kExitConfiguration = 3;  // registry folder or PUB_PATH unusable
constexpr int kExitNoPubPath = kExitConfiguration;
constexpr int kExitAlreadyRunning = 4;  // another server has the registry folder
constexpr int kExitSharedObjects = 5;
// The service started with -s could not start, or ended without a stop.
constexpr int kExitServiceFailed = 6;

#endif  // SERVER_SHELL_FRONT_END_H_
