/*
 * Judges how well a ride fits a search: whether both ends are near enough, its score, the driver
 * rating to show and the energy point to suggest. matchScore relies on withinReach having passed,
 * and suggestsMeetingPoint takes the result of nearestEnergyPoint.
 */
#include "matching/score.hpp"

#include <cmath>
#include <limits>

#include "matching/geo.hpp"
#include "text/rounding.hpp"
#include "matching/search_box.hpp"
#include "matching/to_float.hpp"

namespace velmio::matching {

bool withinReach(double originDistM, double destDistM) {
  return originDistM <= kReachMeters && destDistM <= kReachMeters;
}

int matchScore(double originDistM, double destDistM) {
  // Each end loses up to 20 points at full reach: 1500 m and 600 m give 90 and 96, so the score is
  // 93.
  const double s = 0.5 * ((100 - originDistM / kReachMeters * 20) + (100 - destDistM / kReachMeters * 20));
  // Non-finite and oversized values are settled before the cast below, which is undefined for a
  // double that int cannot hold.
  if (!std::isfinite(s) || s < kMinScore) return kMinScore;
  if (s >= kMaxScore + 1) return kMaxScore;
  int truncated = static_cast<int>(std::trunc(s));
  if (truncated < kMinScore) return kMinScore;
  if (truncated > kMaxScore) return kMaxScore;
  return truncated;
}

double shownRating(double average) {
  // A driver without a rating summary arrives with the default average of 0 and is shown as 5.
  if (average == 0) average = 5;
  return roundTo(average, 1);
}

std::optional<NearestPoint> nearestEnergyPoint(double lat, double lng, const std::vector<JsonObject>& points) {
  std::optional<NearestPoint> best;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const JsonObject& p = points[i];
    auto latIt = p.find("lat");
    auto lngIt = p.find("lng");
    double pLat = latIt == p.end() ? 0 : toFloat(latIt->second).value;
    double pLng = lngIt == p.end() ? 0 : toFloat(lngIt->second).value;
    double d = haversineMeters(lat, lng, pLat, pLng);
    // A point whose stored position gives no distance (NaN) is never the nearest.
    if (std::isnan(d)) continue;
    if (!best || d < best->distanceMeters) best = NearestPoint{i, d};
  }
  return best;
}

bool suggestsMeetingPoint(double originDistM, const std::optional<NearestPoint>& nearest) {
  return originDistM >= kMeetingPointFromMeters && nearest && nearest->distanceMeters <= kMeetingPointWithinMeters;
}

}  // namespace velmio::matching
