// The user services (200000): the user records of the registry. Each
// follows the dispatcher contract of dispatch.h.
#ifndef SERVER_SERVICES_USER_HANDLERS_H_
#define SERVER_SERVICES_USER_HANDLERS_H_

#include "server/services/reply.h"

int ServeListUsers(const uint8_t* request, ReplyList* replies,
                   Status* status);  // 200110
int ServeReadUser(const uint8_t* request, ReplyList* replies,
                  Status* status);  // 200210
int ServeWriteUser(const uint8_t* request, ReplyList* replies,
                   Status* status);  // 200310, 200410
int ServeDeleteUser(const uint8_t* request, ReplyList* replies,
                    Status* status);  // 200510

#endif  // SERVER_SERVICES_USER_HANDLERS_H_
