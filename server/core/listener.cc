#include "server/core/listener.h"

#include "platform/env.h"
#include "platform/thread.h"
#include "server/core/core_texts.h"
#include "server/core/event_log.h"
#include "server/core/intervals.h"
#include "server/core/server_state.h"
#include "server/core/session.h"
#include "server/core/timer.h"
#include "server/core/settings.h"

namespace {

void LogWinSock(const char* function) {
  char text[256];
  WinSockErrorText(function, text);
  EventLine(text);
}

// Completes the stop when nobody else is left, else leaves it stopping.
// REQUIRES: ServerMutex held.
void EndCheckHeld(bool timer_started) {
  if ((TimerActive == kActiveNo || !timer_started) && SessionCount < 1) {
    ServerState = kStateStopped;
    ApplyStateDisplay(StateDisplay::kStopped);
  } else {
    ServerState = kStateStopping;
  }
}

// The store goes only after the last session has finished the request in
// hand: a session may still be committing or rewriting a definition file.
// Sessions end at their next poll once the state is stopping; ListenActive
// stays set meanwhile, so the last of them leaves the stop to this thread.
void WaitForSessionsToEnd() {
  for (;;) {
    {
      MutexLock lock(ServerMutex);
      if (!lock.ok() || SessionCount < 1) return;
      if (ServerState != kStateStopped) ServerState = kStateStopping;
    }
    platform::SleepMs(10);
  }
}

void RunServer(const ServiceHooks& hooks) {
  EventLine(kTxtServerThreadStart);
  Status status = 0;
  bool store = false;
  bool timer_started = false;
  platform::SocketHandle listener = platform::kInvalidSocket;

  Status st;
  bool held = MutexWait(ServerMutex, &st) == 0;
  if (!held || ServerState != kStateStarting) {
    ListenActive = kActiveNo;
    EndCheckHeld(false);
    if (held) MutexRelease(ServerMutex);
    EventLine(kTxtServerThreadEnd);
    ServerThreadLeave();
    return;
  }
  bool ok = hooks.start_store(&status) == 0;
  if (!ok)
    DebugLine(Format(kTxtServerThreadStoreFail, static_cast<unsigned short>(status)).c_str());
  else
    store = true;
  if (held) MutexRelease(ServerMutex);

  if (ok && OpenListener(&listener, &status) != 0) {
    EventLine(Format(kTxtServerThreadFail, static_cast<unsigned short>(status)).c_str());
    ok = false;
  }
  if (ok) {
    if (!StartTimerThread(hooks.sweep)) {
      status = kStatusThreadStart;
      EventLine(Format(kTxtServerThreadTimerFail, static_cast<unsigned short>(status)).c_str());
      CloseListener(listener, &st);
      ok = false;
    } else {
      timer_started = true;
    }
  }
  if (ok) {
    if (MutexWait(ServerMutex, &status) != 0) {
      EventLine(Format(kTxtServerWorkFail, static_cast<unsigned short>(status)).c_str());
      CloseListener(listener, &st);
      ok = false;
    } else {
      ListenActive = kActiveYes;
      if (TimerActive == kActiveYes) {
        ServerState = kStateRunning;
        ApplyStateDisplay(StateDisplay::kRunning);
      }
      MutexRelease(ServerMutex);
      EventLine(kTxtServerWorkStart);
    }
  }
  while (ok) {
    platform::SocketHandle client = platform::kInvalidSocket;
    int r = AcceptClient(listener, &client, &status);
    if (r == 0) {
      Status start_status;
      StartSessionThread(client, hooks, &start_status);
      continue;
    }
    if (r == 1) {
      EventLine(kTxtServerWorkShutdown);
      EventLine(kTxtServerWorkEnd);
    } else {
      EventLine(Format(kTxtServerWorkFail, static_cast<unsigned short>(status)).c_str());
    }
    CloseListener(listener, &st);
    break;
  }

  if (store) WaitForSessionsToEnd();
  held = MutexWait(ServerMutex, &st) == 0;
  if (store) hooks.stop_store(&st);
  ListenActive = kActiveNo;
  EndCheckHeld(timer_started);
  if (held) MutexRelease(ServerMutex);
  EventLine(kTxtServerThreadEnd);
  ServerThreadLeave();
}

}  // namespace

bool StartServerThread(const ServiceHooks& hooks) {
  ServerThreadEnter();
  if (platform::Env::Current()->StartThread([hooks] { RunServer(hooks); })) return true;
  ServerThreadLeave();
  return false;
}

int OpenListener(platform::SocketHandle* sock, Status* status) {
  *status = 0;
  int32_t port = 0;
  if (GetIntSetting(kSettingPort, &port, status) != 0) {
    EventLine(Format(kTxtServerThreadIniFail, static_cast<unsigned short>(*status)).c_str());
    return -1;
  }
  platform::SocketHandle s = platform::SocketCreateTcp();
  if (s == platform::kInvalidSocket) {
    *status = kStatusSocket;
    LogWinSock("socket");
    return -1;
  }
  if (!platform::SocketBindAny(s, static_cast<uint16_t>(port))) {
    *status = kStatusBind;
    LogWinSock("bind");
    platform::SocketClose(s);
    return -1;
  }
  if (!platform::SocketSetNonBlocking(s, true)) {
    *status = kStatusNonBlocking;
    LogWinSock("ioctlsocket");
    platform::SocketClose(s);
    return -1;
  }
  if (!platform::SocketListen(s, 255)) {
    *status = kStatusListen;
    LogWinSock("listen");
    platform::SocketClose(s);
    return -1;
  }
  *sock = s;
  return 0;
}

int CloseListener(platform::SocketHandle sock, Status* status) {
  *status = 0;
  if (!platform::SocketClose(sock)) {
    *status = kStatusCloseListener;
    LogWinSock("closesocket");
    return -1;
  }
  return 0;
}

int AcceptClient(platform::SocketHandle listener, platform::SocketHandle* client,
                 Status* status) {
  *status = 0;
  for (;;) {
    platform::SocketWaitReadable(listener, GetIntervals().poll_ms);
    {
      MutexLock lock(ServerMutex);
      if (!lock.ok()) {
        *status = kStatusServerMutexWait;
        return -1;
      }
      if (ServerState == kStateStopped || ServerState == kStateStopping) return 1;
    }
    std::string peer;
    platform::SocketHandle c = platform::SocketAccept(listener, &peer);
    if (c != platform::kInvalidSocket) {
      if (peer.empty())
        EventLine(kTxtClientAcceptedNoAddr);
      else
        EventLine(Format(kTxtClientAccepted, peer.c_str()).c_str());
      *client = c;
      return 0;
    }
    int wsa = platform::LastSocketError();
    if (wsa == platform::kWsaEWouldBlock) continue;
    if (wsa == platform::kWsaEMFile || wsa == platform::kWsaENoBufs) {
      // Out of descriptors or memory for a moment: say so, let sessions
      // finish, and accept again rather than end the service.
      LogWinSock("accept");
      platform::SleepMs(GetIntervals().poll_ms);
      continue;
    }
    *status = kStatusAccept;
    LogWinSock("accept");
    return -1;
  }
}
