/*
 * Keeps the store's path table as fixed-size C strings in one file-scope array, each slot zero
 * until SetStorePath fills it. It also derives the staging name and the dated backup name that sit
 * next to a stored file.
 */
#include "server/engine/store_paths.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace {

char g_paths[kStorePathCount][kStorePathSize];

}  // namespace

const char* StorePath(StorePathSlot slot) { return g_paths[slot]; }

void SetStorePath(StorePathSlot slot, const char* path) {
  size_t n = std::strlen(path);
  // A path of kStorePathSize bytes or more is cut here, so the terminating 0 still fits in the
  // slot.
  if (n > kStorePathSize - 1) n = kStorePathSize - 1;
  std::memcpy(g_paths[slot], path, n);
  g_paths[slot][n] = '\0';
}

void ClearStorePaths() { std::memset(g_paths, 0, sizeof g_paths); }

std::string StagingPath(const std::string& stored) {
  // A stored "d/QDBVIW.DAT" becomes "d/QDBVIW.$S$"; a name shorter than three characters gets
  // "$S$" appended instead.
  return stored.size() >= 3 ? stored.substr(0, stored.size() - 3) + "$S$" : stored + "$S$";
}

std::string DatedPath(const std::string& stored, const char* extension) {
  size_t slash = stored.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = stored.rfind('.');
  // A dot before the last slash, as in "a.b/NAME", belongs to a folder and is not an extension, so
  // the stamp goes at the end of the name.
  if (dot == std::string::npos || dot < base) dot = stored.size();
  platform::LocalTime t = platform::LocalNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "(%4d%02d%02d-%02d%02d%02d)", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return stored.substr(0, dot) + stamp + extension;
}
