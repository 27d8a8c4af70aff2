/*
 * Wraps calloc, realloc and free so every block starts zeroed, keeps a process-wide count of live
 * blocks, and can fail one chosen allocation or resize for tests.
 */
#include "server/engine/ifm_heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> g_fail_countdown{0};
std::atomic<int64_t> g_live_blocks{0};

// True when the test hook says this allocation is the one to fail.
bool InjectedFailure() {
  if (g_fail_countdown.load(std::memory_order_relaxed) <= 0) return false;
  // Only the call that drops the countdown from 1 to 0 fails: after FailIfmAllocForTesting(2) the
  // first call leaves 1, and the second fails and turns the hook off.
  return g_fail_countdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

}  // namespace

void* IfmAlloc(const char* /*file*/, int /*line*/, size_t size) {
  if (InjectedFailure()) return nullptr;
  // A zero size still gets a one-byte block, so a success never returns null.
  void* block = std::calloc(size == 0 ? 1 : size, 1);
  if (block != nullptr) g_live_blocks.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* IfmRealloc(const char* file, int line, void* block, size_t old_size,
                 size_t new_size) {
  if (block == nullptr) return IfmAlloc(file, line, new_size);
  if (InjectedFailure()) return nullptr;
  void* grown = std::realloc(block, new_size == 0 ? 1 : new_size);
  if (grown == nullptr) return nullptr;
  if (new_size > old_size) {
    std::memset(static_cast<char*>(grown) + old_size, 0, new_size - old_size);
  }
  return grown;
}

void IfmFree(const char* /*file*/, int /*line*/, void* block) {
  if (block == nullptr) return;
  g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

void FailIfmAllocForTesting(int nth) {
  g_fail_countdown.store(nth < 0 ? 0 : nth, std::memory_order_relaxed);
}

int64_t IfmLiveBlocksForTesting() {
  return g_live_blocks.load(std::memory_order_relaxed);
}
