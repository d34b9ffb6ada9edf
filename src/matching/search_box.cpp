#include "matching/search_box.hpp"

#include <fmt/format.h>

#include <cmath>

#include "matching/geo.hpp"

namespace velmio::matching {
namespace {

constexpr double kDegreesPerRadian = 180 / kPi;
constexpr DegreeRange kAllLongitudes{-180, 180};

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

std::string pgBoxText(const EndBox& box) {
  return fmt::format("({},{}),({},{})", box.lng.lo, box.lat.lo, box.lng.hi, box.lat.hi);
}

std::optional<SearchBox> searchBoxFor(double pickupLat, double pickupLng, double dropoffLat,
                                      double dropoffLng) {
  const double radius = kReachMeters + kBoxMarginMeters;
  auto origin = boxAround(pickupLat, pickupLng, radius);
  auto dest = boxAround(dropoffLat, dropoffLng, radius);
  if (!origin || !dest) return std::nullopt;
  return SearchBox{*origin, *dest};
}

}  // namespace velmio::matching
