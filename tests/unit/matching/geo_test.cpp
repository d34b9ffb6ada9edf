// Distances and the search box.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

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
  EXPECT_FALSE(searchBoxFor(0, 0, 95, 0));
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

}  // namespace
}  // namespace velmio::matching
