#pragma once
// Numbers read from row maps and free JSON values.
#include "json/json.hpp"

namespace velmio::matching {

struct FloatValue {
  double value = 0;
  bool ok = false;
};

// Text: parseFloatText (0 and not ok when it does not convert); integers and
// floats (a numeric column's digits included): the number, ok; anything else
// (null, boolean, object, list): 0, not ok.
FloatValue toFloat(const Json& v);

}  // namespace velmio::matching
