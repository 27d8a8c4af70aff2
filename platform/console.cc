#include "platform/console.h"

#include "platform/thread.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// The termination signals stay blocked in every thread; a signalfd lets one
// poll wait for them and for the input together.
int TerminationSignalFd() {
  static int fd = [] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  }();
  return fd;
}

int TakeSignal(int sfd) {
  signalfd_siginfo info;
  ssize_t n = ::read(sfd, &info, sizeof info);
  return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

}  // namespace

ConsoleEvent WaitConsole(int timeout_ms, bool watch_input, const WakeEvent* wake) {
  ConsoleEvent ev;
  int sfd = TerminationSignalFd();
  // Input is watched by its own slot; an unwatched one is left out (-1).
  pollfd fds[3] = {{sfd, POLLIN, 0},
                   {watch_input ? STDIN_FILENO : -1, POLLIN, 0},
                   {wake != nullptr ? wake->fd() : -1, POLLIN, 0}};
  nfds_t n = 3;
  int r;
  do {
    r = ::poll(fds, n, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return ev;
  if (fds[0].revents & POLLIN) ev.signal = TakeSignal(sfd);
  if (watch_input && fds[1].revents != 0) ev.input = true;
  return ev;
}

bool StandardInputIsOurs() {
  if (!::isatty(STDIN_FILENO)) return true;
  pid_t fg = ::tcgetpgrp(STDIN_FILENO);
  return fg < 0 || fg == ::getpgrp();
}

int ReadStandardInput(std::string* out, int* error) {
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
    if (r > 0) {
      out->append(buf, static_cast<size_t>(r));
      return 1;
    }
    if (r == 0) return 0;
    if (errno == EINTR) continue;
    *error = errno;
    return -1;
  }
}

}  // namespace platform
