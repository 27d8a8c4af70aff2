// The timer thread: reports itself in the start hand-shake, sweeps idle
// locks every timer period while the server runs, and completes a stop when
// it is the last one out.
#ifndef SERVER_CORE_TIMER_H_
#define SERVER_CORE_TIMER_H_

#include "server/core/status.h"

// Starts the timer thread; false when it cannot be created. While the
// service runs, sweep runs every timer interval as a store visitor
// (server_state.h), without ServerMutex held.
bool StartTimerThread(int (*sweep)(Status* status));

#endif  // SERVER_CORE_TIMER_H_
