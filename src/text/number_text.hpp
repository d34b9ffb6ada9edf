#pragma once
// Reading JSON number text as a double.
#include <string_view>

namespace velmio {

// Reads a JSON number literal as the nearest double. A value too small for a
// double reads as zero of its sign. Returns false (out untouched) when the
// text is not a number or its magnitude is beyond the double range.
bool parseJsonDouble(std::string_view text, double& out);

}  // namespace velmio
