#include "admin/float_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace velmio::admin {

std::optional<double> parseFloatText(std::string_view text) {
  // from_chars takes no leading '+', which decimal notation allows once.
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> numberOrDecimalText(const Json& value) {
  if (value.isNumber()) return value.number();
  if (value.isString()) return parseFloatText(value.str());
  return std::nullopt;
}

}  // namespace velmio::admin
