/*
 * Pins down the exact text the JSON writer produces, and how Json values are looked up and read as
 * numbers. Most tests build a Json value, pass it to toJson and compare the whole string, since
 * escapes, number notation and key order all matter. The number tests also call appendNumber
 * directly, to see its success flag and to read the text back.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>

#include "json/json.hpp"

namespace velmio {
namespace {

// The input is a std::string because one case holds a zero byte, which would end a C string.
struct StringCase {
  std::string in;
  std::string out;
};

TEST(JsonWriter, StringEscapes) {
  const StringCase cases[] = {
      {"a&b", R"("a\u0026b")"},
      {"<script>", R"("\u003cscript\u003e")"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0C\x1F", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7F", "\"\x7F\""},
      {"São Paulo ação 😀", "\"São Paulo ação 😀\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD stays as it is
      // Each invalid byte becomes one \ufffd.
      {"a\xFF" "b", R"("a\ufffdb")"},
      {"\xC3", R"("\ufffd")"},                            // truncated 2-byte sequence
      {"\xE2\x82", R"("\ufffd\ufffd")"},                  // truncated 3-byte sequence
      {"\xC0\x80", R"("\ufffd\ufffd")"},                  // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},        // UTF-16 surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xE2\x80", R"("\ufffd\ufffd")"},                  // cut-off separator
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(toJson(Json(c.in)), c.out) << c.in;
}

struct NumberCase {
  double in;
  const char* out;
};

TEST(JsonWriter, Doubles) {
  // The digits are the fewest that read back to the same double: 12345678901234567890.0 needs 17
  // of them and is padded with zeros. Exponents have a sign but no leading zero, and negative zero
  // keeps its sign.
  const NumberCase cases[] = {
      {27.0, "27"},
      {22.5, "22.5"},
      {0.02, "0.02"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},  // plain from 1e-6 up
      {9.99e-7, "9.99e-7"},
      {1e21, "1e+21"},     // exponent from 1e21 up
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1.234e25, "1.234e+25"},
      {-1.5e-10, "-1.5e-10"},
      {1e-100, "1e-100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-23.5505199, "-23.5505199"},
      {123456.789, "123456.789"},
      {0.000123, "0.000123"},
      {12345678901234567890.0, "12345678901234567000"},
      {100.0, "100"},
      {-1e-6, "-0.000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(toJson(Json(c.in)), c.out) << c.out;
}

// Any finite double reads back to itself, and the notation switches at 1e-6 and 1e21.
TEST(JsonWriter, DoublesRoundTrip) {
  // A fixed seed makes every run test the same values.
  std::mt19937_64 rng(42);
  for (int k = 0; k < 200000; ++k) {
    std::uint64_t bits = rng();
    // Keeps the sign and the 52 fraction bits and replaces the exponent with 960 to 1099. Less the
    // bias of 1023 that is 2^-63 to 2^76, which covers 1e-6 (about 2^-20) and 1e21 (about 2^70).
    if (k % 2) bits = (bits & 0x800FFFFFFFFFFFFFull) | ((960 + bits % 140) << 52);  // near the switch points
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text;
    ASSERT_TRUE(appendNumber(text, d));
    double back = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    // The pointer check makes sure the whole text was read as the number, with nothing left over.
    ASSERT_TRUE(res.ec == std::errc() && res.ptr == text.data() + text.size()) << text;
    // Comparing bytes tells -0 from 0, which == would treat as equal.
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    const double a = std::fabs(d);
    // Zero is below 1e-6 but is written without an exponent, so it is excluded here.
    const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
    ASSERT_EQ(text.find('e') != std::string::npos, exponent) << text;
  }
}

TEST(JsonWriter, NonFiniteCannotBeEncoded) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    EXPECT_FALSE(appendNumber(out, d));
    EXPECT_TRUE(out.empty());
    // One number that cannot be written, however deep, makes the whole result empty instead of
    // leaving partial JSON.
    EXPECT_EQ(toJson(Json(JsonObject{{"a", 1}, {"b", JsonArray{Json(d)}}})), "");
  }
}

TEST(JsonWriter, IntegersRawNumbersAndLiterals) {
  EXPECT_EQ(toJson(Json(JsonArray{0, -42, Json(9223372036854775807LL), Json(true), Json(false), Json(nullptr)})),
            "[0,-42,9223372036854775807,true,false,null]");
  // Raw numbers are copied as text, so 12.50 keeps the trailing zero that a double would lose.
  EXPECT_EQ(toJson(Json(JsonArray{RawNumber{"12.50"}, RawNumber{"0.05"}, RawNumber{"1500"}, RawNumber{"0"}})),
            "[12.50,0.05,1500,0]");
}

TEST(JsonWriter, MapKeysSortedRecordsInOrder) {
  // Keys sort by their bytes: B (0x42) comes before a (0x61), and é, which starts with 0xC3, comes
  // last.
  JsonObject map{{"statusCode", 404}, {"message", ""}, {"B", 1}, {"a", 2}, {"\xC3\xA9", 3}};
  EXPECT_EQ(toJson(Json(map)), R"({"B":1,"a":2,"message":"","statusCode":404,"é":3})");
  // Each level follows its own type: the nested record keeps y before b, while the nested map
  // sorts them.
  JsonRecord rec{{"z", 1}, {"a", JsonRecord{{"y", 2}, {"b", 3}}}, {"m", JsonObject{{"y", 2}, {"b", 3}}}};
  EXPECT_EQ(toJson(Json(rec)), R"({"z":1,"a":{"y":2,"b":3},"m":{"b":3,"y":2}})");
}

TEST(JsonWriter, EmptyContainersAndEscapedKeys) {
  EXPECT_EQ(toJson(Json(JsonArray{})), "[]");
  EXPECT_EQ(toJson(Json(JsonObject{})), "{}");
  EXPECT_EQ(toJson(Json(JsonRecord{})), "{}");
  EXPECT_EQ(toJson(Json(JsonObject{{"a<b", JsonArray{}}})), R"({"a\u003cb":[]})");
  EXPECT_EQ(toJson(Json()), "null");
}

TEST(JsonValue, LookupAndNumber) {
  Json rec(JsonRecord{{"id", "x"}, {"n", 2}});
  Json map(JsonObject{{"d", 1.5}, {"r", RawNumber{"12.50"}}});
  EXPECT_EQ(rec["id"].str(), "x");
  EXPECT_TRUE(rec["missing"].isNull());
  // Looking up a key in a value that is no object gives null as well, so lookups can be chained
  // without checks.
  EXPECT_TRUE(Json(3)["id"].isNull());
  EXPECT_DOUBLE_EQ(rec["n"].number(), 2.0);
  EXPECT_DOUBLE_EQ(map["d"].number(), 1.5);
  EXPECT_DOUBLE_EQ(map["r"].number(), 12.5);
  // Text is not converted to a number; asking for one throws.
  EXPECT_THROW((void)Json("x").number(), std::bad_variant_access);
}

}  // namespace
}  // namespace velmio
