/*
 * Maps NaN and both infinities to JSON null.
 */
#include "matching/json_number.hpp"

#include <cmath>

namespace velmio::matching {

Json finiteOrNull(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace velmio::matching
