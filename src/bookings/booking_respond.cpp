// The driver answers a booking request; the passenger is told the outcome.
// Any status may follow any other, and the ride itself is left unchanged.
#include <string>

#include "bookings/access.hpp"
#include "bookings/booking_notices.hpp"
#include "bookings/enrich.hpp"
#include "bookings/handlers.hpp"
#include "core/sql_args.hpp"
#include "core/reply.hpp"

namespace velmio {
namespace {

struct RespondRequest {
  std::string bookingId;
  std::string status;
};

const Fields<RespondRequest>& respondFields() {
  static const Fields<RespondRequest> fields = {
      field("bookingId", &RespondRequest::bookingId),
      field("status", &RespondRequest::status),
  };
  return fields;
}

// A status the enum does not hold fails while running and returns no row.
constexpr const char* kSetBookingStatus =
    "UPDATE \"Booking\" SET status = $1::\"BookingStatus\", \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE id = $2 RETURNING *";

}  // namespace

// Only the ride's driver (or an administrator) may answer.
asio::awaitable<Reply> handleRespondBooking(App& app, const Request& req) {
  RespondRequest in;
  if (auto bad = readBody(req, in, respondFields())) co_return *bad;
  GateResult caller = requireSignedIn(app, req);
  if (!caller) co_return caller.reply;

  auto lookup = bookingDriver(app, in.bookingId);
  IdLookup driver = co_await std::move(lookup);
  if (auto refused = refuseUnlessDriver(app, req, driver)) co_return *refused;

  auto update = app.pool->query(kSetBookingStatus, args(in.status, in.bookingId));
  db::Result r = co_await std::move(update);
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  RowsResult rows = rowsToMaps(r);
  if (rows.rows.empty()) co_return writeError(404, "");

  RowMap booking = std::move(rows.rows.front());
  auto withRide = addRide(app, booking, WithDriver::Yes);
  co_await std::move(withRide);
  auto withPassenger = addPassenger(app, booking);
  co_await std::move(withPassenger);

  auto notice = notifyBookingAnswered(app, booking, in.status);
  co_await std::move(notice);
  co_return writeJSON(200, Json(std::move(booking)));
}

}  // namespace velmio
