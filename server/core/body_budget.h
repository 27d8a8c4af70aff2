// The server-wide budget for request bodies in flight.
//
// A session reserves the body length a request header announces before it
// allocates the frame, and gives it back once the request has been answered.
// A request that would take the bodies in flight of all sessions above the
// budget is refused (0x8101) before anything is allocated, so that many
// clients announcing large bodies at once cannot exhaust the server's memory.
//
// The budget is read at every service start from BODY_BUDGET_MB (MiB, a
// 32-bit integer) under the server key; absent, 0 or negative gives 1 GiB.
// All functions are safe to call from any thread.
#ifndef SERVER_CORE_BODY_BUDGET_H_
#define SERVER_CORE_BODY_BUDGET_H_

#include <cstdint>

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

  // Adds bytes to this reservation. False, with nothing more reserved, when
  // the bodies in flight would exceed the budget.
  bool Reserve(uint64_t bytes);
  void Release();
  uint64_t held() const { return held_; }

 private:
  uint64_t held_ = 0;
};

#endif  // SERVER_CORE_BODY_BUDGET_H_
