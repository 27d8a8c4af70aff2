// The definition store's files: the path table, the working copies made at
// service start and deleted at service stop.
//
// Stored files hold every byte complemented; the working copies are plain
// section text on which the running server works. The path table is written
// only by start and stop, while no session runs, and read by every thread.
#ifndef SERVER_IFM_DEFINITION_STORE_H_
#define SERVER_IFM_DEFINITION_STORE_H_

#include <cstddef>

#include "server/core/status.h"

enum StorePathSlot {
  kPathViewWork,
  kPathViewFile,     // QDBVIW.DAT
  kPathDsWork,
  kPathDsFile,       // QDBDSC.DAT
  kPathGroupFile,    // QDBGRP.DAM
  kPathGroupIndex,   // QDBGRP.DAI
  kPathGroupItems,   // QDBGRP.DAT
  kStorePathCount
};
constexpr size_t kStorePathSize = 261;

// Kinds of definition file (the lock manager's commit kinds).
enum DefinitionKind { kKindDataSources = 2, kKindViews = 3 };

// The path in a slot; "" when not set.
const char* StorePath(StorePathSlot slot);

int StartDefinitionStore(Status* status);
int StopDefinitionStore(Status* status);
int MakeWorkingCopy(int kind, Status* status);

#endif  // SERVER_IFM_DEFINITION_STORE_H_
