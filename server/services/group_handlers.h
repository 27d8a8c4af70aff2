// The file services (500000): group headers, folders and items. Each follows
// the dispatcher contract of dispatch.h.
#ifndef SERVER_SERVICES_GROUP_HANDLERS_H_
#define SERVER_SERVICES_GROUP_HANDLERS_H_

#include "server/services/reply.h"

// Answers 500120 with the header count followed by the headers as the store returns them.
int ServeReadGroupHeaders(const uint8_t* request, ReplyList* replies,
                          Status* status);  // 500110
// Refuses a short body or more than kMaxGroups headers before writing anything.
int ServeWriteGroupHeaders(const uint8_t* request, ReplyList* replies,
                           Status* status);  // 500210
int ServeReadGroupFolders(const uint8_t* request, ReplyList* replies,
                          Status* status);  // 500310
int ServeWriteGroupFolders(const uint8_t* request, ReplyList* replies,
                           Status* status);  // 500410
// Answers a 40-byte 500520 reply whatever the body holds.
int ServeEmptyFileList(const uint8_t* request, ReplyList* replies,
                       Status* status);  // 500510
// Takes a 16-bit user number and a folder name; the reply holds the count then the items.
int ServeVisibleItems(const uint8_t* request, ReplyList* replies,
                      Status* status);  // 500610

#endif  // SERVER_SERVICES_GROUP_HANDLERS_H_
