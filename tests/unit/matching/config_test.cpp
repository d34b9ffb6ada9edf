// The matching configuration's JSON form and update assignments.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "db/sql_args.hpp"
#include "matching/candidates.hpp"
#include "matching/matching_config.hpp"
#include "matching/plate.hpp"
#include "matching/rfc3339.hpp"

namespace velmio::matching {
namespace {

// The whole string is compared, so renaming, adding or reordering a key fails here. Whole-valued
// weights appear without a decimal point, and an updatedAt that was never set appears as null.
TEST(ConfigJson, RecordOrderPlainNumbersAndNullTime) {
  MatchingConfig c;
  EXPECT_EQ(toJson(configJson(c)),
            "{\"pickupWeight\":30,\"dropoffWeight\":20,\"deviationWeight\":30,\"priceWeight\":10,"
            "\"ratingWeight\":5,\"flexibilityWeight\":5,\"minMatchScore\":30,\"maxDeviationMeters\":500,"
            "\"flexibilityMinutes\":30,\"enableTimeMatching\":false,\"departureWindow\":30,\"updatedAt\":null}");
}

TEST(ConfigJson, NonFiniteWeightIsWrittenNull) {
  MatchingConfig c;
  c.pickupWeight = NAN;
  EXPECT_NE(toJson(configJson(c)).find("\"pickupWeight\":null"), std::string::npos);
}

TEST(Rfc3339Utc, OnlyTheFractionDigitsNeeded) {
  using namespace std::chrono;
  // Whole seconds, so each fraction below comes only from what is added: 40 ms loses its trailing
  // zeros (.04), while 1 us keeps its leading ones (.000001).
  const SysTime base = sys_days{2026y / 3 / 5} + 7h + 8min + 9s;
  EXPECT_EQ(rfc3339Utc(base), "2026-03-05T07:08:09Z");
  EXPECT_EQ(rfc3339Utc(base + 40ms), "2026-03-05T07:08:09.04Z");
  EXPECT_EQ(rfc3339Utc(base + 123456us), "2026-03-05T07:08:09.123456Z");
  EXPECT_EQ(rfc3339Utc(base + 1us), "2026-03-05T07:08:09.000001Z");
}

TEST(ConfigAssignments, FixedKeyOrderWhateverTheBodyOrder) {
  // Five keys go in and two come out: foo, id and updatedAt set nothing from the body, and
  // departureWindow, first here, ends up second.
  JsonObject body{{"departureWindow", 45.0}, {"pickupWeight", 35.0}, {"foo", 1.0}, {"id", 7.0},
                  {"updatedAt", "x"}};
  auto a = configAssignments(body);
  ASSERT_EQ(a.assignments.size(), 2u);
  EXPECT_EQ(a.assignments[0], "\"pickupWeight\" = $1::double precision");
  EXPECT_EQ(a.assignments[1], "\"departureWindow\" = $2");
  EXPECT_EQ(a.args[1].value(), "45");
  // The time comes from the database clock, so the "x" sent for updatedAt does not reach the
  // statement.
  EXPECT_EQ(configUpdateSql(a),
            "UPDATE \"MatchingConfig\" SET \"pickupWeight\" = $1::double precision, \"departureWindow\" = $2, "
            "\"updatedAt\" = CURRENT_TIMESTAMP WHERE id = (SELECT id FROM \"MatchingConfig\" LIMIT 1)");
}

TEST(ConfigAssignments, ValuesKeepTheirJsonType) {
  JsonObject body{{"flexibilityMinutes", 12.9},   {"departureWindow", -3.7},  {"minMatchScore", "35"},
                  {"ratingWeight", true},         {"enableTimeMatching", 1.0}, {"priceWeight", nullptr}};
  auto a = configAssignments(body);
  ASSERT_EQ(a.assignments.size(), 6u);
  // priceWeight, ratingWeight, minMatchScore, flexibilityMinutes, enableTimeMatching, departureWindow
  EXPECT_EQ(a.assignments[0], "\"priceWeight\" = $1");
  // A JSON null still takes a placeholder number; its argument just holds no value.
  EXPECT_FALSE(a.args[0].value().has_value());
  EXPECT_EQ(a.assignments[1], "\"ratingWeight\" = $2::boolean");  // refused by a number column
  EXPECT_EQ(a.assignments[2], "\"minMatchScore\" = $3");          // text the database reads as a number
  EXPECT_EQ(a.args[2].value(), "35");
  EXPECT_EQ(a.args[3].value(), "12");  // fraction dropped toward zero
  EXPECT_EQ(a.assignments[4], "\"enableTimeMatching\" = $5::double precision");  // refused by a boolean
  EXPECT_EQ(a.args[5].value(), "-3");
  EXPECT_TRUE(configAssignments(JsonObject{}).assignments.empty());
}

TEST(Plate, CLPWithFourDigits) {
  // The fraction spreads over 9000 numbers starting at 1000: 0.5 gives 1000 + 4500 = 5500, and
  // 0.999999 gives 1000 + 8999 = 9999.
  EXPECT_EQ(plateFrom(0), "CLP-1000");
  EXPECT_EQ(plateFrom(0.999999), "CLP-9999");
  EXPECT_EQ(plateFrom(0.5), "CLP-5500");
  const std::string p = generatedPlate();
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(p.substr(0, 4), "CLP-");
  const double f = randomFloat();
  EXPECT_GE(f, 0);
  // A fraction of exactly 1 would give 10000, one digit too many for the plate.
  EXPECT_LT(f, 1);
}

TEST(TextArrayLiteral, QuotesEveryElement) {
  EXPECT_EQ(textArrayLiteral({}), "{}");
  // Quotes and backslashes inside an element get a backslash; the comma and the brace need only
  // the surrounding quotes to stop being array syntax.
  EXPECT_EQ(textArrayLiteral({"a", "b\"c", "d\\e", "x,y}"}), "{\"a\",\"b\\\"c\",\"d\\\\e\",\"x,y}\"}");
}

}  // namespace
}  // namespace velmio::matching
