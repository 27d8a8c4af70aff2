// The operator's console on a terminal or a pipe: waiting for a termination
// signal or a line on standard input, and reading what was typed.
#ifndef PLATFORM_CONSOLE_H_
#define PLATFORM_CONSOLE_H_

#include <cstddef>
#include <string>

namespace platform {

struct ConsoleEvent {
  int signal = 0;      // SIGINT or SIGTERM taken, else 0
  bool input = false;  // standard input can be read (or is at its end)
};

// Waits at most timeout_ms for SIGINT or SIGTERM, and with watch_input also
// for standard input to become readable. A signal that is already pending is
// taken first. REQUIRES: BlockTerminationSignals() was called before any
// thread started. Call from one thread only.
// With wake, a set WakeEvent ends the wait too (the event says neither).
class WakeEvent;
ConsoleEvent WaitConsole(int timeout_ms, bool watch_input, const WakeEvent* wake = nullptr);

// False when standard input is a terminal that belongs to another process
// group (the program was started in the background): reading it would stop
// the program.
bool StandardInputIsOurs();

// Reads what standard input holds now, without waiting for more.
// 1: *out got bytes (perhaps no whole line yet); 0: the input has ended;
// -1: it cannot be read (the reason in *error).
int ReadStandardInput(std::string* out, int* error);

}  // namespace platform

#endif  // PLATFORM_CONSOLE_H_
