/*
 * Computes distances on a sphere with the haversine formula, in radians internally.
 */
#include "matching/geo.hpp"

#include <cmath>

namespace velmio::matching {

double haversineMeters(double lat1, double lng1, double lat2, double lng2) {
  const double phi1 = lat1 * kPi / 180;
  const double phi2 = lat2 * kPi / 180;
  const double dPhi = (lat2 - lat1) * kPi / 180;
  const double dLambda = (lng2 - lng1) * kPi / 180;
  const double a = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                   std::cos(phi1) * std::cos(phi2) * std::sin(dLambda / 2) * std::sin(dLambda / 2);
  const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  // Radius times central angle: one degree of latitude is pi/180, so about 111195 metres.
  return kEarthRadiusMeters * c;
}

}  // namespace velmio::matching
