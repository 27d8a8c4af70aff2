// The zero-filling heap of the definition store and the section-file engine.
//
// Every block is zero-filled when it is allocated, and the bytes a resize adds
// are zero-filled too. The source location names the calling line for
// diagnostics only. A block that passes to a caller travels as an IfmBlock, so
// that it cannot be forgotten.
#ifndef SERVER_ENGINE_IFM_HEAP_H_
#define SERVER_ENGINE_IFM_HEAP_H_

#include <cstddef>
#include <cstdint>
#include <memory>

// A zero-filled block of size bytes, or null when the heap is exhausted.
void* IfmAlloc(const char* file, int line, size_t size);
// Resizes block (null acts as IfmAlloc); bytes past old_size are zero-filled.
// On failure returns null and block stays valid and unchanged.
void* IfmRealloc(const char* file, int line, void* block, size_t old_size,
                 size_t new_size);
// Frees block; null is ignored.
void IfmFree(const char* file, int line, void* block);

struct IfmDeleter {
  void operator()(void* block) const { IfmFree(__FILE__, __LINE__, block); }
};
template <typename T>
using IfmBlock = std::unique_ptr<T, IfmDeleter>;

// Test hooks. FailIfmAllocForTesting(n) makes the nth allocation or resize
// from now fail (1: the next one), once; 0 turns it off.
void FailIfmAllocForTesting(int nth);
// Blocks allocated and not yet freed, process-wide.
int64_t IfmLiveBlocksForTesting();

#endif  // SERVER_ENGINE_IFM_HEAP_H_
