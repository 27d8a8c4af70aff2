// The per-thread store context: the buffers in which the definition store
// receives key values and the section-file engine reads lines and caches one
// section, found through one process-wide thread-local slot.
//
// Lifecycle:
//   service start      ContextSlotAlloc      (no session thread runs yet)
//   session start      OpenThreadContext     (the thread's own context)
//   any store work     GetThreadContext
//   session end        CloseThreadContext    (only if the open succeeded)
//   service stop       ContextSlotFree       (no session thread runs any more)
//
// A context belongs to its thread and is never shared; it needs no lock.
#ifndef SERVER_ENGINE_THREAD_CONTEXT_H_
#define SERVER_ENGINE_THREAD_CONTEXT_H_

#include <cstddef>
#include <cstdint>

#include "server/core/settings.h"
#include "server/core/status.h"

// The old file and the "$S$" file of an open rewrite (section_update.cc).
class SectionSource;
class SectionTempFile;

constexpr size_t kValueBufferSize = 4096;
constexpr size_t kLineBufferSize = 65510;   // one line, its line end and a 0
constexpr size_t kCachePathSize = kSettingTextSize;  // a definition file's path
constexpr size_t kCacheSectionSize = 257;
constexpr size_t kCacheTextSize = 65510;

// CacheGeneration value of a cache that must be read again before use.
constexpr uint64_t kCacheStale = UINT64_MAX;

struct IfmThreadContext {
  char* ValueBuffer;               // kValueBufferSize bytes, for store operations
  char* LineBuffer;                // kLineBufferSize bytes, every line the engine reads
  char CachePath[kCachePathSize];  // file of the cached section; "" when none
  SectionSource* RewriteSource;    // old file of an open rewrite, or null
  SectionTempFile* RewriteTemp;    // its "$S$" file, or null (no rewrite open)
  // Abandons the open rewrite (set by whoever opens one): a context closed
  // with a rewrite open must not leave its "$S$" file and SectionMutex behind.
  void (*AbandonRewrite)();
  char CacheSection[kCacheSectionSize];  // name of the cached section
  char* CacheText;                 // kCacheTextSize bytes, the header line without its end
  // The file's change count when the cache was filled (see FileGeneration in
  // section_file.h), or kCacheStale. A cache whose file has been replaced
  // since is read again instead of being served.
  uint64_t CacheGeneration;
};

// Allocates the process-wide slot. 0, or -1 with 0x900A.
int ContextSlotAlloc(Status* status);
// Frees the slot. 0, or -1 with 0x900B.
int ContextSlotFree(Status* status);

// Creates the calling thread's context (all buffers zero-filled, the cache
// empty) and seeds the thread's random generator with the current second.
// -1 with 0x9001 when a block cannot be had (everything obtained is released)
// or 0x900C when the slot refuses it. A thread that already has a context
// keeps it and gets 0.
int OpenThreadContext(Status* status);
// Releases the calling thread's context; a rewrite still open on it is
// abandoned first, so that its "$S$" file and SectionMutex are not left
// behind. -1 with 0x900D when the thread has none.
int CloseThreadContext(Status* status);
// The calling thread's context. -1 with 0x900D (and *out null) when it has
// none or the slot is not allocated.
int GetThreadContext(IfmThreadContext** out, Status* status);

#endif  // SERVER_ENGINE_THREAD_CONTEXT_H_
