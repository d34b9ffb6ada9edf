#pragma once
// The wait between failed connection attempts: a quarter second at first,
// doubled after each further failure up to a cap, and forgotten at the first
// success. Each wait is drawn between half and all of its step, so that
// processes that lost the same server do not all knock at once on the one
// that replaces it.
#include <chrono>

namespace velmio::db {

class ReconnectBackoff {
 public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr std::chrono::milliseconds kFirst{250};

  explicit ReconnectBackoff(Duration cap) : cap_(cap) {}

  // After a failed attempt: how long to wait before the next one. draw is a
  // number in [0, 1) (random in the pool; fixed in tests).
  Duration failed(double draw);
  // After a successful attempt.
  void succeeded() { step_ = Duration::zero(); }

 private:
  Duration cap_;
  Duration step_ = Duration::zero();
};

}  // namespace velmio::db
