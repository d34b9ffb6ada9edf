#include "matching/energy_points.hpp"

#include "matching/score.hpp"
#include "matching/search_box.hpp"

namespace velmio::matching {

#define VELMIO_ENERGY_POINTS_SELECT \
  "SELECT id, name, type, address, lat, lng FROM \"EnergyPoint\" WHERE \"isActive\" = true"
// Positions in the usual ranges; the position index covers exactly these rows
// (the same text is its predicate), the rest is found through the small index
// of odd positions.
#define VELMIO_USUAL_POSITION "lat BETWEEN -90 AND 90 AND lng BETWEEN -180 AND 180"

const char* const kActiveEnergyPointsSql = VELMIO_ENERGY_POINTS_SELECT;

// ctid order is the order of the table itself, the one a plain scan returns.
const char* const kNearbyActiveEnergyPointsSql =
    VELMIO_ENERGY_POINTS_SELECT " AND ((point(lng, lat) <@ $1::box AND " VELMIO_USUAL_POSITION
    ") OR (" VELMIO_USUAL_POSITION ") IS NOT TRUE) ORDER BY ctid";

EnergyPointQuery energyPointQuery(double pickupLat, double pickupLng) {
  auto box = reachBox(pickupLat, pickupLng, kMeetingPointWithinMeters);
  if (!box) return {kActiveEnergyPointsSql, {}};
  return {kNearbyActiveEnergyPointsSql, {pgBoxText(*box)}};
}

}  // namespace velmio::matching
