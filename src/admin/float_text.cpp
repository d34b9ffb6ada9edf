/*
 * Passes numbers through, parses texts with parseFloatText and gives nullopt for other JSON kinds.
 */
#include "admin/float_text.hpp"

namespace velmio::admin {

std::optional<double> numberOrDecimalText(const Json& value) {
  if (value.isNumber()) return value.number();
  if (value.isString()) return parseFloatText(value.str());
  return std::nullopt;
}

}  // namespace velmio::admin
