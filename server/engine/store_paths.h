// The path table of the definition store: where the stored definition files,
// their working copies and the group files are while the service runs.
//
// Written only by the store's start and stop, while no session runs, and read
// by every thread (the lock manager's commits included), so it sits below
// both the store and the lock manager.
#ifndef SERVER_ENGINE_STORE_PATHS_H_
#define SERVER_ENGINE_STORE_PATHS_H_

#include <cstddef>
#include <string>

#include "server/core/settings.h"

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
constexpr size_t kStorePathSize = kSettingTextSize;  // a path comes from a setting

// Kinds of definition file, as the lock manager's commits name them.
enum DefinitionKind { kKindDataSources = 2, kKindViews = 3 };

// The path in a slot; "" when not set.
const char* StorePath(StorePathSlot slot);
// Sets a slot, cut to kStorePathSize - 1 bytes. Only store start and stop.
void SetStorePath(StorePathSlot slot, const char* path);
void ClearStorePaths();

// The working copy and the stored file of a kind.
inline StorePathSlot WorkSlot(int kind) {
  return kind == kKindDataSources ? kPathDsWork : kPathViewWork;
}
inline StorePathSlot StoredSlot(int kind) {
  return kind == kKindDataSources ? kPathDsFile : kPathViewFile;
}

// Names beside a stored file "folder/NAME.EXT":
// the commit's staging file "folder/NAME.$S$" (the last three characters
// give way to "$S$"),
std::string StagingPath(const std::string& stored);
// and "folder/NAME(YYYYMMDD-HHMMSS)" + extension at the local time now (the
// dated backup takes ".bak").
std::string DatedPath(const std::string& stored, const char* extension);

#endif  // SERVER_ENGINE_STORE_PATHS_H_
