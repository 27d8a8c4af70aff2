/*
 * Keeps one NUL-terminated path per slot in a process-wide fixed table; setting a path cuts it to
 * fit, and clearing zeroes every slot.
 */
#include "server/ifm/store_paths.h"

#include <cstring>

namespace {

char g_paths[kStorePathCount][kStorePathSize];

}  // namespace

const char* StorePath(StorePathSlot slot) { return g_paths[slot]; }

void SetStorePath(StorePathSlot slot, const char* path) {
  size_t n = std::strlen(path);
  // A path of kStorePathSize bytes or more is cut to kStorePathSize - 1 bytes, so the terminator
  // written next always fits.
  if (n > kStorePathSize - 1) n = kStorePathSize - 1;
  std::memcpy(g_paths[slot], path, n);
  g_paths[slot][n] = '\0';
}

void ClearStorePaths() { std::memset(g_paths, 0, sizeof g_paths); }
