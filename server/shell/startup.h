// Program start-up and end: single instance, first-run registry preparation,
// debug log, shared objects, the front end's loop, and clean-up in reverse.
#ifndef SERVER_SHELL_STARTUP_H_
#define SERVER_SHELL_STARTUP_H_

#include "server/shell/front_end.h"

// The whole program: the command line of server/shell/command_line.h; the
// console on the desktop or headless (front_end_choice.h).
int ProgramMain(int argc, char** argv);

#endif  // SERVER_SHELL_STARTUP_H_
