#include "server/shell/headless_frontend.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/signals.h"
#include "platform/sjis.h"
#include "server/core/intervals.h"
#include "server/shell/shell_texts.h"

namespace {

std::mutex g_out_mu;

void PrintLine(const std::string& sjis) {
  std::string text = platform::Cp932ToUtf8(sjis);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::lock_guard<std::mutex> lk(g_out_mu);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void HeadlessFrontEnd::AppendPaneLine(const char* line) { PrintLine(line); }

void HeadlessFrontEnd::ShowState(StateDisplay display) { PrintLine(StateText(display)); }

void HeadlessFrontEnd::OpenSettings() {
  PrintLine("settings: edit the registry with qlreg (no dialogs without a desktop)");
}

void HeadlessFrontEnd::ShowVersion() { PrintLine(kTxtProductLine); }

int HeadlessFrontEnd::Run(ServerControl* control, bool autostart) {
  PrintLine(StateText(StateDisplay::kStopped));
  if (autostart) control->Start();
  bool stop_requested = false;
  int code = 0;
  while (!destroyed_) {
    int sig = platform::WaitTerminationSignal(GetIntervals().pane_tick_ms);
    control->MovePendingLines();
    if (sig != 0) stop_requested = true;
    if (!stop_requested) {
      // Nobody at this console can start the service again: when the
      // service asked for on the command line is not running, the program
      // ends and says so, so that whoever runs it (a shell, a service
      // manager) sees the failure.
      if (autostart && control->State() == kStateStopped) {
        std::lock_guard<std::mutex> lk(g_out_mu);
        std::fputs("QlRDBS: the service is not running (see the lines above); ending\n", stderr);
        code = kExitServiceFailed;
        stop_requested = true;
      }
      continue;
    }
    // The stop waits for a running server (a starting one gets there first),
    // the exit for a stopped one.
    int state = control->State();
    if (state == kStateRunning)
      control->Stop();
    else if (state == kStateStopped || state < 0)
      control->Exit();
  }
  control->MovePendingLines();
  return code;
}
