// A passenger asks for a seat: the booking starts REQUESTED and the ride's
// driver is notified. Ride state and free seats are deliberately not checked.
#include <string>

#include "auth/gates.hpp"
#include "bookings/booking_notices.hpp"
#include "bookings/enrich.hpp"
#include "bookings/handlers.hpp"
#include "core/sql_args.hpp"
#include "core/reply.hpp"
#include "core/uuid.hpp"

namespace velmio {
namespace {

struct BookingRequest {
  std::string rideId;
  std::string passengerId;
  std::string pickupName;
  double pickupLat = 0;
  double pickupLng = 0;
  std::string dropoffName;
  double dropoffLat = 0;
  double dropoffLng = 0;
  double priceShare = 0;
};

const Fields<BookingRequest>& bookingFields() {
  using B = BookingRequest;
  static const Fields<B> fields = {
      field("rideId", &B::rideId),         field("passengerId", &B::passengerId),
      field("pickupName", &B::pickupName), field("pickupLat", &B::pickupLat),
      field("pickupLng", &B::pickupLng),   field("dropoffName", &B::dropoffName),
      field("dropoffLat", &B::dropoffLat), field("dropoffLng", &B::dropoffLng),
      field("priceShare", &B::priceShare),
  };
  return fields;
}

constexpr const char* kInsertBooking =
    "INSERT INTO \"Booking\" (id, \"rideId\", \"passengerId\", \"pickupName\", \"pickupLat\", \"pickupLng\", "
    "\"dropoffName\", \"dropoffLat\", \"dropoffLng\", \"priceShare\", status) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, 'REQUESTED'::\"BookingStatus\") RETURNING *";

}  // namespace

asio::awaitable<Reply> handleCreateBooking(App& app, const Request& req) {
  BookingRequest in;
  if (auto bad = readBody(req, in, bookingFields())) co_return *bad;
  GateResult gate = requireSelf(app, req, in.passengerId);
  if (!gate) co_return gate.reply;

  auto insert = app.pool->query(kInsertBooking, args(newUuid(), in.rideId, in.passengerId, in.pickupName,
                                                     in.pickupLat, in.pickupLng, in.dropoffName,
                                                     in.dropoffLat, in.dropoffLng, in.priceShare));
  db::Result r = co_await std::move(insert);
  RowsResult rows = rowsToMaps(r);
  if (rows.rows.empty())
    co_return writeError(500, "Erro: " + (rows.error ? rows.error->text : std::string("no rows in result set")));

  RowMap booking = std::move(rows.rows.front());
  auto withRide = addRide(app, booking, WithDriver::Yes);
  co_await std::move(withRide);
  auto withPassenger = addPassenger(app, booking);
  co_await std::move(withPassenger);

  auto notice = notifyBookingRequested(app, booking);
  co_await std::move(notice);
  co_return writeJSON(201, Json(std::move(booking)));
}

}  // namespace velmio
