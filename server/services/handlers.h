// The service handlers built so far, by family. Each follows the dispatcher
// contract of dispatch.h.
#ifndef SERVER_SERVICES_HANDLERS_H_
#define SERVER_SERVICES_HANDLERS_H_

#include "server/services/reply.h"

// Server information.
constexpr int32_t kProtocolLevel = 3001;
int ServeProtocolLevel(const uint8_t* request, ReplyList* replies, Status* status);  // 600110

// Data-source lock handles.
int ServeDsHandleNew(const uint8_t* request, ReplyList* replies, Status* status);     // 300110
int ServeDsHandleChange(const uint8_t* request, ReplyList* replies, Status* status);  // 300210
int ServeDsHandleFree(const uint8_t* request, ReplyList* replies, Status* status);    // 300310

#endif  // SERVER_SERVICES_HANDLERS_H_
