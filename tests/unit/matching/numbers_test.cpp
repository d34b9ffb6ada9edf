// Text-to-float conversion with fallbacks, toFloat and rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "text/float_text.hpp"
#include "text/rounding.hpp"
#include "matching/to_float.hpp"

namespace velmio::matching {
namespace {

TEST(ParseFloatText, AcceptsDecimalAndExponentNotation) {
  struct Case {
    const char* text;
    double want;
  };
  // Underflow counts as a conversion: 1e-400 becomes 0, while 4.9e-324, the smallest positive
  // double, survives. Since -0.0 == 0.0, the "-0" case does not check the sign.
  const Case cases[] = {
      {"12", 12},        {"-23.55", -23.55}, {"12.50", 12.5}, {".5", 0.5},   {"3.", 3},
      {"+2E3", 2000},    {"1e-7", 1e-7},     {"-0", -0.0},    {"007", 7},    {"1e-400", 0},
      {"4.9e-324", 4.9e-324},
  };
  for (const auto& c : cases) {
    auto got = parseFloatText(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseFloatText, RefusesEverythingElseAndNonFiniteValues) {
  // Overflow is refused where underflow is not: 1e400 has no finite double. Surrounding spaces,
  // hexadecimal and digit separators are refused too.
  for (const char* text : {"", " 1", "1 ", "abc", "1,5", "1e", "e5", ".", "-", "+-1", "0x10", "0x1p3",
                           "1_000", "NaN", "nan", "Inf", "-Inf", "infinity", "1e400", "-1e309", "12abc"}) {
    EXPECT_FALSE(parseFloatText(text).has_value()) << text;
  }
}

TEST(FloatOr, TakesTheFallbackOnlyWhenTheTextDoesNotConvert) {
  EXPECT_EQ(floatOr("", 2), 2);
  EXPECT_EQ(floatOr("abc", 2), 2);
  EXPECT_EQ(floatOr("NaN", 0), 0);
  EXPECT_EQ(floatOr("1e999", 2), 2);
  // A converted zero is a result, not a reason to use the fallback of 2.
  EXPECT_EQ(floatOr("0", 2), 0);
  EXPECT_EQ(floatOr("-1000", 0), -1000);
}

TEST(ToFloat, ConvertsByDynamicType) {
  struct Case {
    Json value;
    double want;
    bool ok;
  };
  // The failing cases pair ok == false with value 0, so only ok tells a failure from a real zero.
  const Case cases[] = {
      {Json("-23.5"), -23.5, true}, {Json("x"), 0, false},      {Json(""), 0, false},
      {Json(7), 7, true},           {Json(2.25), 2.25, true},   {Json(RawNumber{"12.50"}), 12.5, true},
      {Json(nullptr), 0, false},    {Json(true), 0, false},     {Json(JsonObject{}), 0, false},
      {Json(JsonArray{Json(1)}), 0, false},
  };
  for (const auto& c : cases) {
    auto got = toFloat(c.value);
    EXPECT_EQ(got.value, c.want) << toJson(c.value);
    EXPECT_EQ(got.ok, c.ok) << toJson(c.value);
  }
}

TEST(Rounding, HalvesGoAwayFromZero) {
  // NaN and values beyond 64 bits have no integer to round to; both give the smallest int64.
  EXPECT_EQ(roundToInt(std::nan("")), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(roundToInt(1e300), std::numeric_limits<std::int64_t>::min());
  // Multiplying by 100 would overflow to infinity.
  EXPECT_EQ(roundTo(1e307, 2), 1e307);  // too large to scale: kept as it is
  EXPECT_EQ(roundTo(12.345, 2), 12.35);
  EXPECT_EQ(roundTo(-1, 2), -1);
  EXPECT_EQ(roundTo(0.25, 1), 0.3);
  EXPECT_EQ(roundTo(-0.25, 1), -0.3);
  EXPECT_EQ(roundTo(4.333333333333333, 1), 4.3);
  // 3 * 2.3 is slightly below 6.9 in binary; scaled by 10 and rounded to 69, it comes back as the
  // double nearest 6.9.
  EXPECT_EQ(roundTo(3 * 2.3, 1), 6.9);
  EXPECT_EQ(roundToInt(2.5), 3);
  EXPECT_EQ(roundToInt(-2.5), -3);
  EXPECT_EQ(roundToInt(1199.4999), 1199);
}

}  // namespace
}  // namespace velmio::matching
