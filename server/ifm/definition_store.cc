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

char g_paths[kStorePathCount][kStorePathSize];

void SetPath(StorePathSlot slot, const char* path) {
  std::strncpy(g_paths[slot], path, kStorePathSize - 1);
  g_paths[slot][kStorePathSize - 1] = '\0';
}

void ClearPaths() { std::memset(g_paths, 0, sizeof g_paths); }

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

const char* StorePath(StorePathSlot slot) { return g_paths[slot]; }

int MakeWorkingCopy(int kind, Status* status) {
  *status = 0;
  char pub[261];
  if (GetTextSetting(kSettingPubPath, pub, status) != 0) return -1;
  std::string name = platform::MakeTempName(pub, "qlts");
  if (name.empty()) {
    *status = kStatusNoTempName;
    return -1;
  }
  StorePathSlot work = kind == kKindDataSources ? kPathDsWork : kPathViewWork;
  StorePathSlot file = kind == kKindDataSources ? kPathDsFile : kPathViewFile;
  SetPath(work, name.c_str());
  Status copy_status = 0;
  if (FileCopyComplemented(g_paths[file], g_paths[work], &copy_status) != 0) {
    *status = MapCopyStatus(copy_status);
    return -1;
  }
  return 0;
}

namespace {

// Undoes whatever a failed start made, so that the next start begins clean
// instead of finding the slot and the mutex still taken.
int Teardown(int started_steps) {
  Status ignored;
  platform::Env* env = platform::Env::Current();
  if (g_paths[kPathDsWork][0] != '\0') env->RemoveFile(g_paths[kPathDsWork]);
  if (g_paths[kPathViewWork][0] != '\0') env->RemoveFile(g_paths[kPathViewWork]);
  if (started_steps >= 3) LockTableTerm(&ignored);
  if (started_steps >= 2) SectionMutexClose(&ignored);
  if (started_steps >= 1) ContextSlotFree(&ignored);
  ClearPaths();
  return -1;
}

}  // namespace

int StartDefinitionStore(Status* status) {
  *status = 0;
  ClearPaths();
  if (ContextSlotAlloc(status) != 0) {
    *status = kStatusSlotAlloc;
    return -1;
  }
  if (SectionMutexCreate(status) != 0) {
    *status = kStatusMutexCreate;
    return Teardown(1);
  }
  if (LockTableInit(status) != 0) return Teardown(2);
  char path[261];
  if (GetTextSetting(kSettingGroupFile, path, status) != 0) return Teardown(3);
  SetPath(kPathGroupItems, path);
  SetPath(kPathGroupFile, path);
  SetPath(kPathGroupIndex, path);
  size_t n = std::strlen(g_paths[kPathGroupItems]);
  if (n > 0) {
    g_paths[kPathGroupFile][n - 1] = 'M';
    g_paths[kPathGroupIndex][n - 1] = 'I';
  }
  if (GetTextSetting(kSettingDataSourceFile, path, status) != 0) return Teardown(3);
  SetPath(kPathDsFile, path);
  if (GetTextSetting(kSettingViewFile, path, status) != 0) return Teardown(3);
  SetPath(kPathViewFile, path);
  if (MakeWorkingCopy(kKindDataSources, status) != 0) return Teardown(3);
  if (MakeWorkingCopy(kKindViews, status) != 0) return Teardown(3);
  return 0;
}

int StopDefinitionStore(Status* status) {
  *status = 0;
  platform::Env* env = platform::Env::Current();
  if (g_paths[kPathDsWork][0] != '\0') env->RemoveFile(g_paths[kPathDsWork]);
  if (g_paths[kPathViewWork][0] != '\0') env->RemoveFile(g_paths[kPathViewWork]);
  Status ignored;
  LockTableTerm(&ignored);
  if (SectionMutexClose(status) != 0) {
    *status = kStatusMutexClose;
    return -1;
  }
  if (ContextSlotFree(status) != 0) {
    *status = kStatusSlotFree;
    return -1;
  }
  ClearPaths();
  return 0;
}
