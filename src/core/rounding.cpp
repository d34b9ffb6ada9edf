/*
 * Rounds doubles with halves going away from zero, so 2.5 gives 3 and -2.5 gives -3.
 */
#include "core/rounding.hpp"

#include <cmath>

namespace velmio {

double roundTo(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double scaled = x * scale;
  // An overflowing product would turn x into infinity.
  if (!std::isfinite(scaled)) return x;
  return std::round(scaled) / scale;
}

std::int64_t roundToInt(double x) { return static_cast<std::int64_t>(std::round(x)); }

}  // namespace velmio
