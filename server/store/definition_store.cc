// Store start and stop: path table, context slot, SectionMutex, lock table
// and the working copies; what an earlier run left is removed at start, and
// what a stop cannot commit is named or kept.
#include "server/store/definition_store.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/env.h"
#include "platform/file_lock.h"
#include "server/core/event_log.h"
#include "server/core/settings.h"
#include "server/engine/file_ops.h"
#include "server/engine/section_file.h"
#include "server/store/store_texts.h"
#include "server/engine/thread_context.h"
#include "server/store/work_files.h"
#include "server/locks/lock_table.h"

namespace {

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

// Why the last start failed, for whoever started it; "" after a good start.
std::mutex g_why_mu;
std::string g_why;

void SetStartError(const std::string& why) {
  std::lock_guard<std::mutex> lk(g_why_mu);
  g_why = why;
}

const char* StatusWords(Status s) {
  switch (s) {
    case kStatusDiskFull: return "the disk is full";
    case kStatusCreateTemp: return "the file cannot be created";
    case kStatusWorkCopyRead: return "the stored file cannot be read";
    case kStatusWriteError: return "the file cannot be written";
    case kStatusCloseFailed: return "the file cannot be closed";
    case kStatusNoTempName: return "no temporary name can be made";
    default: return "it failed";
  }
}

std::string StatusText(Status s) {
  return Format("%s [0x%04x]", StatusWords(s), static_cast<unsigned>(s));
}

}  // namespace

std::string DefinitionStoreStartError() {
  std::lock_guard<std::mutex> lk(g_why_mu);
  return g_why;
}

int MakeWorkingCopy(int kind, Status* status) {
  *status = 0;
  char pub[kSettingTextSize];
  if (GetTextSetting(kSettingPubPath, pub, status) != 0) {
    SetStartError(Format("the public folder (PUB_PATH) cannot be read [0x%04x]", *status));
    return -1;
  }
  StorePathSlot file = StoredSlot(kind);
  std::string name;
  // Listed before it exists, so that a crash at any point leaves nothing
  // that the next start does not find. A name someone took meanwhile comes
  // off the list again.
  for (int tries = 0; tries < 10 && name.empty(); ++tries) {
    std::string candidate = platform::NewTempName(pub, "qlts");
    if (candidate.empty()) break;
    platform::OsError e = WorkListAdd(pub, candidate);
    if (e != 0) {
      *status = platform::IsNoSpace(e) ? kStatusDiskFull : kStatusWriteError;
      SetStartError("the list of working files " + WorkListPath(pub) + " cannot be written: " +
                    platform::OsErrorText(e) + Format(" [0x%04x]", *status));
      return -1;
    }
    e = platform::CreateNewFile(candidate);
    if (e == 0)
      name = candidate;
    else
      WorkListRemove(pub, candidate);
  }
  if (name.empty()) {
    *status = kStatusNoTempName;
    SetStartError("no working copy of " + std::string(StorePath(file)) + " can be made: " +
                  StatusText(*status));
    return -1;
  }
  StorePathSlot work = WorkSlot(kind);
  SetStorePath(work, name.c_str());
  Status copy_status = 0;
  if (FileCopyComplemented(StorePath(file), StorePath(work), &copy_status) != 0) {
    *status = MapCopyStatus(copy_status);
    SetStartError("the working copy " + name + " of " + StorePath(file) + " cannot be made: " +
                  StatusText(*status));
    return -1;
  }
  return 0;
}

namespace {

std::string PubPath() {
  char pub[kSettingTextSize];
  Status st;
  return GetTextSetting(kSettingPubPath, pub, &st) == 0 ? std::string(pub) : std::string();
}

// Removes the working copies (with any rewrite file a failed request left),
// except those in keep, and takes off the list of working files every one
// that is gone or kept; one that cannot be removed stays listed, so that the
// next start tries again.
void RemoveWorkingCopies(const std::string& pub, const std::vector<std::string>& keep = {}) {
  platform::Env* env = platform::Env::Current();
  std::vector<std::string> done;
  for (StorePathSlot slot : {kPathDsWork, kPathViewWork}) {
    std::string work = StorePath(slot);
    if (work.empty()) continue;
    if (std::find(keep.begin(), keep.end(), work) == keep.end()) {
      env->RemoveFile(work + ".$S$");
      platform::OsError e = env->RemoveFile(work);
      if (e != 0 && !platform::IsNotFound(e)) continue;
    }
    done.push_back(work);
  }
  if (!pub.empty()) WorkListRemove(pub, done);
}

// Undoes whatever a failed start made, so that the next start begins clean
// instead of finding the slot and the mutex still taken.
int Teardown(int started_steps) {
  Status ignored;
  RemoveWorkingCopies(PubPath());
  if (started_steps >= 3) LockTableTerm(&ignored);
  if (started_steps >= 2) SectionMutexClose(&ignored);
  if (started_steps >= 1) ContextSlotFree(&ignored);
  ClearStorePaths();
  return -1;
}

// A kind whose last commit failed holds changes that a client asked to
// commit: they are kept beside the stored file, in its stored form, as
// NAME(YYYYMMDD-HHMMSS).wrk; when even that copy fails, the working copy
// itself stays where it is (and off the list of leftovers). Either way an
// event line says where. True when the working copy must stay.
bool KeepUncommitted(int kind) {
  std::string work = StorePath(WorkSlot(kind));
  std::string kept = DatedPath(StorePath(StoredSlot(kind)), ".wrk");
  Status st = 0;
  if (FileCopyComplemented(work.c_str(), kept.c_str(), &st) == 0) {
    EventLine(Format(kTxtWorkCopyKept, kept.c_str()).c_str());
    return false;
  }
  platform::Env::Current()->RemoveFile(kept);
  EventLine(Format(kTxtWorkCopyKept, work.c_str()).c_str());
  return true;
}

// What the stop does with each kind's working copy before it goes: names
// every object whose exclusive holder's changes are discarded, or keeps
// changes whose commit failed. Returns the working copies that must stay.
std::vector<std::string> SettleUncommittedWork() {
  std::vector<std::string> stay;
  for (int kind : {kKindDataSources, kKindViews}) {
    if (StorePath(WorkSlot(kind))[0] == '\0') continue;
    UncommittedWork work;
    Status st;
    LockUncommittedWork(kind, &work, &st);
    if (work.commit_failed) {
      if (KeepUncommitted(kind)) stay.push_back(StorePath(WorkSlot(kind)));
      continue;
    }
    const char* text = kind == kKindDataSources ? kTxtDsChangesDiscarded : kTxtViewChangesDiscarded;
    for (const std::string& name : work.exclusive_names)
      EventLine(Format(text, name.c_str()).c_str());
  }
  return stay;
}

}  // namespace

int StartDefinitionStore(Status* status) {
  *status = 0;
  SetStartError("");
  ClearStorePaths();
  if (ContextSlotAlloc(status) != 0) {
    *status = kStatusSlotAlloc;
    SetStartError(Format("the store's thread slot cannot be made [0x%04x]", *status));
    return -1;
  }
  if (SectionMutexCreate(status) != 0) {
    *status = kStatusMutexCreate;
    SetStartError(Format("SectionMutex cannot be made [0x%04x]", *status));
    return Teardown(1);
  }
  if (LockTableInit(status) != 0) {
    SetStartError(Format("the lock table cannot be made [0x%04x]", *status));
    return Teardown(2);
  }
  char path[kSettingTextSize];
  auto setting_failed = [&] {
    SetStartError(Format("the definition folder (PUBSAVE) cannot be read [0x%04x]", *status));
    return Teardown(3);
  };
  if (GetTextSetting(kSettingGroupFile, path, status) != 0) return setting_failed();
  SetStorePath(kPathGroupItems, path);
  // QDBGRP.DAT names its two companions by its last letter: .DAM and .DAI.
  size_t n = std::strlen(path);
  if (n > 0) path[n - 1] = 'M';
  SetStorePath(kPathGroupFile, path);
  if (n > 0) path[n - 1] = 'I';
  SetStorePath(kPathGroupIndex, path);
  if (GetTextSetting(kSettingDataSourceFile, path, status) != 0) return setting_failed();
  SetStorePath(kPathDsFile, path);
  if (GetTextSetting(kSettingViewFile, path, status) != 0) return setting_failed();
  SetStorePath(kPathViewFile, path);
  std::string pub = PubPath();
  if (!pub.empty()) RemoveLeftoverWorkFiles(pub, {StorePath(kPathDsFile), StorePath(kPathViewFile)});
  if (MakeWorkingCopy(kKindDataSources, status) != 0) return Teardown(3);
  if (MakeWorkingCopy(kKindViews, status) != 0) return Teardown(3);
  return 0;
}

int StopDefinitionStore(Status* status) {
  *status = 0;
  std::vector<std::string> stay = SettleUncommittedWork();
  if (StorePath(kPathDsWork)[0] != '\0' || StorePath(kPathViewWork)[0] != '\0')
    RemoveWorkingCopies(PubPath(), stay);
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
  ClearStorePaths();
  return 0;
}
