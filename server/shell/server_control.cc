#include "server/shell/server_control.h"

#include <atomic>

#include "platform/thread.h"
#include "server/core/event_log.h"
#include "server/core/intervals.h"
#include "server/core/listener.h"
#include "server/services/dispatch.h"
#include "server/locks/lock_table.h"
#include "server/core/settings.h"
#include "server/shell/admin_channel.h"
#include "server/shell/shell_texts.h"

namespace {

std::atomic<ConsoleView*> g_view{nullptr};

void ShowOnView(StateDisplay display) {
  if (ConsoleView* v = g_view.load()) v->ShowState(display);
}

}  // namespace

const char* StateText(StateDisplay display) {
  switch (display) {
    case StateDisplay::kStopped: return kTxtStateStopped;
    case StateDisplay::kStarting: return kTxtStateStarting;
    case StateDisplay::kRunning: return kTxtStateRunning;
    case StateDisplay::kStopping: return kTxtStateStopping;
  }
  return kTxtStateStopped;
}

ServerControl::ServerControl(ConsoleView* view) : view_(view) {
  g_view = view;
  SetStateDisplaySink(ShowOnView);
  view_->EnableMenuItem(kCmdStop, false);
}

ServerControl::~ServerControl() {
  SetStateDisplaySink(nullptr);
  g_view = nullptr;
}

int ServerControl::State() {
  MutexLock lock(ServerMutex);
  return lock.ok() ? static_cast<int>(ServerState.load()) : -1;
}

void ServerControl::Start() {
  view_->EnableMenuItem(kCmdSettings, false);
  view_->EnableMenuItem(kCmdExit, false);
  view_->SetIcon(ConsoleIcon::kRunning);
  EventLine(kTxtStartEvent);
  MutexLock lock(ServerMutex);
  if (!lock.ok()) {
    EventLine(Format(kTxtStartFail, static_cast<unsigned short>(lock.status())).c_str());
    return;
  }
  if (ServerState != kStateStopped) {
    EventLine(kTxtAlreadyStarted);
    return;
  }
  Status status;
  if (CheckStartSettings(&status) != 0) {
    EventLine(Format(kTxtStartIniFail, static_cast<unsigned short>(status)).c_str());
    // Nothing started: the settings that refused the start can be mended
    // (and the program left) at once, without a stop first.
    view_->EnableMenuItem(kCmdSettings, true);
    view_->EnableMenuItem(kCmdExit, true);
    return;
  }
  if (open_debug_log_) {
    char pub[kSettingTextSize];
    Status st;
    if (GetTextSetting(kSettingPubPath, pub, &st) == 0 && DebugLogOpen(pub, &st) == 0) {
      open_debug_log_ = false;
      DebugLine(kTxtProcessStart);
    }
  }
  ClearServerWake();
  ServerState = kStateStarting;
  ListenActive = kActivePending;
  TimerActive = kActivePending;
  // The operator's local channel lives while the service runs.
  ServiceHooks hooks = ServerServices();
  hooks.running = AdminChannelOpen;
  hooks.ending = AdminChannelClose;
  if (!StartServerThread(hooks)) {
    EventLine(kTxtStartThreadFail);
    ServerState = kStateStopped;
    ListenActive = kActiveNo;
    TimerActive = kActiveNo;
    view_->EnableMenuItem(kCmdSettings, true);
    view_->EnableMenuItem(kCmdExit, true);
    return;
  }
  ApplyStateDisplay(StateDisplay::kStarting);
}

// A stop that cannot learn the state safely ends the program after a pause.
void ServerControl::EndAfterFailedStop(Status status) {
  EventLine(Format(kTxtStopFail, static_cast<unsigned short>(status)).c_str());
  ServerState = kStateStopped;
  platform::SleepMs(GetIntervals().stop_fail_pause_ms);
  view_->SetBusy(false);
  view_->Destroy();
}

bool ServerControl::TakePostedStop() { return TakeAdminStopRequest(); }

void ServerControl::Stop(Asker asker) {
  // Nobody at the console to answer or to watch the pauses.
  const bool unattended = asker != Asker::kOperator;
  view_->SetBusy(true);
  view_->SetIcon(ConsoleIcon::kStopped);
  if (!unattended) platform::SleepMs(GetIntervals().stop_pause_ms);
  EventLine(kTxtStopEvent);
  Status status;
  if (MutexWait(ServerMutex, &status) != 0) {
    EndAfterFailedStop(status);
    return;
  }
  // The lock query waits for the lock table (a commit may hold it) and the
  // operator may take a while to answer: neither happens with ServerMutex
  // held, which every session's poll and the accept loop need. As a store
  // visitor the query keeps the store from going meanwhile.
  if (!StoreVisitEnterHeld()) {
    EventLine(kTxtNotStarted);
    MutexRelease(ServerMutex);
  } else {
    MutexRelease(ServerMutex);
    uint16_t busy = 0;
    int r = LockAnyExclusive(&busy, &status);
    StoreVisitLeave();
    if (r != 0) {
      EndAfterFailedStop(status);
      return;
    }
    if (!busy || unattended || view_->ConfirmStop(kTxtStopConfirmTitle, kTxtStopConfirmText)) {
      if (MutexWait(ServerMutex, &status) != 0) {
        EndAfterFailedStop(status);
        return;
      }
      // Whatever moved the state on meanwhile (a failed accept loop) wins.
      if (ServerState == kStateRunning) {
        ServerState = kStateStopping;
        WakeServerThreads();
        ApplyStateDisplay(StateDisplay::kStopping);
      }
      MutexRelease(ServerMutex);
    }
  }
  view_->EnableMenuItem(kCmdSettings, true);
  view_->EnableMenuItem(kCmdExit, true);
  view_->SetBusy(false);
}

bool ServerControl::Exit(Asker asker) {
  EventLine(kTxtExitEvent);
  MovePendingLines();
  {
    MutexLock lock(ServerMutex);
    if (!lock.ok()) {
      // The state cannot be learnt safely: the program ends all the same.
      ServerState = kStateStopped;
      EventLine(Format(kTxtExitFail, static_cast<unsigned short>(lock.status())).c_str());
      MovePendingLines();
    } else if (ServerState != kStateStopped) {
      EventLine(kTxtExitRefused);
      return false;
    }
  }
  if (asker == Asker::kOperator) platform::SleepMs(GetIntervals().exit_pause_ms);
  view_->Destroy();
  return true;
}

void ServerControl::Clear() {
  EventLine(kTxtClearEvent);
  view_->EmptyPane();
}

void ServerControl::Settings() {
  EventLine(kTxtSettingsEvent);
  int state = State();
  if (state == kStateStopped)
    view_->OpenSettings();
  else
    EventLine(kTxtSettingsRefused);
}

void ServerControl::Help() {
  view_->OpenHelp();
  EventLine(kTxtHelpEvent);
}

void ServerControl::Version() {
  view_->ShowVersion();
  EventLine(kTxtHelpEvent);
}

void ServerControl::MovePendingLines() {
  std::unique_ptr<uint8_t, MemDeleter> copy;
  Status status;
  if (PendingLinesTake(&copy, &status) != 0 || !copy) return;
  int n = PendingLineCount(copy.get());
  for (int i = 0; i < n; ++i) {
    if (pane_lines_ >= kPaneLinesBeforeEmpty) {
      view_->EmptyPane();
      pane_lines_ = 0;
    }
    view_->AppendPaneLine(PendingLine(copy.get(), i));
    ++pane_lines_;
  }
}
