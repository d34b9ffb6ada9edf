#include "text/rounding.hpp"

#include <cmath>
#include <limits>

namespace velmio {

double roundTo(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double scaled = x * scale;
  if (!std::isfinite(scaled)) return x;
  return std::round(scaled) / scale;
}

std::int64_t roundToInt(double x) {
  const double r = std::round(x);
  // Converting NaN or a value beyond the 64-bit range is undefined; give the
  // value the processor's own conversion gives for them.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace velmio
