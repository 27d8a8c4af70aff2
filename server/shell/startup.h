// Program start-up and end: single instance, first-run registry preparation,
// debug log, shared objects, the front end's loop, and clean-up in reverse.
#ifndef SERVER_SHELL_STARTUP_H_
#define SERVER_SHELL_STARTUP_H_

#include "server/shell/server_control.h"

// A front end: shows the console and runs the window thread's loop.
class FrontEnd : public ConsoleView {
 public:
  // Runs until the window is destroyed; autostart sends the start command
  // once the console is shown. Returns the quit code.
  virtual int Run(ServerControl* control, bool autostart) = 0;
};

// Exit codes of a start-up that cannot go on (the cause is on stderr).
constexpr int kExitAlreadyRunning = 2;
constexpr int kExitNoPubPath = 3;
constexpr int kExitSharedObjects = 5;
// The service started with -s could not start, or ended without a stop.
constexpr int kExitServiceFailed = 6;

// The whole program: "-s" starts the service at once, "--headless" keeps
// the console off the desktop (front_end_choice.h).
int ProgramMain(int argc, char** argv);

#endif  // SERVER_SHELL_STARTUP_H_
