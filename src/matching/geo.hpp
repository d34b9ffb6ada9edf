#pragma once
// Great-circle distances.

namespace velmio::matching {

inline constexpr double kEarthRadiusMeters = 6371000.0;
inline constexpr double kPi = 3.141592653589793;

// Haversine distance in metres between two points given in decimal degrees.
double haversineMeters(double lat1, double lng1, double lat2, double lng2);

}  // namespace velmio::matching
