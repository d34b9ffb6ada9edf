/*
 * Rounds with halves going away from zero: 2.25 to one decimal gives 2.3, and -2.5 to an integer
 * gives -3.
 */
#include "matching/rounding.hpp"

#include <cmath>

namespace velmio::matching {

double roundTo(double x, int decimals) {
  double scale = std::pow(10.0, decimals);
  return std::round(x * scale) / scale;
}

std::int64_t roundToInt(double x) { return static_cast<std::int64_t>(std::round(x)); }

}  // namespace velmio::matching
