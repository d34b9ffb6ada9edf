// What a driver has to answer, and where a booking stands.
#include <string>
#include <utility>

#include "auth/gates.hpp"
#include "bookings/enrich.hpp"
#include "bookings/handlers.hpp"
#include "bookings/pending_page.hpp"
#include "routing/reply.hpp"
#include "db/sql_args.hpp"

namespace velmio {
namespace {

// One statement whatever the list's length: each request with its ride and
// its passenger, the three rows side by side and split at the marker columns.
// The passenger is an outer join so a request whose user row is gone is
// still listed, without "passenger". NULL parameters mean "from the newest"
// and "no limit".
constexpr const char* kRideMarker = "|ride";
constexpr const char* kPassengerMarker = "|passenger";
constexpr const char* kPendingBookings =
    "SELECT b.*, NULL AS \"|ride\", r.*, NULL AS \"|passenger\", u.* "
    "FROM \"Booking\" b JOIN \"Ride\" r ON b.\"rideId\" = r.id LEFT JOIN \"User\" u ON u.id = b.\"passengerId\" "
    "WHERE r.\"driverId\" = $1 AND b.status = 'REQUESTED'::\"BookingStatus\" "
    "AND ($2::timestamptz IS NULL OR (date_trunc('milliseconds', b.\"updatedAt\"), b.id) < ($2::timestamptz, $3)) "
    "ORDER BY date_trunc('milliseconds', b.\"updatedAt\") DESC, b.id DESC LIMIT $4";
constexpr const char* kBookingById = "SELECT * FROM \"Booking\" WHERE id = $1";

// The booking of one joined row, with "ride" and "passenger" from the
// columns after each marker.
RowMap pendingBooking(const db::Result& r, int row, UserView view) {
  RowMap booking;
  RowMap ride;
  RowMap passenger;
  RowMap* into = &booking;
  for (int c = 0; c < r.cols(); ++c) {
    const std::string_view name = r.colName(c);
    if (name == kRideMarker) into = &ride;
    else if (name == kPassengerMarker) into = &passenger;
    else (*into)[std::string(name)] = columnValue(r, row, c);
  }
  booking["ride"] = Json(std::move(ride));
  if (auto id = passenger.find("id"); id != passenger.end() && id->second.isString()) {
    shapeUser(passenger, view);
    booking["passenger"] = Json(std::move(passenger));
  }
  return booking;
}

}  // namespace

asio::awaitable<Reply> handleGetPendingBookings(App& app, const Request& req) {
  const std::string driverId = req.queryParam("driverId");
  GateResult gate = requireSelf(app, req, driverId);
  if (!gate) co_return gate.reply;
  PendingPageParse parsed = parsePendingPage(req.queryParam("limit"), req.queryParam("before"));
  if (parsed.error) co_return writeError(400, *parsed.error);
  const PendingPage& page = parsed.page;

  auto op = app.pool->query(kPendingBookings, args(driverId, page.beforeTime, page.beforeId, page.limit));
  db::Result r = co_await std::move(op);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  // Requests only: nobody rides together yet, so the passenger shows the public view.
  const UserView view = userViewForRole(gate.claims->role);
  JsonArray list;
  if (r.ok()) {
    list.reserve(r.rows());
    for (int row = 0; row < r.rows(); ++row) list.emplace_back(pendingBooking(r, row, view));
  }
  co_return writeJSON(200, Json(std::move(list)));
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
  auto enrich = enrichBooking(app, booking, WithPassenger::No, caller.claims->role);
  co_await std::move(enrich);

  const std::string* passengerId = textMember(booking, "passengerId");
  const RowMap* ride = objectMember(booking, "ride");
  const std::string* driverId = ride ? textMember(*ride, "driverId") : nullptr;
  GateResult gate = requireOneOf(app, req, {passengerId ? *passengerId : "", driverId ? *driverId : ""});
  if (!gate) co_return gate.reply;
  co_return writeJSON(200, Json(std::move(booking)));
}

}  // namespace velmio
