// The service's own number and time texts. Decimal texts read as the C
// library reads them (the nearest double) or not at all; every finite double
// is written as the shortest text that reads back to the same bits; a
// timestamp that parses is written and parsed again to the same instant.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.hpp"
#include "text/float_text.hpp"
#include "json/json.hpp"
#include "text/number_text.hpp"
#include "text/time_format.hpp"
#include "matching/rfc3339.hpp"

using namespace velmio;

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The C library's reading of the whole text, or nullopt when it stops early.
std::optional<double> libraryReading(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return d;
}

bool jsonNumberSyntax(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') ++i;
  else if (digits() == 0) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

void checkDecimal(const std::string& text) {
  const auto ref = libraryReading(text);
  const bool plain = text.find_first_not_of("+-.0123456789eE") == std::string::npos;

  // Query parameters and texts from the database.
  if (auto v = parseFloatText(text)) {
    FUZZ_CHECK(std::isfinite(*v) && plain && ref && sameBits(*v, *ref));
  } else {
    // Every JSON number literal, with or without a leading '+', is a decimal text.
    const std::string_view t = text;
    const bool decimal = jsonNumberSyntax(t) || (t.starts_with('+') && t.size() > 1 && t[1] != '-' &&
                                                 jsonNumberSyntax(t.substr(1)));
    FUZZ_CHECK(!(decimal && ref && std::isfinite(*ref)));
  }

  // JSON number literals. A value too small for a normal double may read
  // as the nearest subnormal or as zero of its sign.
  double d = 12345;
  const bool read = parseJsonDouble(text, d);
  const auto near = [&] {
    return ref && (sameBits(d, *ref) || (std::fabs(*ref) < DBL_MIN && d == 0 && std::signbit(d) == std::signbit(*ref)));
  };
  if (!read) FUZZ_CHECK(d == 12345);
  if (!jsonNumberSyntax(text)) {
    FUZZ_CHECK(!read || near());
    return;
  }
  FUZZ_CHECK(ref.has_value());
  FUZZ_CHECK(std::isfinite(*ref) ? read && near() : !read);
}

void checkShortest(double d) {
  std::string out;
  if (!std::isfinite(d)) {
    FUZZ_CHECK(!appendNumber(out, d) && out.empty());
    return;
  }
  FUZZ_CHECK(appendNumber(out, d));
  double back = 0;
  FUZZ_CHECK(parseJsonDouble(out, back) && sameBits(back, d));
  FUZZ_CHECK(jsonNumberSyntax(out));
}

void checkTimestamp(std::string_view text) {
  using namespace std::chrono;
  auto t = parsePgTimestamp(text);
  if (!t) return;
  const auto day = floor<days>(*t);
  const int year = static_cast<int>(year_month_day{day}.year());
  if (year < 1 || year > 9999) return;
  const std::string iso = isoZ(*t);
  FUZZ_CHECK(iso.size() == 24 && iso.back() == 'Z');
  auto back = parsePgTimestamp(iso);
  FUZZ_CHECK(back && *back == floor<milliseconds>(*t));
  const std::string exact = matching::rfc3339Utc(*t);
  auto exactBack = parsePgTimestamp(exact);
  FUZZ_CHECK(exactBack && *exactBack == *t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkDecimal(text);
  if (size >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof d);
    checkShortest(d);
  }
  checkTimestamp(text);
  return 0;
}
