// Match score, rating shown, meeting point choice and result ordering.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "matching/score.hpp"

namespace velmio::matching {
namespace {

TEST(MatchScore, TruncatedAndBounded) {
  struct Case {
    double o, d;
    int want;
  };
  const Case cases[] = {
      {0, 0, 99},       // 100 is held at 99
      {1500, 1500, 90}, {3000, 3000, 80}, {0, 3000, 90},
      {100, 100, 99},   // 99.33 -> 99
      {160, 0, 99},     // 99.46 -> 99
      {200, 200, 98},   // 98.67 truncated, not rounded
      {2999, 2999, 80}, // 80.006 -> 80
      {1000, 0, 96},    // 96.67 -> 96
  };
  for (const auto& c : cases) EXPECT_EQ(matchScore(c.o, c.d), c.want) << c.o << "," << c.d;
}

TEST(WithinReach, ThreeKilometresInclusiveAndNaNOutside) {
  EXPECT_TRUE(withinReach(3000, 3000));
  EXPECT_FALSE(withinReach(3000.0000001, 0));
  EXPECT_FALSE(withinReach(0, std::nextafter(3000.0, 4000.0)));
  EXPECT_FALSE(withinReach(NAN, 0));
  EXPECT_FALSE(withinReach(0, NAN));
}

TEST(ShownRating, ZeroShowsFiveOthersRoundToOneDecimal) {
  EXPECT_EQ(shownRating(0), 5);
  EXPECT_EQ(shownRating(4.5), 4.5);
  EXPECT_EQ(shownRating(13.0 / 3), 4.3);
  EXPECT_EQ(shownRating(4.25), 4.3);
  EXPECT_EQ(shownRating(4.75), 4.8);
}

JsonObject point(Json lat, Json lng) { return JsonObject{{"lat", std::move(lat)}, {"lng", std::move(lng)}}; }

TEST(NearestEnergyPoint, StrictlyNearerWinsAndTiesKeepTheFirst) {
  std::vector<JsonObject> points = {point(1.0, 1.0), point(0.01, 0.0), point(0.0, 0.01), point(0.005, 0.0)};
  auto n = nearestEnergyPoint(0, 0, points);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->index, 3u);

  // Equal distances: the first one stays.
  points = {point(0.01, 0.0), point(-0.01, 0.0)};
  EXPECT_EQ(nearestEnergyPoint(0, 0, points)->index, 0u);

  EXPECT_FALSE(nearestEnergyPoint(0, 0, {}));
}

TEST(NearestEnergyPoint, UnconvertibleValuesCountAsZeroAndNaNNeverWins) {
  // A text that is not a number puts the point at 0; at the pickup (0, 0) it is nearest.
  std::vector<JsonObject> points = {point(0.01, 0.0), point(Json("abc"), Json(nullptr))};
  auto n = nearestEnergyPoint(0, 0, points);
  EXPECT_EQ(n->index, 1u);
  EXPECT_EQ(n->distanceMeters, 0);

  points = {point(NAN, 0.0), point(0.01, 0.0)};
  EXPECT_EQ(nearestEnergyPoint(0, 0, points)->index, 1u);
}

TEST(SuggestsMeetingPoint, FromThreeHundredToTwelveHundredInclusive) {
  NearestPoint at1200{0, 1200};
  NearestPoint at1201{0, 1200.0001};
  EXPECT_FALSE(suggestsMeetingPoint(299.99, at1200));
  EXPECT_TRUE(suggestsMeetingPoint(300, at1200));
  EXPECT_FALSE(suggestsMeetingPoint(300, at1201));
  EXPECT_FALSE(suggestsMeetingPoint(2000, std::nullopt));
}

TEST(ExchangeOrder, DescendingWithTheExchangesOwnTieOrder) {
  // (score, label): the exchange moves a later higher score to the front and
  // the displaced entry to where that one was.
  std::vector<std::pair<int, char>> items = {{80, 'a'}, {90, 'b'}, {80, 'c'}, {99, 'd'}, {90, 'e'}};
  exchangeOrder(items, [](const auto& p) { return p.first; });
  std::string order;
  for (const auto& p : items) order += p.second;
  // i=0: a<b swap (b,a,c,d,e); b<d swap (d,a,c,b,e). i=1: a<b swap (d,b,c,a,e);
  // i=2: c<a? no; c<e swap (d,b,e,a,c). i=3: a,c equal.
  EXPECT_EQ(order, "dbeac");
}

}  // namespace
}  // namespace velmio::matching
