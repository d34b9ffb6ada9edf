/*
 * Doubles the stored step, not the drawn wait, so a low draw leaves the growth unchanged: 250 ms,
 * 500 ms, 1 s, up to the cap.
 */
#include "core/reconnect_backoff.hpp"

#include <algorithm>

namespace velmio::db {

ReconnectBackoff::Duration ReconnectBackoff::failed(double draw) {
  const Duration first = std::min<Duration>(kFirst, cap_);
  step_ = step_ == Duration::zero() ? first : std::min<Duration>(step_ * 2, cap_);
  draw = std::clamp(draw, 0.0, 1.0);
  const auto half = step_ / 2;
  return half + std::chrono::duration_cast<Duration>((step_ - half) * draw);
}

}  // namespace velmio::db
