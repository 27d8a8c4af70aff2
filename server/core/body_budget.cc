/*
 * Keeps the process-wide budget for request bodies and an atomic count of the bytes reserved
 * against it. BodyReservation adds to that count and gives back what it added. GrowingFrame
 * charges each enlargement of its buffer to its reservation before allocating it. Room grows a
 * full buffer, Filled advances the received count, and Take hands over the buffer once the body is
 * whole.
 */
#include "server/core/body_budget.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "server/core/settings.h"

namespace {

std::atomic<int64_t> g_budget{kDefaultBodyBudget};
std::atomic<bool> g_fixed{false};
std::atomic<int64_t> g_in_flight{0};

}  // namespace

void LoadBodyBudget() {
  if (g_fixed.load()) return;
  int32_t mib = 0;
  Status status;
  int64_t budget = kDefaultBodyBudget;
  if (GetIntSetting(kSettingBodyBudget, &mib, &status) == 0 && mib > 0)
    budget = int64_t{mib} << 20;
  g_budget.store(budget);
}

int64_t BodyBudget() { return g_budget.load(); }

int64_t BodyBytesInFlight() { return g_in_flight.load(); }

void SetBodyBudgetForTesting(int64_t bytes) {
  g_fixed.store(true);
  g_budget.store(bytes);
}

void ResetBodyBudget() {
  g_fixed.store(false);
  g_budget.store(kDefaultBodyBudget);
}

bool BodyReservation::Reserve(uint64_t bytes) {
  // A body is at most 4 GiB: the sum below cannot overflow.
  if (bytes > (uint64_t{1} << 32)) return false;
  const int64_t want = static_cast<int64_t>(bytes);
  int64_t now = g_in_flight.load();
  do {
    // The check and the add are one compare-exchange; a failed exchange reloads now, so concurrent
    // reservations cannot together pass the budget.
    if (now + want > g_budget.load()) return false;
  } while (!g_in_flight.compare_exchange_weak(now, now + want));
  held_ += bytes;
  return true;
}

void BodyReservation::Release() {
  if (held_ == 0) return;
  g_in_flight.fetch_sub(static_cast<int64_t>(held_));
  held_ = 0;
}

GrowingFrame::GrowingFrame(const uint8_t* header, uint32_t body_length,
                           BodyReservation* reservation)
    : body_length_(body_length), reservation_(reservation) {
  std::memcpy(header_, header, kFrameHeaderSize);
}

bool GrowingFrame::Grow(uint32_t capacity) {
  // Only the difference to the new capacity is charged. A later allocation failure leaves that
  // charge held until the reservation is released.
  if (!reservation_->Reserve(capacity - capacity_)) return false;
  if (!frame_) {
    frame_.reset(static_cast<uint8_t*>(MemAlloc(kFrameHeaderSize + size_t{capacity})));
    if (!frame_) return false;
    // The header is copied only at the first allocation; realloc keeps it in place afterwards.
    std::memcpy(frame_.get(), header_, kFrameHeaderSize);
  } else {
    void* grown = MemRealloc(frame_.get(), kFrameHeaderSize + size_t{capacity_},
                             kFrameHeaderSize + size_t{capacity});
    if (grown == nullptr) return false;
    (void)frame_.release();
    frame_.reset(static_cast<uint8_t*>(grown));
  }
  capacity_ = capacity;
  return true;
}

uint8_t* GrowingFrame::Room(size_t* room) {
  if (held_ == capacity_) {
    // For an announced 100000 bytes, the room goes 16384, 32768, 65536, then is capped at 100000.
    const uint64_t doubled = capacity_ == 0 ? kFirstBodyRoom : uint64_t{capacity_} * 2;
    if (!Grow(static_cast<uint32_t>(std::min<uint64_t>(doubled, body_length_)))) {
      *room = 0;
      return nullptr;
    }
  }
  *room = capacity_ - held_;
  return frame_.get() + kFrameHeaderSize + held_;
}

Frame GrowingFrame::Take() {
  // An empty body never called Room, so Grow(0) allocates a frame of the header alone.
  if (!frame_ && !Grow(0)) return Frame();
  return std::move(frame_);
}
