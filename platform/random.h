// The runtime's linear congruential generator, one state per thread:
// state = state * 214013 + 2531011, value = (state >> 16) & 0x7FFF.
#ifndef PLATFORM_RANDOM_H_
#define PLATFORM_RANDOM_H_

#include <cstdint>

namespace platform {

void SeedThreadRandom(uint32_t seed);
// 0..32767 from the calling thread's sequence (seed 1 until seeded).
int NextThreadRandom();

}  // namespace platform

#endif  // PLATFORM_RANDOM_H_
