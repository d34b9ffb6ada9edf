#include "text/number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace velmio {

namespace {

// Whether a literal that does not fit a double is below 1 in magnitude:
// the decimal position of its first significant digit, shifted by the
// exponent, is not above the units place.
bool belowOne(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  long long lead = 0;  // 10^lead scale of the first nonzero digit, plus one
  bool seen = false;
  long long intDigits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    if (!seen && t[i] != '0') seen = true;
    if (seen) ++intDigits;
  }
  lead = intDigits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    long long zeros = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      if (!seen) {
        if (t[i] == '0')
          ++zeros;
        else
          seen = true;
      }
    }
    if (intDigits == 0) lead = -zeros;
  }
  if (!seen) return true;  // all zeros
  long long exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
      if (exp < 1000000000) exp = exp * 10 + (t[i] - '0');
    if (neg) exp = -exp;
  }
  return lead + exp <= 0;
}

}  // namespace

bool parseJsonDouble(std::string_view text, double& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  double d = 0;
  auto res = std::from_chars(first, last, d);
  if (res.ptr != last || text.empty()) return false;
  if (res.ec == std::errc()) {
    if (!std::isfinite(d)) return false;
    out = d;
    return true;
  }
  if (res.ec == std::errc::result_out_of_range && belowOne(text)) {
    out = text.front() == '-' ? -0.0 : 0.0;
    return true;
  }
  return false;
}

}  // namespace velmio
