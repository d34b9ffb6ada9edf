// GET /matching: open rides whose origin is within 3 km of the pickup and
// whose destination is within 3 km of the drop-off, scored and ordered.
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "matching/candidates.hpp"
#include "matching/energy_points.hpp"
#include "text/float_text.hpp"
#include "matching/geo.hpp"
#include "matching/handlers.hpp"
#include "matching/json_number.hpp"
#include "matching/pg_values.hpp"
#include "matching/rfc3339.hpp"
#include "text/rounding.hpp"
#include "matching/score.hpp"
#include "matching/search_box.hpp"
#include "db/sql_args.hpp"

namespace velmio {
namespace {

using namespace matching;

constexpr auto kCandidateWindow = std::chrono::hours(720);

constexpr const char* kDriverRatings =
    "SELECT \"receiverId\", AVG(stars)::double precision, COUNT(*) FROM \"Rating\" "
    "WHERE \"receiverId\" = ANY($1::text[]) GROUP BY \"receiverId\"";

struct Match {
  Candidate ride;
  double originDistM = 0;
  double destDistM = 0;
  int score = 0;
};

struct RatingSummary {
  double average = 0;
  std::int64_t count = 0;
};

// The active points that can be the nearest one within reach of the pickup.
asio::awaitable<std::vector<RowMap>> activeEnergyPoints(App& app, double pickupLat, double pickupLng) {
  EnergyPointQuery query = energyPointQuery(pickupLat, pickupLng);
  auto op = app.pool->query(query.sql, std::move(query.args));
  db::Result r = co_await std::move(op);
  RowsResult rows = rowsToMaps(r);
  if (rows.error) co_return std::vector<RowMap>{};
  co_return std::move(rows.rows);
}

// One grouped statement for every matched driver. Drivers it does not cover
// (no ratings, an unreadable row, a failed statement) have no summary.
asio::awaitable<std::map<std::string, RatingSummary>> driverRatings(App& app, const std::vector<std::string>& ids) {
  std::map<std::string, RatingSummary> out;
  db::Result r = co_await app.pool->query(kDriverRatings, args(textArrayLiteral(ids)));
  if (!r.ok()) co_return out;
  for (int i = 0; i < r.rows(); ++i) {
    auto avg = pgDouble(r, i, 1);
    auto count = pgInt(r, i, 2);
    if (r.isNull(i, 0) || !avg || !count) continue;
    out[std::string(r.text(i, 0))] = RatingSummary{*avg, *count};
  }
  co_return out;
}

// Members in name order, as the reply has always listed them. A record
// rather than a map: every qualifying match carries a copy, and a record
// copies with one allocation for its members instead of one per member.
Json meetingPointJson(const RowMap& point, double distanceMeters) {
  auto column = [&point](const char* key) {
    auto it = point.find(key);
    return it == point.end() ? Json(nullptr) : it->second;
  };
  JsonRecord out;
  out.reserve(7);
  out.emplace_back("address", column("address"));
  out.emplace_back("distanceMeters", Json(static_cast<long long>(roundToInt(distanceMeters))));
  out.emplace_back("id", column("id"));
  out.emplace_back("lat", column("lat"));
  out.emplace_back("lng", column("lng"));
  out.emplace_back("name", column("name"));
  out.emplace_back("type", column("type"));
  return out;
}

// Built member by member, moving the candidate's texts: a braced list would
// copy every member once more, and a search may answer hundreds of matches.
Json resultJson(Match&& m, const RatingSummary& rating, const Json& meetingPoint) {
  Candidate& c = m.ride;
  JsonRecord out;
  out.reserve(16);
  auto add = [&out](const char* key, Json value) { out.emplace_back(key, std::move(value)); };
  add("rideId", std::move(c.rideId));
  add("driverId", std::move(c.driverId));
  add("driverName", std::move(c.driverName));
  add("driverAvatar", std::move(c.driverAvatar));
  add("vehicleModel", std::move(c.vehicleModel));
  add("vehiclePlate", std::move(c.vehiclePlate));
  add("originName", std::move(c.originName));
  add("destName", std::move(c.destName));
  add("price", finiteOrNull(c.price));
  add("startTime", isoZ(c.startTime));
  add("score", m.score);
  add("pickupDistanceMeters", Json(static_cast<long long>(roundToInt(m.originDistM))));
  add("dropoffDistanceMeters", Json(static_cast<long long>(roundToInt(m.destDistM))));
  add("driverRating", JsonRecord{{"avg", shownRating(rating.average)},
                                 {"count", Json(static_cast<long long>(rating.count))}});
  add("timeMatchScore", m.score);
  add("suggestedMeetingPoint", meetingPoint);
  return out;
}

}  // namespace

asio::awaitable<Reply> handleFindMatches(App& app, const Request& req) {
  const double pickupLat = floatOr(req.queryParam("pickupLat"), 0);
  const double pickupLng = floatOr(req.queryParam("pickupLng"), 0);
  const double dropoffLat = floatOr(req.queryParam("dropoffLat"), 0);
  const double dropoffLng = floatOr(req.queryParam("dropoffLng"), 0);

  if (!measurable(pickupLat, pickupLng) || !measurable(dropoffLat, dropoffLng))
    co_return writeJSON(200, Json(JsonArray{}));

  auto pointsOp = activeEnergyPoints(app, pickupLat, pickupLng);
  std::vector<RowMap> energyPoints = co_await std::move(pointsOp);

  const SysTime threshold = std::chrono::floor<std::chrono::microseconds>(nowUtc() - kCandidateWindow);
  CandidateQuery query = candidateQuery(threshold, searchBoxFor(pickupLat, pickupLng, dropoffLat, dropoffLng));
  db::Result rows = co_await app.pool->query(query.sql, std::move(query.args));
  if (rows.sendFailed()) {
    logLine("MATCH QUERY ERROR: " + rows.error()->text);
    co_return writeError(500, "Erro no matching: " + rows.error()->text);
  }

  // A failure while the rows were fetched ends the candidate list there.
  const int rowCount = rows.ok() ? rows.rows() : 0;
  std::vector<Match> matches;
  std::vector<std::string> driverIds;
  for (int i = 0; i < rowCount; ++i) {
    auto read = readCandidate(rows, i);
    if (auto* err = std::get_if<std::string>(&read)) {
      logLine("MATCH DEBUG scan err: " + *err);
      continue;
    }
    Match m{std::move(std::get<Candidate>(read))};
    m.originDistM = haversineMeters(pickupLat, pickupLng, m.ride.originLat, m.ride.originLng);
    m.destDistM = haversineMeters(dropoffLat, dropoffLng, m.ride.destLat, m.ride.destLng);
    if (!withinReach(m.originDistM, m.destDistM)) continue;
    m.score = matchScore(m.originDistM, m.destDistM);
    driverIds.push_back(m.ride.driverId);
    matches.push_back(std::move(m));
  }
  logLine(fmt::format("MATCH DEBUG: threshold={} rows_scanned={} raw_matches={}", rfc3339LocalSeconds(threshold),
                      rowCount, matches.size()));

  std::map<std::string, RatingSummary> ratings;
  if (!matches.empty()) ratings = co_await driverRatings(app, driverIds);

  // The nearest point depends only on the pickup: find it once.
  std::optional<NearestPoint> nearest;
  if (!energyPoints.empty()) nearest = nearestEnergyPoint(pickupLat, pickupLng, energyPoints);
  Json meetingPoint = nullptr;
  if (nearest) meetingPoint = meetingPointJson(energyPoints[nearest->index], nearest->distanceMeters);

  // Order on the scores alone, then build each reply object once, in place.
  std::vector<std::size_t> order(matches.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  exchangeOrder(order, [&matches](std::size_t i) { return matches[i].score; });

  const Json noPoint = nullptr;
  JsonArray out;
  out.reserve(matches.size());
  for (std::size_t i : order) {
    Match& m = matches[i];
    auto it = ratings.find(m.ride.driverId);
    RatingSummary rating = it == ratings.end() ? RatingSummary{} : it->second;
    const Json& point = suggestsMeetingPoint(m.originDistM, nearest) ? meetingPoint : noPoint;
    out.push_back(resultJson(std::move(m), rating, point));
  }
  co_return writeJSON(200, Json(std::move(out)));
}

}  // namespace velmio
