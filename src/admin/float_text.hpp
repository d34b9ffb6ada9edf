#pragma once
// Decimal numbers sent as text (coordinates of energy points).
#include <optional>
#include <string_view>

#include "text/float_text.hpp"
#include "json/json.hpp"

namespace velmio::admin {

// A JSON number as itself, or a text holding a decimal number; nullopt otherwise.
std::optional<double> numberOrDecimalText(const Json& value);

}  // namespace velmio::admin
