#pragma once
// Decimal numbers sent as text (coordinates of energy points).
#include <optional>
#include <string_view>

#include "core/float_text.hpp"
#include "core/json.hpp"

namespace velmio::admin {

// A JSON number as itself, or a text holding a decimal number; nullopt otherwise.
std::optional<double> numberOrDecimalText(const Json& value);

}  // namespace velmio::admin
