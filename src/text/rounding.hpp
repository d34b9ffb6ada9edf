#pragma once
// Rounding of computed figures: halves away from zero, in 64-bit floats.
#include <cstdint>

namespace velmio {

// x * 10^n rounded to the nearest integer (halves away from zero), / 10^n.
// A value so large that x * 10^n overflows has no fraction at that scale
// and is returned as it is.
double roundTo(double x, int decimals);
// x rounded to the nearest integer, halves away from zero. NaN and values
// beyond the range of a 64-bit integer give its smallest value.
std::int64_t roundToInt(double x);

}  // namespace velmio
