// GET /matching/stats: headline figures of the service.
#include <cmath>

#include "routing/reply.hpp"
#include "matching/handlers.hpp"
#include "matching/pg_values.hpp"

namespace velmio {
namespace {

constexpr double kKmPerRide = 2.3;

// A count that cannot be read is 0.
asio::awaitable<std::int64_t> count(App& app, const char* sql) {
  db::Result r = co_await app.pool->query(sql);
  // The row test comes before the read so that cell (0, 0) exists; value_or then covers a cell
  // that gives no integer.
  if (!r.ok() || r.rows() == 0) co_return 0;
  co_return matching::pgInt(r, 0, 0).value_or(0);
}

}  // namespace

asio::awaitable<Reply> handleMatchingStats(App& app, const Request& req) {
  // The counts run one after another as separate statements, so they may describe slightly
  // different moments. One that fails shows as 0 and neither stops the others nor changes the 200
  // status.
  const std::int64_t rides = co_await count(app, "SELECT COUNT(*) FROM \"Ride\"");
  const std::int64_t users = co_await count(app, "SELECT COUNT(*) FROM \"User\" WHERE suspended = false");
  const std::int64_t verifiedVehicles =
      co_await count(app, "SELECT COUNT(*) FROM \"Vehicle\" WHERE verified = true");
  const std::int64_t ridesUnderWay =
      co_await count(app, "SELECT COUNT(*) FROM \"Ride\" WHERE status = 'IN_PROGRESS'::\"RideStatus\"");

  // Scaling by 10 around the rounding keeps one decimal: 7 rides give 161 / 10 = 16.1. Rides of
  // every status count here.
  const double km = std::round(static_cast<double>(rides) * kKmPerRide * 10) / 10;
  JsonObject reply;
  reply["ongoingTrajetos"] = Json(static_cast<long long>(ridesUnderWay));
  // The same count also fills condutoresAtivos below, so a change to its statement moves both
  // figures.
  reply["pessoasPar"] = Json(static_cast<long long>(verifiedVehicles));
  reply["kmCompartilhados"] = Json(km);
  reply["usuariosOnline"] = Json(static_cast<long long>(users));
  reply["condutoresAtivos"] = Json(static_cast<long long>(verifiedVehicles));
  co_return writeJSON(200, Json(std::move(reply)));
}

}  // namespace velmio
