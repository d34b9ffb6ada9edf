#pragma once
// Floats in replies. JSON has no NaN or infinity, so a figure that is not
// finite (a stored NaN, an overflowing product) is written as null and the
// reply stays a valid document.
#include "json/json.hpp"

namespace velmio::matching {

Json finiteOrNull(double v);

}  // namespace velmio::matching
