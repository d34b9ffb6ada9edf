#pragma once
// How many OPEN rides one driver may have at once.
#include <cstdint>

namespace velmio::matching {

// MAX_OPEN_RIDES_PER_DRIVER when it holds a positive whole number, else 20;
// read once, at the first call.
std::int64_t maxOpenRidesPerDriver();

}  // namespace velmio::matching
