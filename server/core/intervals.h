// Every pause, poll and time limit of the server, in one place, so that tests
// can shorten them. The shipped values are the defaults below.
#ifndef SERVER_CORE_INTERVALS_H_
#define SERVER_CORE_INTERVALS_H_

#include <cstdint>

struct Intervals {
  int mutex_wait_ms = 30000;        // every mutex wait gives up after this
  int poll_ms = 1000;               // header and accept polls wait at most this
  int64_t idle_limit_ms = 600000;   // a session without data for longer ends
  int retry_ms = 500;               // pause before retrying a would-block send
  int timer_ms = 3000;              // timer thread period (lock sweep)
  int64_t lock_timeout_s = 10800;   // idle shared locks are swept after this
  int stop_pause_ms = 2000;         // pause of the stop command
  int stop_fail_pause_ms = 3000;    // pause before ending after a failed stop
  int exit_pause_ms = 2000;         // pause of the exit command
  int pane_tick_ms = 500;           // pending lines move to the pane this often
};

// The intervals in force. Change them only while no server thread runs.
const Intervals& GetIntervals();
void SetIntervalsForTesting(const Intervals& intervals);
void ResetIntervals();

#endif  // SERVER_CORE_INTERVALS_H_
