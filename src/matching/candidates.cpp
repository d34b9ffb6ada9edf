#include "matching/candidates.hpp"

#include "matching/pg_values.hpp"
#include "matching/rfc3339.hpp"

namespace velmio::matching {

#define VELMIO_CANDIDATES_COLUMNS                                                                 \
  "SELECT r.id, r.\"driverId\", r.\"originName\", r.\"originLat\", r.\"originLng\", r.\"destName\", " \
  "r.\"destLat\", r.\"destLng\", r.price, r.\"availableSeats\", r.\"startTime\", r.status, "          \
  "u.name, u.avatar, v.model, v.plate "
#define VELMIO_CANDIDATES_WHERE                                                  \
  "LEFT JOIN \"Vehicle\" v ON v.\"driverId\" = u.id AND v.verified = true "        \
  "WHERE r.status = 'OPEN'::\"RideStatus\" AND r.\"startTime\" >= $1"
#define VELMIO_CANDIDATES_SELECT \
  VELMIO_CANDIDATES_COLUMNS "FROM \"Ride\" r JOIN \"User\" u ON r.\"driverId\" = u.id " VELMIO_CANDIDATES_WHERE
// The bounded form looks each driver up by key: the planner cannot tell how
// few rides the box leaves and would otherwise hash the whole "User" table.
// (An inner lateral join drops a ride without a driver exactly as the join does.)
#define VELMIO_BOUNDED_CANDIDATES_SELECT                                                              \
  VELMIO_CANDIDATES_COLUMNS                                                                           \
  "FROM \"Ride\" r JOIN LATERAL (SELECT id, name, avatar FROM \"User\" WHERE id = r.\"driverId\" OFFSET 0) u " \
  "ON true " VELMIO_CANDIDATES_WHERE

// Coordinates in the usual ranges. The route index covers exactly these rows
// (the same text is its predicate); the rest is found through the small index
// of odd coordinates.
#define VELMIO_USUAL_COORDINATES                                                         \
  "r.\"originLat\" BETWEEN -90 AND 90 AND r.\"originLng\" BETWEEN -180 AND 180 AND "      \
  "r.\"destLat\" BETWEEN -90 AND 90 AND r.\"destLng\" BETWEEN -180 AND 180"

const char* const kCandidatesSql = VELMIO_CANDIDATES_SELECT;

const char* const kBoundedCandidatesSql =
    VELMIO_BOUNDED_CANDIDATES_SELECT
    " AND ((point(r.\"originLng\", r.\"originLat\") <@ $2::box AND "
    "point(r.\"destLng\", r.\"destLat\") <@ $3::box AND " VELMIO_USUAL_COORDINATES
    ") OR NOT (" VELMIO_USUAL_COORDINATES "))";

CandidateQuery candidateQuery(SysTime threshold, const std::optional<SearchBox>& box) {
  std::string when = rfc3339Utc(threshold);
  if (!box) return {kCandidatesSql, {when}};
  const SearchBox& b = *box;
  return {kBoundedCandidatesSql, {when, pgBoxText(b.origin), pgBoxText(b.dest)}};
}

std::variant<Candidate, std::string> readCandidate(const db::Result& r, int row) {
  Candidate c;
  struct TextCol {
    int col;
    std::string* into;
  };
  const TextCol required[] = {{0, &c.rideId}, {1, &c.driverId}, {2, &c.originName}, {5, &c.destName}, {12, &c.driverName}};
  for (const auto& t : required) {
    if (r.isNull(row, t.col)) return unreadableColumn(r, row, t.col, "a text");
    *t.into = std::string(r.text(row, t.col));
  }
  if (r.isNull(row, 11)) return unreadableColumn(r, row, 11, "a text");

  struct FloatCol {
    int col;
    double* into;
  };
  const FloatCol floats[] = {{3, &c.originLat}, {4, &c.originLng}, {6, &c.destLat}, {7, &c.destLng}, {8, &c.price}};
  for (const auto& f : floats) {
    auto v = pgDouble(r, row, f.col);
    if (!v) return unreadableColumn(r, row, f.col, "a number");
    *f.into = *v;
  }
  auto seats = pgInt(r, row, 9);
  if (!seats) return unreadableColumn(r, row, 9, "an integer");
  c.seats = *seats;
  auto start = r.isNull(row, 10) ? std::nullopt : parsePgTimestamp(r.text(row, 10));
  if (!start) return unreadableColumn(r, row, 10, "a date and time");
  c.startTime = *start;

  c.driverAvatar = r.isNull(row, 13) ? "" : std::string(r.text(row, 13));
  c.vehicleModel = r.isNull(row, 14) ? kDefaultVehicleModel : std::string(r.text(row, 14));
  c.vehiclePlate = r.isNull(row, 15) ? "" : std::string(r.text(row, 15));
  return c;
}

}  // namespace velmio::matching
