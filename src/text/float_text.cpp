/*
 * Converts decimal text in two stages: isDecimalSyntax settles the accepted form, then
 * std::from_chars computes the value. The check comes first because from_chars alone would also
 * take "inf" and "nan", or stop quietly before trailing text.
 */
#include "text/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace velmio {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True when text is [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool isDecimalSyntax(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "3." and ".5" pass while "", "+" and "."
  // fail. Later code relies on this when it reads text[0].
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < t.size() && isDigit(t[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == t.size();
}

}  // namespace

std::optional<double> parseFloatText(std::string_view text) {
  if (!isDecimalSyntax(text)) return std::nullopt;
  // from_chars takes no leading '+'.
  std::string_view body = text[0] == '+' ? text.substr(1) : text;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: strtod tells which (the process keeps the C locale).
    std::string copy(body);
    // strtod needs a terminated string, hence the copy. "1e400" becomes infinity and is refused
    // below; "1e-400" becomes zero and is kept.
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

double floatOr(std::string_view text, double fallback) {
  auto v = parseFloatText(text);
  return v ? *v : fallback;
}

}  // namespace velmio
