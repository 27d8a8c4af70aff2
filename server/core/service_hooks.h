// What the running server needs from the layers above the core, handed to
// it at start instead of included: the core (listener, sessions, timer)
// knows frames and threads, not stores, locks or services.
#ifndef SERVER_CORE_SERVICE_HOOKS_H_
#define SERVER_CORE_SERVICE_HOOKS_H_

#include <cstdint>
#include <vector>

#include "server/core/memory.h"
#include "server/core/status.h"

// The reply frames of one request, in the order they are sent. The session
// owns them once a dispatcher has returned.
using ReplyList = std::vector<Frame>;
// The session's reply array holds this many frames.
constexpr int kMaxReplies = 2048;

// Answers one request: 0 with the reply frames in *replies, or -1 with a
// status and *replies empty. The request frame stays the caller's.
using Dispatcher = int (*)(const uint8_t* request, ReplyList* replies, Status* status);

struct ServiceHooks {
  // The definition store, started by the server thread before it listens
  // and stopped after the last session and store visitor have ended;
  // neither is called with ServerMutex held.
  int (*start_store)(Status* status) = nullptr;
  int (*stop_store)(Status* status) = nullptr;
  // A session's own store context, opened before its first request and
  // closed after its last.
  int (*open_context)(Status* status) = nullptr;
  int (*close_context)(Status* status) = nullptr;
  // The dispatcher of a telid's family; null when no family takes it.
  Dispatcher (*dispatcher_for)(int32_t telid) = nullptr;
  // The timer's periodic work (the idle-lock sweep). Called as a store
  // visitor, without ServerMutex held: it waits for the lock table.
  int (*sweep)(Status* status) = nullptr;
  // Optional: told on the server thread once the service runs (listening,
  // state running) and again when its stop begins, before the last sessions
  // are waited for and the store goes; the operator's local channel lives
  // in between. Neither is called with ServerMutex held.
  void (*running)() = nullptr;
  void (*ending)() = nullptr;
};

#endif  // SERVER_CORE_SERVICE_HOOKS_H_
