// Zero-filled heap blocks and frames. A block that passes to a caller is a
// unique_ptr with MemFree as its deleter, so it cannot be forgotten.
//
// Frame layout (all integers little-endian):
//   offset 0  uint32 reserved, 0 in every frame the server builds
//   offset 4  uint32 body length L; the frame is L + 8 bytes
//   offset 8  int32  telid, the first field of every body
#ifndef SERVER_CORE_MEMORY_H_
#define SERVER_CORE_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>

void* MemAlloc(size_t size);  // all bytes 0; null on failure
void MemFree(void* block);    // null is ignored
// Grows or shrinks a block from MemAlloc to new_size bytes, keeping its
// first min(old_size, new_size) bytes; bytes past old_size are 0. Null on
// failure, the block then kept as it was.
void* MemRealloc(void* block, size_t old_size, size_t new_size);

struct MemDeleter {
  void operator()(void* p) const { MemFree(p); }
};
using Frame = std::unique_ptr<uint8_t, MemDeleter>;

constexpr size_t kFrameHeaderSize = 8;

// A zero-filled frame with its body length written; *body points at offset 8.
// On failure returns null and sets *body to null.
Frame AllocFrame(uint32_t body_length, uint8_t** body);

uint32_t FrameBodyLength(const uint8_t* frame);
inline const uint8_t* FrameBody(const uint8_t* frame) { return frame + kFrameHeaderSize; }

// Little-endian access to wire and file records.
inline uint32_t LoadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t LoadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Hooks for tests: MemAlloc and MemRealloc fail for blocks of at least this
// size (0 turns it off); the largest size they were asked for since the
// last reset.
void SetMemAllocFailAboveForTesting(size_t size);
size_t TakeLargestMemAllocForTesting();

#endif  // SERVER_CORE_MEMORY_H_
