// The driver starts and completes a ride: start only from OPEN, complete only
// from IN_PROGRESS. The state check is part of the update itself, so of two
// calls at once only one can pass. Bookings are not touched.
#include <string>

#include "bookings/access.hpp"
#include "bookings/handlers.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "db/sql_args.hpp"

namespace velmio {
namespace {

struct TripRequest {
  std::string rideId;
};

const Fields<TripRequest>& tripFields() {
  static const Fields<TripRequest> fields = {field("rideId", &TripRequest::rideId)};
  return fields;
}

struct Move {
  const char* sql;     // the update, conditional on the state it leaves
  const char* refusal;  // the 409 message, followed by the current status
};

constexpr Move kStart = {
    "UPDATE \"Ride\" SET status = 'IN_PROGRESS'::\"RideStatus\", \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE id = $1 AND status = 'OPEN'::\"RideStatus\" RETURNING *",
    "So uma corrida OPEN pode ser iniciada; status atual: "};
constexpr Move kComplete = {
    "UPDATE \"Ride\" SET status = 'COMPLETED'::\"RideStatus\", \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE id = $1 AND status = 'IN_PROGRESS'::\"RideStatus\" RETURNING *",
    "So uma corrida IN_PROGRESS pode ser concluida; status atual: "};
constexpr const char* kRideStatus = "SELECT status::text FROM \"Ride\" WHERE id = $1";

// Only the ride's driver (or an administrator) moves it on.
asio::awaitable<Reply> moveRide(App& app, const Request& req, const Move& move) {
  TripRequest in;
  if (auto bad = readBody(req, in, tripFields())) co_return *bad;
  GateResult caller = requireSignedIn(app, req);
  if (!caller) co_return caller.reply;

  auto lookup = rideDriver(app, in.rideId);
  IdLookup driver = co_await std::move(lookup);
  if (auto refused = refuseUnlessDriver(app, req, driver)) co_return *refused;

  auto update = app.pool->query(move.sql, args(in.rideId));
  db::Result r = co_await std::move(update);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  RowsResult rows = rowsToMaps(r);
  if (!rows.rows.empty()) co_return writeJSON(200, Json(std::move(rows.rows.front())));

  // Nothing changed: the ride is in another state (or is gone meanwhile).
  auto read = app.pool->query(kRideStatus, args(in.rideId));
  db::Result current = co_await std::move(read);
  if (current.sendFailed()) co_return writeError(500, "Erro: " + current.error()->text);
  if (!current.ok() || current.rows() == 0) co_return writeError(404, "");
  co_return writeError(409, move.refusal + std::string(current.text(0, 0)) + ".");
}

}  // namespace

asio::awaitable<Reply> handleStartTrip(App& app, const Request& req) {
  auto op = moveRide(app, req, kStart);
  co_return co_await std::move(op);
}

asio::awaitable<Reply> handleCompleteTrip(App& app, const Request& req) {
  auto op = moveRide(app, req, kComplete);
  co_return co_await std::move(op);
}

}  // namespace velmio
