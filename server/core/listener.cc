#include "server/core/listener.h"

#include <string>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "platform/registry_keys.h"
#include "platform/thread.h"
#include "server/core/body_budget.h"
#include "server/core/core_texts.h"
#include "server/core/event_log.h"
#include "server/core/intervals.h"
#include "server/core/operator_notes.h"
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

// The operator's note for a listening socket that could not be set up; it
// names the address when the service listens on one only.
void NoteListenFailure(const char* step, const std::string& address, int32_t port) {
  int err = platform::LastSocketOsError();
  int wsa = platform::LastSocketError();
  std::string where = address.empty() ? "TCP port " + std::to_string(port)
                                      : address + ":" + std::to_string(port);
  std::string note = "cannot listen on " + where + " (" + step +
                     "): " + platform::OsErrorText(err);
  int other = port < 65535 ? port + 1 : 4000;
  std::string fix =
      QlregAddCommand(platform::kRegCommonKey, "SRVPORT", "dword:" + std::to_string(other));
  if (wsa == platform::kWsaEAddrInUse) {
    note += ". Another program (perhaps another server) uses port " + std::to_string(port) +
            "; stop it, or give this server another port (SRVPORT) and start again:\n  " + fix;
  } else if (wsa == platform::kWsaEAddrNotAvail && !address.empty()) {
    note += ". No interface of this host has the address " + address +
            "; give the server one it has (SRVADDR, or --bind), or delete SRVADDR to listen "
            "on every address:\n  " +
            QlregAddCommand(platform::kRegCommonKey, "SRVADDR", "127.0.0.1");
  } else if (wsa == platform::kWsaEAccess) {
    note += ". Ports below 1024 need privileges; give this server a port from 1024 up "
            "(SRVPORT):\n  " + fix;
  }
  OperatorNote(note);
}

// Why the definition store may not have started, in the system's words.
void NoteStoreFailure(Status status) {
  char save[kSettingTextSize];
  Status st;
  std::string note = "the definition store could not start [0x" + Format("%04x", status) + "]";
  if (GetTextSetting(kSettingPubSave, save, &st) == 0) {
    note += " with its files in " + std::string(save);
    if (platform::OsError e = platform::CheckWritableDirectory(save); e != 0)
      note += ": " + platform::OsErrorText(e);
  }
  std::string log = DebugLogPath();
  if (!log.empty()) note += "; the debug log " + log + " has the details";
  OperatorNote(note);
}

// Completes the stop when nobody else is left, else leaves it stopping.
// REQUIRES: ServerMutex held.
void EndCheckHeld(bool timer_started) {
  if ((TimerActive == kActiveNo || !timer_started) && SessionCount < 1) {
    ServerState = kStateStopped;
    ApplyStateDisplay(StateDisplay::kStopped);
  } else {
    ServerState = kStateStopping;
    WakeServerThreads();  // the timer finishes the stop
  }
}

// The store goes only after the last session has finished the request in
// hand (a session may still be committing or rewriting a definition file)
// and the last store visitor, a sweep or the stop command's lock query, has
// left the lock table. Sessions end at their next poll once the state is
// stopping; ListenActive stays set meanwhile, so the last of them leaves the
// stop to this thread.
void WaitForStoreUsersToEnd() {
  for (;;) {
    {
      MutexLock lock(ServerMutex);
      if (!lock.ok() || (SessionCount < 1 && StoreVisitors() < 1)) return;
      if (ServerState != kStateStopped) ServerState = kStateStopping;
    }
    platform::SleepMs(10);
  }
}

// One run of the service, from the server thread's start to its end. Each
// step reports whether the run goes on; Finish undoes what the steps made.
class ServiceRun {
 public:
  explicit ServiceRun(const ServiceHooks& hooks) : hooks_(hooks) {}
  ServiceRun(const ServiceRun&) = delete;
  ServiceRun& operator=(const ServiceRun&) = delete;

  // Starts the store unless the start was called off meanwhile. The store
  // starts without ServerMutex: it waits for the lock table and
  // SectionMutex, which come before ServerMutex. Nobody else reaches the
  // store meanwhile: sessions come only from the accept loop, and store
  // visitors only once the state is running.
  bool StartStore() {
    {
      MutexLock lock(ServerMutex);
      if (!lock.ok() || ServerState != kStateStarting) {
        // Nothing was made: the run ends here, and so may the stop.
        ListenActive = kActiveNo;
        EndCheckHeld(false);
        ended_early_ = true;
        return false;
      }
    }
    Status status = 0;
    if (hooks_.start_store(&status) != 0) {
      DebugLine(Format(kTxtServerThreadStoreFail, static_cast<unsigned short>(status)).c_str());
      NoteStoreFailure(status);
      return false;
    }
    store_ = true;
    return true;
  }

  bool Listen() {
    // Read at every start, so that a changed budget holds from this start.
    LoadBodyBudget();
    platform::SocketHandle s = platform::kInvalidSocket;
    Status status = 0;
    if (OpenListener(ListenAddress(), &s, &status) != 0) {
      EventLine(Format(kTxtServerThreadFail, static_cast<unsigned short>(status)).c_str());
      return false;
    }
    listener_.Reset(s);
    return true;
  }

  bool StartTimer() {
    if (!StartTimerThread(hooks_.sweep)) {
      EventLine(Format(kTxtServerThreadTimerFail, static_cast<unsigned short>(kStatusThreadStart))
                    .c_str());
      OperatorNote("cannot start the timer thread: the system refused a new thread "
                   "(too many threads, or out of memory)");
      return false;
    }
    timer_started_ = true;
    return true;
  }

  // Reports the listener up; whichever of server and timer thread reports
  // second makes the state running.
  bool MarkListening() {
    {
      MutexLock lock(ServerMutex);
      if (!lock.ok()) {
        EventLine(Format(kTxtServerWorkFail, static_cast<unsigned short>(lock.status())).c_str());
        OperatorNote("the service could not start: the server mutex was not free within its "
                     "wait [0x" + Format("%04x", lock.status()) + "]");
        return false;
      }
      ListenActive = kActiveYes;
      if (TimerActive == kActiveYes) {
        ServerState = kStateRunning;
        ApplyStateDisplay(StateDisplay::kRunning);
      }
    }
    EventLine(kTxtServerWorkStart);
    if (hooks_.running != nullptr) hooks_.running();
    running_ = true;
    return true;
  }

  // Accepts clients into sessions until a stop (1) or a failure.
  void AcceptClients() {
    Status status = 0;
    for (;;) {
      platform::SocketHandle client = platform::kInvalidSocket;
      int r = AcceptClient(listener_.get(), &client, &status);
      if (r == 0) {
        Status start_status;
        StartSessionThread(client, hooks_, &start_status);
        continue;
      }
      if (r == 1) {
        EventLine(kTxtServerWorkShutdown);
        EventLine(kTxtServerWorkEnd);
      } else {
        EventLine(Format(kTxtServerWorkFail, static_cast<unsigned short>(status)).c_str());
        std::string why = status == kStatusAccept
                              ? platform::OsErrorText(platform::LastSocketOsError())
                              : "the server mutex was not free within its wait";
        OperatorNote("the service stopped: accepting connections failed [0x" +
                     Format("%04x", status) + "]: " + why);
      }
      return;
    }
  }

  // Closes the listener, lets the last session finish its request and the
  // last store visitor leave, stops the store and leaves the stop to
  // whoever is last out.
  void Finish() {
    if (ended_early_) return;
    if (running_ && hooks_.ending != nullptr) hooks_.ending();
    if (listener_.get() != platform::kInvalidSocket) {
      Status st;
      CloseListener(listener_.Release(), &st);
    }
    Status st;
    if (store_) {
      WaitForStoreUsersToEnd();
      hooks_.stop_store(&st);  // without ServerMutex, like the start
    }
    bool held = MutexWait(ServerMutex, &st) == 0;  // a failed wait still ends the run
    ListenActive = kActiveNo;
    EndCheckHeld(timer_started_);
    if (held) MutexRelease(ServerMutex);
  }

 private:
  const ServiceHooks& hooks_;
  platform::ScopedSocket listener_;
  bool store_ = false;
  bool timer_started_ = false;
  bool ended_early_ = false;
  bool running_ = false;
};

void RunServer(const ServiceHooks& hooks) {
  EventLine(kTxtServerThreadStart);
  {
    ServiceRun run(hooks);
    if (run.StartStore() && run.Listen() && run.StartTimer() && run.MarkListening())
      run.AcceptClients();
    run.Finish();
  }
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

int OpenListener(const std::string& address, platform::SocketHandle* sock, Status* status) {
  *status = 0;
  int32_t port = 0;
  if (GetIntSetting(kSettingPort, &port, status) != 0) {
    EventLine(Format(kTxtServerThreadIniFail, static_cast<unsigned short>(*status)).c_str());
    OperatorNote("cannot read the port SRVPORT [0x" + Format("%04x", *status) + "]: " +
                 platform::RegErrorText());
    return -1;
  }
  platform::SocketHandle s = platform::SocketCreateTcp();
  if (s == platform::kInvalidSocket) {
    *status = kStatusSocket;
    LogWinSock("socket");
    NoteListenFailure("socket", address, port);
    return -1;
  }
  if (!platform::SocketBind(s, address, static_cast<uint16_t>(port))) {
    *status = kStatusBind;
    LogWinSock("bind");
    NoteListenFailure("bind", address, port);
    platform::SocketClose(s);
    return -1;
  }
  if (!platform::SocketSetNonBlocking(s, true)) {
    *status = kStatusNonBlocking;
    LogWinSock("ioctlsocket");
    NoteListenFailure("non-blocking mode", address, port);
    platform::SocketClose(s);
    return -1;
  }
  if (!platform::SocketListen(s, 255)) {
    *status = kStatusListen;
    LogWinSock("listen");
    NoteListenFailure("listen", address, port);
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
    platform::SocketWaitReadable(listener, GetIntervals().poll_ms, ServerWake());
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
