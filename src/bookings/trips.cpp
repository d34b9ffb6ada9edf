// The driver starts and completes a ride. Either may be set from any state,
// repeatedly; bookings are not touched.
#include <string>

#include "bookings/access.hpp"
#include "bookings/handlers.hpp"
#include "core/sql_args.hpp"
#include "core/reply.hpp"
#include "core/rows.hpp"

namespace velmio {
namespace {

struct TripRequest {
  std::string rideId;
};

const Fields<TripRequest>& tripFields() {
  static const Fields<TripRequest> fields = {field("rideId", &TripRequest::rideId)};
  return fields;
}

constexpr const char* kStartTrip =
    "UPDATE \"Ride\" SET status = 'IN_PROGRESS'::\"RideStatus\", \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE id = $1 RETURNING *";
constexpr const char* kCompleteTrip =
    "UPDATE \"Ride\" SET status = 'COMPLETED'::\"RideStatus\", \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE id = $1 RETURNING *";

// Only the ride's driver (or an administrator) moves it on.
asio::awaitable<Reply> setRideState(App& app, const Request& req, const char* sql) {
  TripRequest in;
  if (auto bad = readBody(req, in, tripFields())) co_return *bad;
  GateResult caller = requireSignedIn(app, req);
  if (!caller) co_return caller.reply;

  auto lookup = rideDriver(app, in.rideId);
  IdLookup driver = co_await std::move(lookup);
  if (auto refused = refuseUnlessDriver(app, req, driver)) co_return *refused;

  auto update = app.pool->query(sql, args(in.rideId));
  db::Result r = co_await std::move(update);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  RowsResult rows = rowsToMaps(r);
  if (rows.rows.empty()) co_return writeError(404, "");
  co_return writeJSON(200, Json(std::move(rows.rows.front())));
}

}  // namespace

asio::awaitable<Reply> handleStartTrip(App& app, const Request& req) {
  auto op = setRideState(app, req, kStartTrip);
  co_return co_await std::move(op);
}

asio::awaitable<Reply> handleCompleteTrip(App& app, const Request& req) {
  auto op = setRideState(app, req, kCompleteTrip);
  co_return co_await std::move(op);
}

}  // namespace velmio
