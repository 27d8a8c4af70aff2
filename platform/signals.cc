/*
 * Blocks SIGINT and SIGTERM in a thread's mask and lets one thread collect them synchronously with
 * sigtimedwait, so neither signal ever runs a handler.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

namespace platform {

namespace {
sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void BlockTerminationSignals() {
  sigset_t set = TerminationSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitTerminationSignal(int timeout_ms) {
  sigset_t set = TerminationSet();
  // Splits the timeout into seconds and nanoseconds: 2500 ms gives 2 s and 500000000 ns.
  struct timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  for (;;) {
    int sig = ::sigtimedwait(&set, nullptr, &ts);
    if (sig > 0) return sig;
    if (errno != EINTR) return 0;
  }
}

}  // namespace platform
