#include "server/core/server_state.h"

#include <atomic>

MutexHandle ServerMutex = nullptr;
uint8_t ServerState = kStateStopped;
uint8_t ListenActive = kActiveNo;
uint8_t TimerActive = kActiveNo;
int SessionCount = 0;

namespace {
std::atomic<StateDisplaySink> g_sink{nullptr};
}

void SetStateDisplaySink(StateDisplaySink sink) { g_sink = sink; }

void ApplyStateDisplay(StateDisplay display) {
  StateDisplaySink sink = g_sink.load();
  if (sink) sink(display);
}
