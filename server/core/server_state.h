// The server-control state shared by the window, server, timer and session
// threads. Every write, and every read that decides a change, happens while
// ServerMutex is held; so does every state display that depends on it. A
// session between requests may look at ServerState without the mutex to see
// a stop coming (hence the atomic).
//
// ServerState transitions:
//   from   to   by                                   when
//   0      2    start command                        settings checked, thread made
//   2      0    start command                        server thread not created
//   2      1    server or timer thread (the second)  both report active
//   1      3    stop command                         confirmed, or no exclusive lock
//   2,1    3,0  server thread end check              set-up or accept failure
//   3      0    server, timer or last session        nobody else is left
//   any    0    window thread, timer thread          a ServerMutex wait failed
#ifndef SERVER_CORE_SERVER_STATE_H_
#define SERVER_CORE_SERVER_STATE_H_

#include <atomic>
#include <cstdint>

#include "platform/thread.h"
#include "server/core/sync.h"

enum : uint8_t {
  kStateStopped = 0,
  kStateRunning = 1,
  kStateStarting = 2,
  kStateStopping = 3,
};

// ListenActive / TimerActive: 0 ended, 1 active, 2 not yet reported.
enum : uint8_t { kActiveNo = 0, kActiveYes = 1, kActivePending = 2 };

constexpr int kMaxSessions = 255;

extern MutexHandle ServerMutex;
extern std::atomic<uint8_t> ServerState;
extern uint8_t ListenActive;
extern uint8_t TimerActive;
extern int SessionCount;

// The four state displays; the front end shows them.
enum class StateDisplay { kStopped, kStarting, kRunning, kStopping };

// A front end's display of state changes. Called with ServerMutex held, from
// any thread; it must not wait for the window thread.
using StateDisplaySink = void (*)(StateDisplay display);
void SetStateDisplaySink(StateDisplaySink sink);
void ApplyStateDisplay(StateDisplay display);

// The store's visitors: threads other than sessions that use the running
// store (the lock table) without ServerMutex held, namely the timer's sweep
// and the stop command's lock query. ServerMutex is never held while waiting
// for the lock table, so they take it only to enter: StoreVisitEnterHeld
// admits a visitor only while the state is running, so once the state has
// left running the count only falls, and the server thread stops the store
// when it is 0 (and no session is left).
// REQUIRES (Enter): ServerMutex held. Leave needs no lock.
bool StoreVisitEnterHeld();
void StoreVisitLeave();
int StoreVisitors();

// The stop's wake-up: whoever moves the state to stopping sets it, so that
// the accept wait and the timer's period end at once instead of running
// out; it stays set until the start command clears it before it creates the
// server thread. Safe from any thread, with or without ServerMutex.
void WakeServerThreads();
void ClearServerWake();
const platform::WakeEvent& ServerWake();

// The server, timer and session threads count themselves while they run, so
// that the program never closes ServerMutex or the logs under a thread that
// is still writing its last line. Enter before the thread is started (Leave
// again if it could not be), Leave as the thread's very last action.
void ServerThreadEnter();
void ServerThreadLeave();
// Waits at most timeout_ms until no server thread runs; false on time-out.
bool WaitServerThreadsGone(int timeout_ms);

#endif  // SERVER_CORE_SERVER_STATE_H_
