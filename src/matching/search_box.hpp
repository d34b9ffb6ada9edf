#pragma once
// The coordinate box that narrows the candidate statement of the match search.
//
// The search keeps a ride when its origin lies within kReachMeters of the
// pickup and its destination within kReachMeters of the drop-off, measured by
// haversineMeters. The box around each end is a superset of that circle, so
// the statement can leave out rides that cannot pass while the exact test in
// memory still decides every result.
#include <optional>
#include <string>

namespace velmio::matching {

inline constexpr double kReachMeters = 3000;
// Added to the reach when drawing the box, so that rounding in the distance
// formula can never put a point inside the circle and outside the box.
inline constexpr double kBoxMarginMeters = 1;

struct DegreeRange {
  double lo = 0;
  double hi = 0;  // inclusive
};

struct EndBox {
  DegreeRange lat;
  DegreeRange lng;  // the whole [-180, 180] when the circle reaches a pole or the 180th meridian
};

// The box on stored coordinates within [-90, 90] x [-180, 180] that holds every
// point at most radiusMeters from (lat, lng). Nullopt when no exact box exists
// for the point: a non-finite value, a latitude outside [-90, 90] or a
// longitude outside [-180, 180] (reachBox draws the box for those).
std::optional<EndBox> boxAround(double lat, double lng, double radiusMeters);

// The box holding every position in the usual ranges that haversineMeters
// can put within reachMeters of (lat, lng), for any finite (lat, lng):
//  - in the usual ranges, boxAround(lat, lng, reachMeters + kBoxMarginMeters);
//  - otherwise the formula still measures from a point of the sphere (a
//    latitude past a pole is the point mirrored across it, half a turn of
//    longitude away; a longitude repeats every full turn), so the box is drawn
//    around that point, widened by a bound on the rounding the formula
//    incurs on large values (millimetres at a few hundred degrees, under 2 m
//    at a million, about 7 km at 1e10, the whole sphere from about 1e16).
// Nullopt for a non-finite value, from which every distance is NaN (the
// search never has one: a parameter that is no finite number counts as 0).
std::optional<EndBox> reachBox(double lat, double lng, double reachMeters);

// The largest coordinate, in degrees, that the distance formula still
// measures from a place: beyond it the formula's own rounding grows past
// kilometres and then past the whole sphere, so what it accepts there is
// rounding noise and would take a read of every open ride to reproduce. A
// search with a coordinate beyond it (or not finite) matches no ride.
inline constexpr double kMeasurableDegrees = 1e9;
bool measurable(double lat, double lng);

struct SearchBox {
  EndBox origin;
  EndBox dest;
};

// The box as PostgreSQL box text for point(longitude, latitude) values,
// "(lngLo,latLo),(lngHi,latHi)", each number in the shortest text that reads
// back to the same double (the box's <@ test includes its edges).
std::string pgBoxText(const EndBox& box);

// Both ends' reach boxes, or nullopt when either end has none.
std::optional<SearchBox> searchBoxFor(double pickupLat, double pickupLng, double dropoffLat,
                                      double dropoffLng);

}  // namespace velmio::matching
