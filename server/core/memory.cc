/*
 * Hands out zero-filled heap blocks through calloc and realloc, behind a test hook that can refuse
 * sizes and that records the largest size asked for. Frames are built on top: an 8-byte header
 * with the body length written little-endian, then the body.
 */
#include "server/core/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<size_t> g_fail_above{0};
std::atomic<size_t> g_largest{0};
}

size_t TakeLargestMemAllocForTesting() { return g_largest.exchange(0); }

void SetMemAllocFailAboveForTesting(size_t size) { g_fail_above = size; }

namespace {

// Notes the size asked for; false when the test hook refuses it.
bool MayAllocate(size_t size) {
  size_t seen = g_largest.load(std::memory_order_relaxed);
  // Raises g_largest only when size is bigger; a failed exchange reloads seen, so concurrent
  // callers still leave the maximum behind.
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
  size_t limit = g_fail_above.load(std::memory_order_relaxed);
  // A limit of 0 lets everything through; with a limit of 100, a request for 99 passes and one for
  // 100 is refused.
  return limit == 0 || size < limit;
}

}  // namespace

void* MemAlloc(size_t size) {
  if (!MayAllocate(size)) return nullptr;
  // A zero size asks for 1 byte, so a successful request never comes back null and looks like a
  // failure.
  return std::calloc(size == 0 ? 1 : size, 1);
}

void* MemRealloc(void* block, size_t old_size, size_t new_size) {
  if (!MayAllocate(new_size)) return nullptr;
  void* grown = std::realloc(block, new_size == 0 ? 1 : new_size);
  // Only the new tail is cleared: growing from 8 to 20 bytes zeroes bytes 8 to 19.
  if (grown != nullptr && new_size > old_size)
    std::memset(static_cast<char*>(grown) + old_size, 0, new_size - old_size);
  return grown;
}

void MemFree(void* block) { std::free(block); }

Frame AllocFrame(uint32_t body_length, uint8_t** body) {
  // The length is widened to size_t before the header is added, so on a 64-bit size_t a length
  // near 2^32 does not wrap.
  Frame frame(static_cast<uint8_t*>(MemAlloc(size_t{body_length} + kFrameHeaderSize)));
  if (!frame) {
    *body = nullptr;
    return frame;
  }
  StoreLE32(frame.get() + 4, body_length);
  *body = frame.get() + kFrameHeaderSize;
  return frame;
}

uint32_t FrameBodyLength(const uint8_t* frame) { return LoadLE32(frame + 4); }
