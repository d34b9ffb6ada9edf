// Coordinates sent as text: which texts count as numbers.
#include <gtest/gtest.h>

#include "admin/float_text.hpp"

using velmio::Json;
using velmio::admin::numberOrDecimalText;
using velmio::parseFloatText;

// Digits may be missing on one side of the point, and an exponent may carry its own sign: -2.5E-2
// is -2.5 x 0.01 = -0.025.
TEST(ParseFloatText, AcceptsDecimalNotation) {
  const std::pair<const char*, double> cases[] = {
      {"-23.55", -23.55}, {"-46.63", -46.63}, {"0", 0.0},   {"+1.5", 1.5},
      {".5", 0.5},        {"5.", 5.0},        {"1e3", 1000}, {"-2.5E-2", -0.025},
  };
  for (auto [text, expected] : cases) {
    auto v = parseFloatText(text);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_DOUBLE_EQ(*v, expected) << text;
  }
}

// Several of these would pass a plain strtod call: it skips the leading space, stops at the comma
// with -23, and reads 0x10 as 16. 1e999 is well formed but exceeds the largest double, about
// 1.8e308.
TEST(ParseFloatText, RefusesEverythingElse) {
  // A decimal comma, spaces, partial numbers, signs alone and non-finite values.
  for (const char* text : {"", "abc", "-23,55", " 1", "1 ", "1.2.3", "12abc", "+", "-", "++1",
                           "+-1", "nan", "NaN", "inf", "-Infinity", "1e999", "0x10"}) {
    EXPECT_FALSE(parseFloatText(text).has_value()) << '"' << text << '"';
  }
}

// Other JSON types are not converted: true does not become 1, nor null 0.
TEST(NumberOrDecimalText, TakesNumbersAndDecimalTextsOnly) {
  EXPECT_EQ(numberOrDecimalText(Json(-23.5)), -23.5);
  EXPECT_EQ(numberOrDecimalText(Json(7)), 7.0);
  EXPECT_EQ(numberOrDecimalText(Json("-23.5")), -23.5);
  EXPECT_FALSE(numberOrDecimalText(Json("norte")).has_value());
  EXPECT_FALSE(numberOrDecimalText(Json(true)).has_value());
  EXPECT_FALSE(numberOrDecimalText(Json(nullptr)).has_value());
  EXPECT_FALSE(numberOrDecimalText(Json(velmio::JsonObject{})).has_value());
}
