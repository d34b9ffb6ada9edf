#pragma once
// Decimal numbers sent as text (query parameters, coordinates, prices).
#include <optional>
#include <string_view>

namespace velmio {

// Reads a decimal number in plain or exponent notation: an optional sign,
// digits with an optional decimal point (at least one digit), and an optional
// exponent ("12", "-23.55", ".5", "3.", "1e-7", "+2E3"). Nothing else is
// accepted: no white space, no hexadecimal form, no "NaN" or "Inf".
//
// A text whose value does not fit a finite 64-bit float ("1e400") does not
// convert either, so every value that comes out of here can be written as a
// JSON number. Values too small for a double become the nearest subnormal or
// zero, as the standard conversion gives them.
std::optional<double> parseFloatText(std::string_view text);

// parseFloatText, or fallback when the text does not convert.
double floatOr(std::string_view text, double fallback);

}  // namespace velmio
