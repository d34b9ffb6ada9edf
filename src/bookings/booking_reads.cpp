// What a driver has to answer, and where a booking stands.
#include <string>

#include "auth/gates.hpp"
#include "bookings/access.hpp"
#include "bookings/enrich.hpp"
#include "bookings/handlers.hpp"
#include "core/sql_args.hpp"
#include "core/reply.hpp"

namespace velmio {
namespace {

constexpr const char* kPendingBookings =
    "SELECT b.* FROM \"Booking\" b JOIN \"Ride\" r ON b.\"rideId\" = r.id "
    "WHERE r.\"driverId\" = $1 AND b.status = 'REQUESTED'::\"BookingStatus\"";
constexpr const char* kBookingById = "SELECT * FROM \"Booking\" WHERE id = $1";

}  // namespace

asio::awaitable<Reply> handleGetPendingBookings(App& app, const Request& req) {
  const std::string driverId = req.queryParam("driverId");
  GateResult gate = requireSelf(app, req, driverId);
  if (!gate) co_return gate.reply;

  auto op = app.pool->query(kPendingBookings, args(driverId));
  db::Result r = co_await std::move(op);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  RowsResult rows = rowsToMaps(r);
  for (RowMap& booking : rows.rows) {
    auto withPassenger = addPassenger(app, booking);
    co_await std::move(withPassenger);
    auto withRide = addRide(app, booking, WithDriver::No);
    co_await std::move(withRide);
  }
  co_return writeJSON(200, toJsonList(std::move(rows.rows)));
}

// Readable by the booking's passenger, its ride's driver and administrators.
asio::awaitable<Reply> handleGetBookingStatus(App& app, const Request& req) {
  GateResult caller = requireSignedIn(app, req);
  if (!caller) co_return caller.reply;

  auto op = app.pool->query(kBookingById, args(req.queryParam("bookingId")));
  db::Result r = co_await std::move(op);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  RowsResult rows = rowsToMaps(r);
  if (rows.rows.empty()) co_return writeError(404, "");

  RowMap booking = std::move(rows.rows.front());
  auto withRide = addRide(app, booking, WithDriver::Yes);
  co_await std::move(withRide);

  const std::string* passengerId = textMember(booking, "passengerId");
  const std::string* driverId = nullptr;
  if (auto ride = booking.find("ride"); ride != booking.end()) driverId = textMember(ride->second.obj(), "driverId");
  GateResult gate = requireOneOf(app, req, {passengerId ? *passengerId : "", driverId ? *driverId : ""});
  if (!gate) co_return gate.reply;
  co_return writeJSON(200, Json(std::move(booking)));
}

}  // namespace velmio
