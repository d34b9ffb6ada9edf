#pragma once
// The energy-point statement of the match search.
#include <string>
#include <vector>

#include "db/db.hpp"

namespace velmio::matching {

// Every active energy point, in table order.
extern const char* const kActiveEnergyPointsSql;
// The active energy points that can be a meeting point for a pickup: those in
// the box ($1, PostgreSQL box text over point(lng, lat)) around it, plus every
// point whose position is outside the usual ranges, NaN or NULL (read as 0),
// which the distance formula may still put near the pickup. In table order, as
// the unbounded statement returns them, so that the earlier of two equally
// near points stays the same.
extern const char* const kNearbyActiveEnergyPointsSql;

struct EnergyPointQuery {
  const char* sql;
  std::vector<db::Arg> args;
};
// The bounded statement when the pickup has a box, else the unbounded one.
EnergyPointQuery energyPointQuery(double pickupLat, double pickupLng);

}  // namespace velmio::matching
