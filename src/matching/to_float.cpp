/*
 * Turns a JSON value into a double and an ok flag by testing each type it may hold; text and raw
 * numbers go through the same parser, so both follow one set of rules.
 */
#include "matching/to_float.hpp"

#include <cstdlib>
#include <string>

#include "text/float_text.hpp"

namespace velmio::matching {

FloatValue toFloat(const Json& v) {
  const auto& value = v.value();
  if (const auto* s = std::get_if<std::string>(&value)) {
    auto d = parseFloatText(*s);
    return d ? FloatValue{*d, true} : FloatValue{0, false};
  }
  // Magnitudes above 2^53 may be rounded, since a double holds 53 significant bits.
  if (const auto* i = std::get_if<std::int64_t>(&value)) return {static_cast<double>(*i), true};
  if (const auto* d = std::get_if<double>(&value)) return {*d, true};
  if (const auto* n = std::get_if<RawNumber>(&value)) {
    auto d = parseFloatText(n->text);
    return d ? FloatValue{*d, true} : FloatValue{0, false};
  }
  return {0, false};
}

}  // namespace velmio::matching
