/*
 * Creates, finds and releases each thread's IfmThreadContext through one platform thread slot. The
 * slot is allocated once; each thread then opens its own context of four IfmAlloc blocks, reaches
 * it through GetThreadContext, and closes it. Closing abandons any open rewrite before the blocks
 * are freed.
 */
#include "server/engine/thread_context.h"

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "server/engine/ifm_heap.h"

namespace {

platform::ThreadSlot g_context_slot;

// Also used on a partly built context whose later buffer pointers are still zero from the
// zero-filled record.
void ReleaseContext(IfmThreadContext* ctx) {
  IfmFree(__FILE__, __LINE__, ctx->CacheText);
  IfmFree(__FILE__, __LINE__, ctx->LineBuffer);
  IfmFree(__FILE__, __LINE__, ctx->ValueBuffer);
  IfmFree(__FILE__, __LINE__, ctx);
}

}  // namespace

int ContextSlotAlloc(Status* status) {
  *status = 0;
  if (!g_context_slot.Alloc()) {
    *status = kStatusSlotAlloc;
    return -1;
  }
  return 0;
}

int ContextSlotFree(Status* status) {
  *status = 0;
  if (!g_context_slot.Free()) {
    *status = kStatusSlotFree;
    return -1;
  }
  return 0;
}

int OpenThreadContext(Status* status) {
  *status = 0;
  // A second open on the same thread keeps the existing context, so its cache and any open rewrite
  // survive.
  if (g_context_slot.Get() != nullptr) return 0;
  // The record is plain data: zero-filled memory is an empty context.
  auto* ctx = static_cast<IfmThreadContext*>(
      IfmAlloc(__FILE__, __LINE__, sizeof(IfmThreadContext)));
  if (ctx == nullptr) {
    *status = kStatusIfmNoMemory;
    return -1;
  }
  ctx->ValueBuffer = static_cast<char*>(IfmAlloc(__FILE__, __LINE__, kValueBufferSize));
  // Each buffer is asked for only if the one before it was obtained, so the single CacheText check
  // below catches a failure at any of the three steps.
  if (ctx->ValueBuffer != nullptr) {
    ctx->LineBuffer = static_cast<char*>(IfmAlloc(__FILE__, __LINE__, kLineBufferSize));
  }
  if (ctx->LineBuffer != nullptr) {
    ctx->CacheText = static_cast<char*>(IfmAlloc(__FILE__, __LINE__, kCacheTextSize));
  }
  if (ctx->CacheText == nullptr) {
    ReleaseContext(ctx);
    *status = kStatusIfmNoMemory;
    return -1;
  }
  // Zero could be a real file generation, so the empty cache is marked stale to force a read on
  // first use.
  ctx->CacheGeneration = kCacheStale;
  if (!g_context_slot.Set(ctx)) {
    ReleaseContext(ctx);
    *status = kStatusSlotSet;
    return -1;
  }
  // The thread is seeded only once the context is installed; a failed open leaves the generator as
  // it was.
  platform::SeedThreadRandom(static_cast<uint32_t>(platform::NowSeconds()));
  return 0;
}

int CloseThreadContext(Status* status) {
  IfmThreadContext* ctx = nullptr;
  if (GetThreadContext(&ctx, status) != 0) return -1;
  // The hook runs only when a rewrite is open and its opener set one.
  if (ctx->RewriteTemp != nullptr && ctx->AbandonRewrite != nullptr) ctx->AbandonRewrite();
  // The slot is cleared before the blocks are freed, so the thread never finds a freed context.
  g_context_slot.Set(nullptr);
  ReleaseContext(ctx);
  return 0;
}

int GetThreadContext(IfmThreadContext** out, Status* status) {
  *status = 0;
  *out = static_cast<IfmThreadContext*>(g_context_slot.Get());
  if (*out == nullptr) {
    *status = kStatusNoContext;
    return -1;
  }
  return 0;
}
