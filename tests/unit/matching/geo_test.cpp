// Distances and the search box.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>
#include <tuple>

#include "matching/geo.hpp"
#include "matching/search_box.hpp"

namespace velmio::matching {
namespace {

TEST(Haversine, KnownDistances) {
  EXPECT_EQ(haversineMeters(-23.55, -46.63, -23.55, -46.63), 0);
  // One degree of latitude is R * pi / 180.
  EXPECT_NEAR(haversineMeters(0, 0, 1, 0), kEarthRadiusMeters * kPi / 180, 1e-6);
  // Across the 180th meridian the short way round counts.
  EXPECT_NEAR(haversineMeters(0, 179.99, 0, -179.99), haversineMeters(0, 0, 0, 0.02), 1e-6);
  // São Paulo to Rio de Janeiro, about 361 km.
  EXPECT_NEAR(haversineMeters(-23.5505, -46.6333, -22.9068, -43.1729), 361000, 2000);
  EXPECT_DOUBLE_EQ(haversineMeters(10, 20, 11, 21), haversineMeters(11, 21, 10, 20));
}

TEST(BoxAround, OrdinaryPointGetsATightBox) {
  auto box = boxAround(-23.55, -46.63, 3001);
  ASSERT_TRUE(box);
  const double dLat = 3001 / kEarthRadiusMeters * 180 / kPi;
  EXPECT_NEAR(box->lat.lo, -23.55 - dLat, 1e-12);
  EXPECT_NEAR(box->lat.hi, -23.55 + dLat, 1e-12);
  // Wider in longitude than in latitude away from the equator, but far from the whole range.
  EXPECT_GT(box->lng.hi - box->lng.lo, box->lat.hi - box->lat.lo);
  EXPECT_LT(box->lng.hi - box->lng.lo, 0.1);
}

TEST(BoxAround, PolesAndTheAntimeridianDropTheLongitudeBound) {
  struct Case {
    double lat, lng;
  };
  for (auto c : {Case{89.99, 10}, Case{-89.99, 10}, Case{90, 0}, Case{0, 179.99}, Case{0, -179.99},
                 Case{60, 180}}) {
    auto box = boxAround(c.lat, c.lng, 3001);
    ASSERT_TRUE(box) << c.lat << "," << c.lng;
    EXPECT_EQ(box->lng.lo, -180);
    EXPECT_EQ(box->lng.hi, 180);
  }
}

TEST(BoxAround, NoBoxWhereNoneCanBeExact) {
  struct Case {
    double lat, lng;
  };
  for (auto c : {Case{91, 0}, Case{-90.5, 0}, Case{0, 180.5}, Case{0, -200}, Case{NAN, 0}, Case{0, INFINITY},
                 Case{1e300, 0}}) {
    EXPECT_FALSE(boxAround(c.lat, c.lng, 3001)) << c.lat << "," << c.lng;
  }
  EXPECT_TRUE(searchBoxFor(-23.5, -46.6, -23.6, -46.7));
}

bool inside(const EndBox& b, double lat, double lng) {
  return lat >= b.lat.lo && lat <= b.lat.hi && lng >= b.lng.lo && lng <= b.lng.hi;
}

// Every point the distance test accepts lies in the box, wherever the centre
// is: ordinary places, high latitudes, next to the poles and the 180th
// meridian. Points are drawn around the 3000 m circle, many right at its edge.
TEST(BoxAround, HoldsEveryPointWithinReach) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(0, 1);
  const double centres[][2] = {{-23.55, -46.63}, {0, 0},       {-33.9, 151.2}, {64.1, -21.9},
                               {89.95, 45},      {-89.98, -120}, {12.5, 179.98}, {-16.5, -179.99},
                               {85, 179.9},      {45, 180},      {-45, -180},    {0.01, -0.01}};
  int accepted = 0;
  for (const auto& c : centres) {
    auto box = boxAround(c[0], c[1], kReachMeters + kBoxMarginMeters);
    ASSERT_TRUE(box);
    for (int i = 0; i < 20000; ++i) {
      // Distance mostly close to the reach, bearing anywhere.
      const double dist = kReachMeters * (i % 2 ? 1 + (unit(rng) - 0.5) * 1e-6 : unit(rng) * 1.2);
      const double bearing = unit(rng) * 2 * kPi;
      const double phi1 = c[0] * kPi / 180, lam1 = c[1] * kPi / 180, d = dist / kEarthRadiusMeters;
      const double phi2 = std::asin(std::sin(phi1) * std::cos(d) + std::cos(phi1) * std::sin(d) * std::cos(bearing));
      double lam2 = lam1 + std::atan2(std::sin(bearing) * std::sin(d) * std::cos(phi1),
                                      std::cos(d) - std::sin(phi1) * std::sin(phi2));
      double lat = phi2 * 180 / kPi;
      double lng = std::remainder(lam2 * 180 / kPi, 360.0);
      if (haversineMeters(c[0], c[1], lat, lng) <= kReachMeters) {
        ++accepted;
        EXPECT_TRUE(inside(*box, lat, lng)) << "centre " << c[0] << "," << c[1] << " point " << lat << "," << lng;
      }
    }
  }
  EXPECT_GT(accepted, 100000);
}

// A point dist metres from (lat, lng) along bearing (radians), longitude in [-180, 180].
std::pair<double, double> pointFrom(double lat, double lng, double dist, double bearing) {
  const double phi1 = lat * kPi / 180, lam1 = lng * kPi / 180, d = dist / kEarthRadiusMeters;
  const double phi2 = std::asin(std::sin(phi1) * std::cos(d) + std::cos(phi1) * std::sin(d) * std::cos(bearing));
  const double lam2 = lam1 + std::atan2(std::sin(bearing) * std::sin(d) * std::cos(phi1),
                                        std::cos(d) - std::sin(phi1) * std::sin(phi2));
  return {phi2 * 180 / kPi, std::remainder(lam2 * 180 / kPi, 360.0)};
}

// A centre outside the usual ranges: the formula measures from the position
// it stands for (mirrored past a pole, a longitude some turns away), so
// points around that position are accepted, and every one accepted lies in
// the reach box, which stays tight while the values are moderate and grows
// with the rounding of large ones.
TEST(ReachBox, HoldsEveryPointTheFormulaAcceptsFromAnOutOfRangeCentre) {
  struct Case {
    double lat, lng;          // the centre as asked
    double usualLat, usualLng;  // the position it stands for
    double widestMeters;      // the box's half-height at most
  };
  const Case cases[] = {
      {91, 0, 89, 180, 3010},
      {95, 0, 85, 180, 3010},
      {-156.4386, 133.3441, -23.5614, -46.6559, 3010},
      {90.014, 220, 89.986, 40, 3010},
      {-90.01, 190, -89.99, 10, 3010},
      {0.001, 540, 0.001, 180, 3010},
      {12.5, -180.02, 12.5, 179.98, 3010},
      {-23.5614 + 360 * 1048576, -46.6559 - 360 * 4096, -23.5614, -46.6559, 4000},
      {1e10, 7, -80, 7, 12000},
      {1e13, 1, -80, 1, 4e5},
      {5e13, 5e13, -40, -40, 1.5e6},
      {1e14, -1e14, -80, 80, 2e6},
  };
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> unit(0, 1);
  for (const auto& c : cases) {
    auto box = reachBox(c.lat, c.lng, kReachMeters);
    ASSERT_TRUE(box) << c.lat << "," << c.lng;
    const double halfHeight = (box->lat.hi - box->lat.lo) / 2 * kPi / 180 * kEarthRadiusMeters;
    EXPECT_LE(halfHeight, c.widestMeters) << c.lat << "," << c.lng;
    EXPECT_TRUE(inside(*box, c.usualLat, std::remainder(c.usualLng, 360.0))) << c.lat << "," << c.lng;
    // A third of the points close to the reach around the usual position, a
    // third up to 40 times as far (rounding of large values stretches what
    // the formula accepts that far and more), the rest anywhere in a box half
    // as large again as the reach box.
    const bool allLongitudes = box->lng.lo == -180 && box->lng.hi == 180;
    auto spread = [&](const DegreeRange& r) { return (r.lo + r.hi) / 2 + (unit(rng) - 0.5) * 1.5 * (r.hi - r.lo); };
    int accepted = 0;
    for (int i = 0; i < 30000; ++i) {
      double lat, lng;
      if (i % 3 < 2) {
        const double dist = i % 3 ? kReachMeters * (1 + (unit(rng) - 0.5) * 1e-5) : kReachMeters * std::pow(40, unit(rng));
        std::tie(lat, lng) = pointFrom(c.usualLat, c.usualLng, dist, unit(rng) * 2 * kPi);
      } else {
        lat = std::clamp(spread(box->lat), -90.0, 90.0);
        lng = allLongitudes ? (unit(rng) - 0.5) * 360 : std::remainder(spread(box->lng), 360.0);
      }
      if (haversineMeters(c.lat, c.lng, lat, lng) <= kReachMeters) {
        ++accepted;
        EXPECT_TRUE(inside(*box, lat, lng)) << "centre " << c.lat << "," << c.lng << " point " << lat << "," << lng;
      }
    }
    EXPECT_GT(accepted, 1000) << c.lat << "," << c.lng;
  }
  // Values too large for the formula to place anything: the whole sphere.
  auto all = reachBox(1e300, -1e300, kReachMeters);
  ASSERT_TRUE(all);
  EXPECT_TRUE(inside(*all, -90, -180) && inside(*all, 90, 180));
  EXPECT_FALSE(reachBox(NAN, 0, kReachMeters));
}

}  // namespace
}  // namespace velmio::matching
