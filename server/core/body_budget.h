// The server-wide budget for request bodies in flight.
//
// A session is charged for the memory its request body actually holds: the
// body buffer grows as bytes arrive (GrowingFrame), and each growth is
// reserved before it is made. What a header announces costs nothing until
// it is sent, so clients that announce large bodies and then send nothing,
// or a byte now and then, cannot starve the others. A growth that would take
// the bodies in flight of all sessions above the budget is refused (0x8101),
// so that many clients sending large bodies at once cannot exhaust the
// server's memory either. The session gives its share back once the request
// has been answered.
//
// The budget is read at every service start from BODY_BUDGET_MB (MiB, a
// 32-bit integer) under the server key; absent, 0 or negative gives 1 GiB.
// All functions are safe to call from any thread.
#ifndef SERVER_CORE_BODY_BUDGET_H_
#define SERVER_CORE_BODY_BUDGET_H_

#include <cstddef>
#include <cstdint>

#include "server/core/memory.h"

constexpr int64_t kDefaultBodyBudget = int64_t{1} << 30;

// Sets the budget from the registry (see above). A budget fixed for testing
// stays as it is.
void LoadBodyBudget();
// The budget in force, in bytes.
int64_t BodyBudget();
// Bytes reserved by all sessions right now.
int64_t BodyBytesInFlight();

// Fixes the budget, whatever the registry says, until ResetBodyBudget.
void SetBodyBudgetForTesting(int64_t bytes);
void ResetBodyBudget();

// One request's share of the budget, given back when released or destroyed.
class BodyReservation {
 public:
  BodyReservation() = default;
  BodyReservation(const BodyReservation&) = delete;
  BodyReservation& operator=(const BodyReservation&) = delete;
  ~BodyReservation() { Release(); }

  // Adds bytes to this reservation (as the buffer it pays for grows).
  // False, with nothing more reserved, when the bodies in flight would
  // exceed the budget.
  bool Reserve(uint64_t bytes);
  // Gives back all that this reservation holds.
  void Release();
  uint64_t held() const { return held_; }

 private:
  uint64_t held_ = 0;
};

// The first body room of a request; the room doubles each time it fills,
// up to the announced length.
constexpr uint32_t kFirstBodyRoom = 16384;

// A request frame whose buffer grows as its body arrives, each growth
// charged to the reservation first: the buffer (and the charge) is at most
// twice the body bytes received, and never more than the announced length.
// Nothing is allocated before the first call of Room.
class GrowingFrame {
 public:
  // header: the 8 header bytes, announcing body_length.
  GrowingFrame(const uint8_t* header, uint32_t body_length, BodyReservation* reservation);
  GrowingFrame(const GrowingFrame&) = delete;
  GrowingFrame& operator=(const GrowingFrame&) = delete;

  bool started() const { return frame_ != nullptr; }
  bool whole() const { return held_ == body_length_; }
  size_t missing() const { return body_length_ - held_; }
  // Where the next body bytes go and how many fit there (*room > 0), the
  // buffer grown first when it is full. Null when the budget or the heap
  // refuses the growth (the session answers 0x8101).
  // REQUIRES: !whole().
  uint8_t* Room(size_t* room);
  // n bytes were put at the place Room gave. REQUIRES: n <= that room.
  void Filled(size_t n) { held_ += n; }
  // The whole frame, its buffer exactly its size. Null when the heap
  // refuses a frame of a header alone. REQUIRES: whole().
  Frame Take();

 private:
  bool Grow(uint32_t capacity);

  uint8_t header_[kFrameHeaderSize];
  uint32_t body_length_;
  BodyReservation* reservation_;
  Frame frame_;
  uint32_t capacity_ = 0;  // body bytes the buffer holds room for
  uint32_t held_ = 0;      // body bytes received
};

#endif  // SERVER_CORE_BODY_BUDGET_H_
