#include "tests/util/server_harness.h"

#include <cstdlib>
#include <filesystem>

#include "platform/thread.h"
#include "server/core/event_log.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "tests/util/client.h"

namespace testutil {

void RecordingView::AppendPaneLine(const char* line) {
  std::lock_guard<std::mutex> lk(mu_);
  lines_.emplace_back(line);
}
void RecordingView::EmptyPane() {
  std::lock_guard<std::mutex> lk(mu_);
  ++empties;
}
void RecordingView::ShowState(StateDisplay display) {
  std::lock_guard<std::mutex> lk(mu_);
  states_.push_back(display);
}
bool RecordingView::ConfirmStop(const char*, const char*) {
  ++confirmations;
  return confirm_answer;
}
std::vector<std::string> RecordingView::Lines() {
  std::lock_guard<std::mutex> lk(mu_);
  return lines_;
}
std::vector<StateDisplay> RecordingView::States() {
  std::lock_guard<std::mutex> lk(mu_);
  return states_;
}

Intervals FastIntervals() {
  Intervals iv;
  iv.poll_ms = 20;
  iv.timer_ms = 20;
  iv.retry_ms = 20;
  iv.stop_pause_ms = 0;
  iv.stop_fail_pause_ms = 0;
  iv.exit_pause_ms = 0;
  iv.pane_tick_ms = 20;
  return iv;
}

ServerHarness::ServerHarness() {
  SetIntervalsForTesting(FastIntervals());
  reg_ = dir_.path() + "registry";
  pub_ = dir_.path() + "pub/";
  std::filesystem::create_directories(reg_);
  std::filesystem::create_directories(pub_);
  ::setenv("VANDRO_REGISTRY", reg_.c_str(), 1);
  PrepareRegistryOnFirstRun();
  port_ = FreePort();
  Status st;
  SetTextSetting(kSettingPubPath, pub_.c_str(), &st);
  SetIntSetting(kSettingPort, port_, &st);
  MutexCreate(&ServerMutex);
  ServerState = kStateStopped;
  ListenActive = TimerActive = kActiveNo;
  SessionCount = 0;
  PendingLinesInit(&st);
  control_ = std::make_unique<ServerControl>(&view_);
}

ServerHarness::~ServerHarness() {
  if (control_->State() != kStateStopped) {
    StopAndWait();
    WaitState(kStateStopped, 20000);
  }
  // Sessions may still be finishing their last lines.
  WaitSessions(0, 20000);
  WaitServerThreadsGone(30000);
  control_->MovePendingLines();
  control_.reset();
  PendingLinesFree();
  MutexClose(ServerMutex);
  ServerMutex = nullptr;
  ResetIntervals();
}

int ServerHarness::Sessions() {
  MutexLock lock(ServerMutex);
  return SessionCount;
}

bool ServerHarness::WaitState(int state, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 5) {
    control_->MovePendingLines();
    // What a front end's tick does with a stop from the channel.
    if (control_->TakePostedStop()) control_->Stop(Asker::kChannel);
    if (control_->State() == state) return true;
    platform::SleepMs(5);
  }
  return false;
}

bool ServerHarness::WaitSessions(int count, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 5) {
    control_->MovePendingLines();
    if (Sessions() == count) return true;
    platform::SleepMs(5);
  }
  return false;
}

bool ServerHarness::StartAndWait() {
  control_->Start();
  return WaitState(kStateRunning);
}

bool ServerHarness::StopAndWait() {
  control_->Stop();
  return WaitState(kStateStopped);
}

bool ServerHarness::PaneHas(const std::string& text) {
  control_->MovePendingLines();
  for (const auto& l : view_.Lines())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

bool ServerHarness::WaitPane(const std::string& text, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 5) {
    if (PaneHas(text)) return true;
    platform::SleepMs(5);
  }
  return false;
}

}  // namespace testutil
