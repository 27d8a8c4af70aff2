// Store start and stop: path table, context slot, SectionMutex, lock table
// and the working copies.
#include "server/ifm/definition_store.h"

#include <cstring>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "server/ifm/file_ops.h"
#include "server/ifm/section_file.h"
#include "server/ifm/thread_context.h"
#include "server/services/lock_table.h"
#include "server/core/settings.h"

namespace {

// Turns the copy routine's statuses into the store's own codes; any other status passes through
// unchanged.
Status MapCopyStatus(Status s) {
  switch (s) {
    case kStatusCopyCreate: return kStatusCreateTemp;
    case kStatusCopyRead: return kStatusWorkCopyRead;
    case kStatusCopyWrite: return kStatusWriteError;
    case kStatusCopyDiskFull: return kStatusDiskFull;
    case kStatusCopyClose: return kStatusCloseFailed;
    default: return s;
  }
}

}  // namespace

// Names a new temporary file in the public folder and records it in the kind's work slot. It then
// fills that file from the stored file with FileCopyComplemented, which turns complemented bytes
// into plain section text.
int MakeWorkingCopy(int kind, Status* status) {
  *status = 0;
  char pub[kSettingTextSize];
  if (GetTextSetting(kSettingPubPath, pub, status) != 0) return -1;
  std::string name = platform::MakeTempName(pub, "qlts");
  if (name.empty()) {
    *status = kStatusNoTempName;
    return -1;
  }
  StorePathSlot work = WorkSlot(kind);
  StorePathSlot file = StoredSlot(kind);
  // The name is recorded before the copy, so that after a failed copy Teardown or
  // StopDefinitionStore can still remove the file.
  SetStorePath(work, name.c_str());
  Status copy_status = 0;
  if (FileCopyComplemented(StorePath(file), StorePath(work), &copy_status) != 0) {
    *status = MapCopyStatus(copy_status);
    return -1;
  }
  return 0;
}

namespace {

// Undoes whatever a failed start made, so that the next start begins clean
// instead of finding the slot and the mutex still taken.
int Teardown(int started_steps) {
  // started_steps counts the start steps done (1 slot, 2 mutex, 3 lock table), and they are undone
  // in reverse order after the working copies are deleted.
  Status ignored;
  platform::Env* env = platform::Env::Current();
  for (StorePathSlot work : {kPathDsWork, kPathViewWork})
    if (StorePath(work)[0] != '\0') env->RemoveFile(StorePath(work));
  if (started_steps >= 3) LockTableTerm(&ignored);
  if (started_steps >= 2) SectionMutexClose(&ignored);
  if (started_steps >= 1) ContextSlotFree(&ignored);
  ClearStorePaths();
  return -1;
}

}  // namespace

// Steps run in a fixed order: slot, mutex, lock table, file paths, working copies. Any failure
// after the slot goes through Teardown with the number of steps done.
int StartDefinitionStore(Status* status) {
  *status = 0;
  ClearStorePaths();
  if (ContextSlotAlloc(status) != 0) {
    *status = kStatusSlotAlloc;
    return -1;
  }
  if (SectionMutexCreate(status) != 0) {
    *status = kStatusMutexCreate;
    return Teardown(1);
  }
  if (LockTableInit(status) != 0) return Teardown(2);
  char path[kSettingTextSize];
  if (GetTextSetting(kSettingGroupFile, path, status) != 0) return Teardown(3);
  SetStorePath(kPathGroupItems, path);
  // QDBGRP.DAT names its two companions by its last letter: .DAM and .DAI.
  size_t n = std::strlen(path);
  // "d/QDBGRP.DAT" gives "d/QDBGRP.DAM" and then "d/QDBGRP.DAI"; an empty setting leaves all three
  // slots empty.
  if (n > 0) path[n - 1] = 'M';
  SetStorePath(kPathGroupFile, path);
  if (n > 0) path[n - 1] = 'I';
  SetStorePath(kPathGroupIndex, path);
  if (GetTextSetting(kSettingDataSourceFile, path, status) != 0) return Teardown(3);
  SetStorePath(kPathDsFile, path);
  if (GetTextSetting(kSettingViewFile, path, status) != 0) return Teardown(3);
  SetStorePath(kPathViewFile, path);
  // Data sources are copied before views; if the view copy fails, Teardown also removes the
  // data-source copy.
  if (MakeWorkingCopy(kKindDataSources, status) != 0) return Teardown(3);
  if (MakeWorkingCopy(kKindViews, status) != 0) return Teardown(3);
  return 0;
}

int StopDefinitionStore(Status* status) {
  *status = 0;
  // The working copies are deleted first, then the lock table is ended with its result ignored.
  platform::Env* env = platform::Env::Current();
  for (StorePathSlot work : {kPathDsWork, kPathViewWork})
    if (StorePath(work)[0] != '\0') env->RemoveFile(StorePath(work));
  Status ignored;
  LockTableTerm(&ignored);
  // A failure here returns with the slot still allocated and the path table still set.
  if (SectionMutexClose(status) != 0) {
    *status = kStatusMutexClose;
    return -1;
  }
  if (ContextSlotFree(status) != 0) {
    *status = kStatusSlotFree;
    return -1;
  }
  ClearStorePaths();
  return 0;
}
