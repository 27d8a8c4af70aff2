// Service tables of the five families and their dispatchers.
//
// Every service of a family is listed; a service whose handler is not built
// yet answers the family's unknown-service status, like a number that is not
// in the table at all.
#include "server/services/dispatch.h"

#include <iterator>

#include "server/store/definition_store.h"
#include "server/engine/thread_context.h"
#include "server/services/datasource_handlers.h"
#include "server/services/group_handlers.h"
#include "server/services/handlers.h"
#include "server/locks/lock_table.h"
#include "server/services/user_handlers.h"
#include "server/services/view_handlers.h"

namespace {

// One listed service: its telid and the handler Dispatch calls for it. A null handler still counts
// for IsKnownService, but Dispatch answers it with the family's unknown-service status.
struct ServiceEntry {
  int32_t telid;
  Dispatcher handler;  // null: not built
};

// A family's inclusive telid range, its two refusal statuses and its table. IsKnownService reads
// first and last, while DispatcherFor repeats the same ranges as literals, so a range change has
// to be made in both places.
struct Family {
  int32_t first, last;
  Status empty_status;    // body length 0
  Status unknown_status;  // telid not in the table
  const ServiceEntry* table;
  size_t size;
};

// 100510 is accepted and ignored: success with no reply at all.
int ServeIgnored(const uint8_t*, ReplyList* replies, Status* status) {
  *status = 0;
  // Dispatch takes a 0 return with an empty reply list as success, so the request is answered with
  // no frame at all.
  replies->clear();
  return 0;
}

// Find scans in order and stops at the first match, so a telid listed twice would only ever reach
// its first handler.
const ServiceEntry kViewServices[] = {
    {100110, ServeViewList}, {100210, ServeViewOpen}, {100310, ServeViewClose},
    {100410, ServeViewLockChange}, {100510, ServeIgnored}, {100610, ServeViewDelete},
    {100710, ServeViewCopy}, {100810, ServeViewExport}, {100910, ServeViewImport},
    {101010, ServeViewRead}, {102810, ServeConditionList}, {103210, ServeColumnMarkList},
    {103810, ServeViewHeaderWrite}, {104010, ServeViewAccess}, {105610, ServeExpressionList},
    {106110, ServeSelectColumnBatch}, {106210, ServeSelectTableBatch},
    {106310, ServeColumnMarkBatch}, {106410, ServeConditionBatch},
    {106510, ServeExpressionBatch}, {106610, ServeAllColumnMarks},
    {106710, ServeAllRelations}, {106810, ServeRelationBatch},
    {106910, ServeRelationObjectBatch},
};

const ServiceEntry kUserServices[] = {
    {200110, ServeListUsers}, {200210, ServeReadUser},     {200310, ServeWriteUser},
    {200410, ServeWriteUser}, {200510, ServeDeleteUser},
};

// Some telids share a handler (300610 and 301610, 300910 and 301810), and 301010 to 301410 are not
// listed, so they get the unknown-service status.
const ServiceEntry kDataSourceServices[] = {
    {300110, ServeDsHandleNew}, {300210, ServeDsHandleChange}, {300310, ServeDsHandleFree},
    {300410, ServeDsListTables}, {300510, ServeDsReadTable}, {300610, ServeDsWriteTable},
    {300710, ServeDsListColumns}, {300810, ServeDsReadColumn}, {300910, ServeDsWriteColumn},
    {301510, ServeDsDelete}, {301610, ServeDsWriteTable}, {301710, ServeDsTableBare},
    {301810, ServeDsWriteColumn}, {301910, ServeDsColumnBare},
    {302010, ServeDsTablesWithProps}, {302110, ServeDsColumnsWithProps},
    {302210, ServeDsTableLevel}, {302310, ServeDsTableBatch}, {302410, ServeDsColumnBatch},
    {302510, ServeDsBulkColumns},
};

const ServiceEntry kFileServices[] = {
    {500110, ServeReadGroupHeaders},  {500210, ServeWriteGroupHeaders},
    {500310, ServeReadGroupFolders},  {500410, ServeWriteGroupFolders},
    {500510, ServeEmptyFileList},     {500610, ServeVisibleItems},
};

const ServiceEntry kInfoServices[] = {
    {600110, ServeProtocolLevel},
};

// The view and data-source families refuse with the 71 statuses; user, file and info refuse with
// the 21 ones.
const Family kView{100000, 199999, kStatusEmptyRequest71, kStatusUnknownService71,
                   kViewServices, std::size(kViewServices)};
const Family kUser{200000, 299999, kStatusEmptyRequest21, kStatusUnknownService21,
                   kUserServices, std::size(kUserServices)};
const Family kDataSource{300000, 399999, kStatusEmptyRequest71, kStatusUnknownService71,
                         kDataSourceServices, std::size(kDataSourceServices)};
const Family kFile{500000, 599999, kStatusEmptyRequest21, kStatusUnknownService21,
                   kFileServices, std::size(kFileServices)};
const Family kInfo{600000, 699999, kStatusEmptyRequest21, kStatusUnknownService21,
                   kInfoServices, std::size(kInfoServices)};

// Linear search of one family's table; null when the telid is not listed, even if it lies inside
// the family's range.
const ServiceEntry* Find(const Family& f, int32_t telid) {
  for (size_t i = 0; i < f.size; ++i)
    if (f.table[i].telid == telid) return &f.table[i];
  return nullptr;
}

int Dispatch(const Family& family, const uint8_t* request, ReplyList* replies, Status* status) {
  *status = 0;
  // Status and replies are reset first so that every refusal below leaves an empty list, as the
  // contract in dispatch.h asks.
  replies->clear();
  RequestReader req(request, family.empty_status);
  // Only a zero-length body gets the empty-request status; a body of 1 to 3 bytes passes here and
  // fails the Has check below.
  if (req.size() == 0) {
    *status = family.empty_status;
    return -1;
  }
  // A body shorter than its telid cannot name a service.
  const ServiceEntry* entry = req.Has(0, 4) ? Find(family, req.I32(0)) : nullptr;
  if (entry == nullptr || entry->handler == nullptr) {
    *status = family.unknown_status;
    return -1;
  }
  // The handler gets the same frame, not the reader, and sets its own status and replies.
  int r = entry->handler(request, replies, status);
  // A failing handler keeps the status it set; a successful one that produced more than
  // kMaxReplies frames becomes a refusal with the unknown-service status. Either way the replies
  // are dropped.
  if (r != 0 || replies->size() > static_cast<size_t>(kMaxReplies)) {
    replies->clear();
    if (r == 0) *status = family.unknown_status;
    return -1;
  }
  return 0;
}

}  // namespace

// Each public dispatcher binds one Family to the shared Dispatch, giving it the Dispatcher
// signature that DispatcherFor hands out.
int DispatchViewService(const uint8_t* request, ReplyList* replies, Status* status) {
  return Dispatch(kView, request, replies, status);
}
int DispatchUserService(const uint8_t* request, ReplyList* replies, Status* status) {
  return Dispatch(kUser, request, replies, status);
}
int DispatchDataSourceService(const uint8_t* request, ReplyList* replies, Status* status) {
  return Dispatch(kDataSource, request, replies, status);
}
int DispatchFileService(const uint8_t* request, ReplyList* replies, Status* status) {
  return Dispatch(kFile, request, replies, status);
}
int DispatchInfoService(const uint8_t* request, ReplyList* replies, Status* status) {
  return Dispatch(kInfo, request, replies, status);
}

// Chooses by range only, so 301010 gets DispatchDataSourceService though no table lists it; below
// 100000, 400000-499999 and above 699999 give null.
Dispatcher DispatcherFor(int32_t telid) {
  if (telid >= 100000 && telid <= 199999) return DispatchViewService;
  if (telid >= 200000 && telid <= 299999) return DispatchUserService;
  if (telid >= 300000 && telid <= 399999) return DispatchDataSourceService;
  if (telid >= 500000 && telid <= 599999) return DispatchFileService;
  if (telid >= 600000 && telid <= 699999) return DispatchInfoService;
  return nullptr;
}

// Stops at the first family whose range holds the telid, so a telid inside a range but missing
// from its table is false.
bool IsKnownService(int32_t telid) {
  for (const Family* f : {&kView, &kUser, &kDataSource, &kFile, &kInfo})
    if (telid >= f->first && telid <= f->last) return Find(*f, telid) != nullptr;
  return false;
}

// Fields not set here keep what ServiceHooks' default construction gives them.
ServiceHooks ServerServices() {
  ServiceHooks hooks;
  hooks.start_store = StartDefinitionStore;
  hooks.stop_store = StopDefinitionStore;
  hooks.open_context = OpenThreadContext;
  hooks.close_context = CloseThreadContext;
  hooks.dispatcher_for = DispatcherFor;
  hooks.sweep = LockSweep;
  return hooks;
}
