// Handlers of the view services (100000 family). Each follows the dispatcher
// contract of dispatch.h; 100510 is served by the dispatcher itself.
#ifndef SERVER_SERVICES_VIEW_HANDLERS_H_
#define SERVER_SERVICES_VIEW_HANDLERS_H_

#include "server/services/reply.h"

// Each handler's request id is the number after it, and its reply ids are that number plus 10 or
// 11 and up. ServeViewList needs only the data-source name and lists the views in fixed slots.
int ServeViewList(const uint8_t* request, ReplyList* replies, Status* status);          // 100110
// Takes a new lock handle that holds a shared lock on the data source and a shared or exclusive
// one on the view, and answers it in 100220; the handle-taking services below expect a handle from
// here.
int ServeViewOpen(const uint8_t* request, ReplyList* replies, Status* status);          // 100210
// Releases the view lock, then the data-source lock, then frees the handle, stopping at the first
// failure.
int ServeViewClose(const uint8_t* request, ReplyList* replies, Status* status);         // 100310
int ServeViewLockChange(const uint8_t* request, ReplyList* replies, Status* status);    // 100410
// Delete, copy and import write to the view file and are refused before writing when a name cannot
// be held there.
int ServeViewDelete(const uint8_t* request, ReplyList* replies, Status* status);        // 100610
int ServeViewCopy(const uint8_t* request, ReplyList* replies, Status* status);          // 100710
int ServeViewExport(const uint8_t* request, ReplyList* replies, Status* status);        // 100810
int ServeViewImport(const uint8_t* request, ReplyList* replies, Status* status);        // 100910
// Answers in one go: reply 101021 and continuations 101022 to 101027.
int ServeViewRead(const uint8_t* request, ReplyList* replies, Status* status);          // 101010
// The list services answer with a count buffer and a record buffer.
int ServeConditionList(const uint8_t* request, ReplyList* replies, Status* status);     // 102810
int ServeColumnMarkList(const uint8_t* request, ReplyList* replies, Status* status);    // 103210
int ServeViewHeaderWrite(const uint8_t* request, ReplyList* replies, Status* status);   // 103810
// Reads the access levels by names alone, with no handle.
int ServeViewAccess(const uint8_t* request, ReplyList* replies, Status* status);        // 104010
int ServeExpressionList(const uint8_t* request, ReplyList* replies, Status* status);    // 105610
// Each batch checks every record before applying any and answers with a head-only reply.
int ServeSelectColumnBatch(const uint8_t* request, ReplyList* replies, Status* status); // 106110
int ServeSelectTableBatch(const uint8_t* request, ReplyList* replies, Status* status);  // 106210
int ServeColumnMarkBatch(const uint8_t* request, ReplyList* replies, Status* status);   // 106310
int ServeConditionBatch(const uint8_t* request, ReplyList* replies, Status* status);    // 106410
int ServeExpressionBatch(const uint8_t* request, ReplyList* replies, Status* status);   // 106510
// These flatten the marks of every selected table, or the objects of every relation, into one
// reply.
int ServeAllColumnMarks(const uint8_t* request, ReplyList* replies, Status* status);    // 106610
int ServeAllRelations(const uint8_t* request, ReplyList* replies, Status* status);      // 106710
int ServeRelationBatch(const uint8_t* request, ReplyList* replies, Status* status);     // 106810
int ServeRelationObjectBatch(const uint8_t* request, ReplyList* replies,
                             Status* status);                                           // 106910

#endif  // SERVER_SERVICES_VIEW_HANDLERS_H_
