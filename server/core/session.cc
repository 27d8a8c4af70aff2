#include "server/core/session.h"

#include <vector>

#include "platform/env.h"
#include "server/core/core_texts.h"
#include "server/core/event_log.h"
#include "server/core/frame_io.h"
#include "server/core/server_state.h"

namespace {

// Ends a stop when this was the last one out: the server and timer threads
// have finished and no session is left.
// REQUIRES: ServerMutex held.
void LeaveSessionHeld() {
  --SessionCount;
  if (ServerState == kStateStopping && SessionCount < 1 && ListenActive == kActiveNo &&
      TimerActive == kActiveNo) {
    ServerState = kStateStopped;
    ApplyStateDisplay(StateDisplay::kStopped);
  }
}

void RunSession(platform::SocketHandle sock, const ServiceHooks& hooks) {
  EventLine(kTxtSessionStart);
  Status status = 0;
  bool counted = false;
  bool context = false;
  int32_t last_telid = 0;
  bool failed = false;

  {
    Status st;
    if (MutexWait(ServerMutex, &st) == 0) {
      if (SessionCount >= kMaxSessions) {
        status = kStatusTooManySessions;
        failed = true;
      } else {
        ++SessionCount;
        counted = true;
      }
      MutexRelease(ServerMutex);
    }
  }
  if (!failed) {
    if (hooks.open_context(&status) != 0)
      failed = true;
    else
      context = true;
  }

  ReplyList replies;
  while (!failed) {
    Frame request;
    int r = RecvFrame(sock, &request, &status);
    if (r == 1) break;
    if (r != 0) {
      failed = true;
      break;
    }
    if (FrameBodyLength(request.get()) == 0) {
      status = kStatusEmptyRequest;
      failed = true;
      break;
    }
    // A body of 1-3 bytes carries only part of a telid: read what is there.
    uint8_t telid_bytes[4] = {};
    uint32_t len = FrameBodyLength(request.get());
    for (uint32_t i = 0; i < 4 && i < len; ++i) telid_bytes[i] = FrameBody(request.get())[i];
    int32_t telid = static_cast<int32_t>(LoadLE32(telid_bytes));
    DebugLine(Format(kTxtSessionTelid, telid).c_str());
    last_telid = telid;
    if (telid == kEndSessionTelid) break;
    Dispatcher dispatch = hooks.dispatcher_for(telid);
    if (dispatch == nullptr) {
      status = kStatusUnroutedTelid;
      failed = true;
      break;
    }
    replies.clear();
    if (dispatch(request.get(), &replies, &status) != 0) {
      failed = true;
      break;
    }
    int sent = SendFrames(sock, replies, &status);
    replies.clear();
    if (sent != 0) {
      status = kStatusSend;
      failed = true;
      break;
    }
  }

  if (failed) {
    SendErrorReply(sock, status);
    EventLine(Format(kTxtSessionFailure, static_cast<long>(last_telid),
                     static_cast<unsigned short>(status)).c_str());
  }
  platform::SocketClose(sock);
  if (context) {
    Status st;
    hooks.close_context(&st);
  }
  if (counted) {
    Status st;
    if (MutexWait(ServerMutex, &st) != 0) {
      EventLine(Format(kTxtSessionAbnormalEnd, static_cast<unsigned short>(st)).c_str());
    } else {
      LeaveSessionHeld();
      MutexRelease(ServerMutex);
    }
  }
  EventLine(kTxtSessionEnd);
  ServerThreadLeave();
}

}  // namespace

int StartSessionThread(platform::SocketHandle sock, const ServiceHooks& hooks, Status* status) {
  *status = 0;
  ServerThreadEnter();
  if (!platform::Env::Current()->StartThread([sock, hooks] { RunSession(sock, hooks); })) {
    ServerThreadLeave();
    // Nobody else will ever close it.
    platform::SocketClose(sock);
    *status = kStatusThreadStart;
  }
  return 0;
}
