#pragma once
// Decimal numbers sent as text (coordinates of energy points).
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace velmio::admin {

// The finite number a whole text holds in decimal notation ("-23.55", "+1",
// ".5", "1e3"). nullopt for anything else: empty text, surrounding spaces,
// a decimal comma, trailing characters, and values that are not finite
// (NaN, infinities, overflow), which could never be written back as JSON.
std::optional<double> parseFloatText(std::string_view text);

// A JSON number as itself, or a text holding a decimal number; nullopt otherwise.
std::optional<double> numberOrDecimalText(const Json& value);

}  // namespace velmio::admin
