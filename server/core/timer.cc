/*
 * Runs the timer loop: holding ServerMutex it advances the start or stop hand-shake, or while
 * running tries to enter as a store visitor; then it releases the mutex, sweeps if entered, and
 * sleeps one timer period. A failed mutex wait ends the loop and marks the server stopped.
 */
#include "server/core/timer.h"

#include "platform/env.h"
#include "platform/thread.h"
#include "server/core/core_texts.h"
#include "server/core/event_log.h"
#include "server/core/intervals.h"
#include "server/core/server_state.h"

namespace {

void RunTimer(int (*sweep)(Status* status)) {
  EventLine(kTxtTimerStart);
  Status status = 0;
  bool failed = MutexWait(ServerMutex, &status) != 0;
  bool sweep_now = false;
  while (!failed) {
    bool done = false;
    switch (ServerState) {
      case kStateStopped:
        TimerActive = kActiveNo;
        done = true;
        break;
      case kStateStopping:
        TimerActive = kActiveNo;
        // Only the last one out completes the stop: listener gone and no session left.
        if (ListenActive == kActiveNo && SessionCount < 1) {
          ServerState = kStateStopped;
          ApplyStateDisplay(StateDisplay::kStopped);
        }
        done = true;
        break;
      case kStateStarting:
        TimerActive = kActiveYes;
        if (ListenActive == kActiveYes) {
          ServerState = kStateRunning;
          ApplyStateDisplay(StateDisplay::kRunning);
        }
        break;
      default:
        // Running or any other state asks to sweep; sweep_now is true only if the visit was
        // entered, which StoreVisitLeave balances below.
        sweep_now = StoreVisitEnterHeld();
        break;
    }
    MutexRelease(ServerMutex);
    if (done) break;
    // The sweep waits for the lock table, which a commit may hold for a
    // while; sessions and the accept loop must not wait behind it for
    // ServerMutex.
    if (sweep_now) {
      Status sweep_status;
      sweep(&sweep_status);
      StoreVisitLeave();
      sweep_now = false;
    }
    // A stop ends the period at once.
    ServerWake().Wait(GetIntervals().timer_ms);
    failed = MutexWait(ServerMutex, &status) != 0;
  }
  if (failed) {
    EventLine(Format(kTxtTimerFail, static_cast<unsigned short>(status)).c_str());
    ServerState = kStateStopped;
    TimerActive = kActiveNo;
  }
  EventLine(kTxtTimerEnd);
  ServerThreadLeave();
}

}  // namespace

bool StartTimerThread(int (*sweep)(Status* status)) {
  // Counted before the thread starts and uncounted on failure; RunTimer leaves on its way out.
  ServerThreadEnter();
  if (platform::Env::Current()->StartThread([sweep] { RunTimer(sweep); })) return true;
  ServerThreadLeave();
  return false;
}
