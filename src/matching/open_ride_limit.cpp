/*
 * Keeps the limit in a function-local static, so a changed variable needs a restart.
 */
#include "matching/open_ride_limit.hpp"

#include "base/env_number.hpp"

namespace velmio::matching {

std::int64_t maxOpenRidesPerDriver() {
  static const std::int64_t limit = positiveFromEnvironment("MAX_OPEN_RIDES_PER_DRIVER").value_or(20);
  return limit;
}

}  // namespace velmio::matching
