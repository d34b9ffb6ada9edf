#include "matching/search_box.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "matching/geo.hpp"

namespace velmio::matching {
namespace {

constexpr double kDegreesPerRadian = 180 / kPi;
constexpr DegreeRange kAllLongitudes{-180, 180};

bool inUsualRanges(double lat, double lng) { return lat >= -90 && lat <= 90 && lng >= -180 && lng <= 180; }

struct Position {
  double lat = 0;
  double lng = 0;
};

// The position in the usual ranges on the sphere that a finite (lat, lng)
// stands for in the distance formula, whose value depends only on the unit
// vectors of its two points. Each step is exact in floating point (fmod, and
// subtractions of values within a factor of two of each other) except the
// half turn added to a mirrored longitude, which may round by half an ulp.
Position usualEquivalent(double lat, double lng) {
  Position p{std::fmod(lat, 360), lng};  // (-360, 360)
  if (p.lat >= 180) p.lat -= 360;
  if (p.lat < -180) p.lat += 360;  // [-180, 180)
  if (p.lat > 90) {
    p.lat = 180 - p.lat;
    p.lng += 180;
  } else if (p.lat < -90) {
    p.lat = -180 - p.lat;
    p.lng += 180;
  }
  p.lng = std::fmod(p.lng, 360);  // (-360, 360)
  if (p.lng > 180) p.lng -= 360;
  if (p.lng < -180) p.lng += 360;
  return p;
}

// A bound, in radians, on how far rounding moves what the formula measures
// for a centre of this size: the conversions to radians and the differences
// with a stored coordinate each round relative to the largest value taking
// part, and the centre's usual equivalent (with pi and the radian
// conversion rounded) is off its exact position by as much. Sixteen units
// of rounding per degree of magnitude is several times what these steps add
// up to.
double roundingRadians(double lat, double lng) {
  return 16 * std::numeric_limits<double>::epsilon() * (std::fabs(lat) + std::fabs(lng) + 360) /
         kDegreesPerRadian;
}

// The angle around the usual equivalent of an out-of-range centre that holds
// every position the formula accepts within reachMeters of it. The formula
// computes a = sin^2(dLat/2) + cos(lat1) cos(lat2) sin^2(dLng/2) from rounded
// radians; with rounding e, that is the exact a of the two points moved by
// at most e each, give or take e (the cos(lat2) factor), and a few units of
// rounding of its own. Accepted: a <= sin^2(reach / 2R), so the exact angle
// is at most 2 asin(sqrt(that + e + tiny)), plus the moves.
double outOfRangeReachRadians(double lat, double lng, double reachMeters) {
  const double e = roundingRadians(lat, lng);
  const double half = std::sin(reachMeters / kEarthRadiusMeters / 2);
  const double a = std::min(1.0, half * half + e + 1e-13);
  return 2 * std::asin(std::sqrt(a)) + 3 * e;
}

}  // namespace

std::optional<EndBox> boxAround(double lat, double lng, double radiusMeters) {
  if (!std::isfinite(lat) || !std::isfinite(lng) || !std::isfinite(radiusMeters)) return std::nullopt;
  if (lat < -90 || lat > 90 || lng < -180 || lng > 180) return std::nullopt;

  // Angular radius of the circle. Every point of it differs from the centre by
  // at most that much in latitude.
  const double delta = radiusMeters / kEarthRadiusMeters;
  const double deltaDeg = delta * kDegreesPerRadian;
  EndBox box;
  box.lat = {lat - deltaDeg, lat + deltaDeg};

  // A circle that holds a pole spans every longitude.
  if (box.lat.lo <= -90 || box.lat.hi >= 90 || delta >= kPi / 2) {
    box.lng = kAllLongitudes;
    return box;
  }
  // Otherwise its widest longitude offset is at the tangent points:
  // sin(dLng) = sin(delta) / cos(lat).
  const double ratio = std::sin(delta) / std::cos(lat / kDegreesPerRadian);
  if (!(ratio < 1)) {
    box.lng = kAllLongitudes;
    return box;
  }
  const double dLngDeg = std::asin(ratio) * kDegreesPerRadian;
  box.lng = {lng - dLngDeg, lng + dLngDeg};
  // Across the 180th meridian the circle wraps to the other side: no longitude bound.
  if (box.lng.lo < -180 || box.lng.hi > 180) box.lng = kAllLongitudes;
  return box;
}

bool measurable(double lat, double lng) {
  return std::fabs(lat) <= kMeasurableDegrees && std::fabs(lng) <= kMeasurableDegrees;  // false for NaN too
}

std::optional<EndBox> reachBox(double lat, double lng, double reachMeters) {
  if (!std::isfinite(lat) || !std::isfinite(lng)) return std::nullopt;
  if (inUsualRanges(lat, lng)) return boxAround(lat, lng, reachMeters + kBoxMarginMeters);
  const Position p = usualEquivalent(lat, lng);
  const double radius = outOfRangeReachRadians(lat, lng, reachMeters) * kEarthRadiusMeters;
  return boxAround(p.lat, p.lng, radius + kBoxMarginMeters);
}

std::string pgBoxText(const EndBox& box) {
  return fmt::format("({},{}),({},{})", box.lng.lo, box.lat.lo, box.lng.hi, box.lat.hi);
}

std::optional<SearchBox> searchBoxFor(double pickupLat, double pickupLng, double dropoffLat,
                                      double dropoffLng) {
  auto origin = reachBox(pickupLat, pickupLng, kReachMeters);
  auto dest = reachBox(dropoffLat, dropoffLng, kReachMeters);
  if (!origin || !dest) return std::nullopt;
  return SearchBox{*origin, *dest};
}

}  // namespace velmio::matching
