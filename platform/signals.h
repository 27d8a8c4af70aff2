// The operator's termination signals (SIGINT, SIGTERM) for the headless
// front end: blocked in every thread and taken synchronously by one.
#ifndef PLATFORM_SIGNALS_H_
#define PLATFORM_SIGNALS_H_

namespace platform {

// Blocks SIGINT and SIGTERM in the calling thread; threads started later
// inherit it. Call before any other thread starts.
void BlockTerminationSignals();
// Waits at most timeout_ms for SIGINT or SIGTERM; returns the signal number,
// or 0 when none came.
int WaitTerminationSignal(int timeout_ms);

}  // namespace platform

#endif  // PLATFORM_SIGNALS_H_
