#pragma once
// Scoring and ordering of match results.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace velmio::matching {

inline constexpr double kMeetingPointFromMeters = 300;
inline constexpr double kMeetingPointWithinMeters = 1200;
inline constexpr int kMinScore = 60;
inline constexpr int kMaxScore = 99;

// Whether both distances are within the reach (3000 m inclusive). A distance
// that is not a number (from a stored NaN coordinate) is out of reach.
bool withinReach(double originDistM, double destDistM);

// 0.5 * ((100 - o/3000*20) + (100 - d/3000*20)), truncated toward zero and
// held within [60, 99]. Distances must be within reach.
int matchScore(double originDistM, double destDistM);

// Rating shown for a driver: 5 when the average is exactly 0, else the average
// rounded to one decimal.
double shownRating(double average);

struct NearestPoint {
  std::size_t index = 0;  // into the energy point list
  double distanceMeters = 0;
};

// The energy point nearest to (lat, lng): each point's lat/lng read with
// toFloat (a value that does not convert counts as 0); on a tie the earlier
// point stays. Nullopt for an empty list.
std::optional<NearestPoint> nearestEnergyPoint(double lat, double lng, const std::vector<JsonObject>& points);

// Whether a match whose origin is originDistM from the pickup gets the nearest
// point as its suggested meeting point.
bool suggestsMeetingPoint(double originDistM, const std::optional<NearestPoint>& nearest);

// Orders by descending score the way the service always has: for each i, for
// each later j, swap i and j when score(i) < score(j). Equal scores keep the
// order this exchange leaves them in (it is not a stable sort).
template <class T, class Score>
void exchangeOrder(std::vector<T>& items, Score score) {
  for (std::size_t i = 0; i < items.size(); ++i)
    for (std::size_t j = i + 1; j < items.size(); ++j)
      if (score(items[i]) < score(items[j])) std::swap(items[i], items[j]);
}

}  // namespace velmio::matching
