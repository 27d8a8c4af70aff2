// The data-source definition services beyond the lock handles: lists, reads,
// writes and deletions of tables and columns, the two batches and the bulk
// column read. Each follows the dispatcher contract of dispatch.h; every one
// but 302210 hands its lock handle to the store, which refuses an unknown
// handle with 0x9011.
#ifndef SERVER_SERVICES_DATASOURCE_HANDLERS_H_
#define SERVER_SERVICES_DATASOURCE_HANDLERS_H_

#include "server/services/reply.h"

int ServeDsListTables(const uint8_t* request, ReplyList* replies, Status* status);     // 300410
int ServeDsReadTable(const uint8_t* request, ReplyList* replies, Status* status);      // 300510
int ServeDsWriteTable(const uint8_t* request, ReplyList* replies, Status* status);     // 300610, 301610
int ServeDsListColumns(const uint8_t* request, ReplyList* replies, Status* status);    // 300710
int ServeDsReadColumn(const uint8_t* request, ReplyList* replies, Status* status);     // 300810
int ServeDsWriteColumn(const uint8_t* request, ReplyList* replies, Status* status);    // 300910, 301810
int ServeDsDelete(const uint8_t* request, ReplyList* replies, Status* status);         // 301510
int ServeDsTableBare(const uint8_t* request, ReplyList* replies, Status* status);      // 301710
int ServeDsColumnBare(const uint8_t* request, ReplyList* replies, Status* status);     // 301910
int ServeDsTablesWithProps(const uint8_t* request, ReplyList* replies, Status* status);   // 302010
int ServeDsColumnsWithProps(const uint8_t* request, ReplyList* replies, Status* status);  // 302110
int ServeDsTableLevel(const uint8_t* request, ReplyList* replies, Status* status);     // 302210
int ServeDsTableBatch(const uint8_t* request, ReplyList* replies, Status* status);     // 302310
int ServeDsColumnBatch(const uint8_t* request, ReplyList* replies, Status* status);    // 302410
int ServeDsBulkColumns(const uint8_t* request, ReplyList* replies, Status* status);    // 302510

#endif  // SERVER_SERVICES_DATASOURCE_HANDLERS_H_
