// The five service families and their dispatchers.
//
// Contract of every dispatcher and handler: sets *status to 0; on success
// returns 0 with the reply frames in *replies (ownership passes to the
// session; at most kMaxReplies); on failure returns -1 with a status and
// leaves *replies empty. The request frame stays the caller's.
#ifndef SERVER_SERVICES_DISPATCH_H_
#define SERVER_SERVICES_DISPATCH_H_

#include <cstdint>

#include "server/services/reply.h"

int DispatchViewService(const uint8_t* request, ReplyList* replies, Status* status);
int DispatchUserService(const uint8_t* request, ReplyList* replies, Status* status);
int DispatchDataSourceService(const uint8_t* request, ReplyList* replies, Status* status);
int DispatchFileService(const uint8_t* request, ReplyList* replies, Status* status);
int DispatchInfoService(const uint8_t* request, ReplyList* replies, Status* status);

// The dispatcher of a telid's family, or null when no family takes it
// (400000-499999 is session control and has no dispatcher).
Dispatcher DispatcherFor(int32_t telid);

// True when the family's table lists the service (built or not).
bool IsKnownService(int32_t telid);

// The hooks that give the running server its store, sessions' contexts,
// dispatchers and lock sweep.
ServiceHooks ServerServices();

#endif  // SERVER_SERVICES_DISPATCH_H_
