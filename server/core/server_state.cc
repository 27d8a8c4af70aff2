/*
 * Holds the control globals shared by the server threads, together with a process-wide wake event
 * and the state display sink. It also keeps the store visitor count and a count of running
 * threads, which shutdown waits on through a condition variable.
 */
#include "server/core/server_state.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

MutexHandle ServerMutex = nullptr;
std::atomic<uint8_t> ServerState{kStateStopped};
uint8_t ListenActive = kActiveNo;
uint8_t TimerActive = kActiveNo;
int SessionCount = 0;

namespace {
std::atomic<StateDisplaySink> g_sink{nullptr};

platform::WakeEvent& Wake() {
  static platform::WakeEvent* wake = new platform::WakeEvent;  // outlives every thread
  return *wake;
}
}  // namespace

void WakeServerThreads() { Wake().Set(); }
void ClearServerWake() { Wake().Reset(); }
const platform::WakeEvent& ServerWake() { return Wake(); }

void SetStateDisplaySink(StateDisplaySink sink) { g_sink = sink; }

void ApplyStateDisplay(StateDisplay display) {
  // The sink is loaded once, so a concurrent SetStateDisplaySink cannot make the null check and
  // the call see different sinks.
  StateDisplaySink sink = g_sink.load();
  if (sink) sink(display);
}

namespace {
std::atomic<int> g_store_visitors{0};
}  // namespace

bool StoreVisitEnterHeld() {
  if (ServerState != kStateRunning) return false;
  ++g_store_visitors;
  return true;
}

void StoreVisitLeave() { --g_store_visitors; }

int StoreVisitors() { return g_store_visitors.load(); }

namespace {
std::mutex g_threads_mu;
std::condition_variable g_threads_cv;
int g_threads = 0;
}  // namespace

void ServerThreadEnter() {
  std::lock_guard<std::mutex> lk(g_threads_mu);
  ++g_threads;
}

void ServerThreadLeave() {
  std::lock_guard<std::mutex> lk(g_threads_mu);
  // Waiters are notified only when the count reaches 0, the one value their predicate accepts.
  if (--g_threads == 0) g_threads_cv.notify_all();
}

bool WaitServerThreadsGone(int timeout_ms) {
  std::unique_lock<std::mutex> lk(g_threads_mu);
  // The predicate is checked again on spurious wake-ups and at the deadline; when no thread runs,
  // it returns true at once.
  return g_threads_cv.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                               [] { return g_threads == 0; });
}
