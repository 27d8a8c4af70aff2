// The timer thread: reports itself in the start hand-shake, sweeps idle
// locks every timer period while the server runs, and completes a stop when
// it is the last one out.
#ifndef SERVER_CORE_TIMER_H_
#define SERVER_CORE_TIMER_H_

// Starts the timer thread; false when it cannot be created.
bool StartTimerThread();

#endif  // SERVER_CORE_TIMER_H_
