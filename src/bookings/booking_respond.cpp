// The driver answers a booking request (ACCEPTED or REJECTED); the passenger
// is told the outcome. An acceptance needs a free seat: the ride's
// availableSeats is its capacity, and the ACCEPTED bookings of the ride are
// the seats taken (the stored count itself is left as it is).
#include <string>
#include <variant>

#include "bookings/db_failure.hpp"
#include "bookings/access.hpp"
#include "bookings/booking_notices.hpp"
#include "bookings/enrich.hpp"
#include "bookings/handlers.hpp"
#include "routing/reply.hpp"
#include "db/sql_args.hpp"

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

constexpr std::string_view kAnswers[] = {"ACCEPTED", "REJECTED"};
constexpr std::string_view kNotAnAnswer = "status deve ser ACCEPTED ou REJECTED.";
constexpr std::string_view kRideFull = "Nao ha lugar livre nesta corrida: os aceites ja ocupam todos os lugares.";

bool isAnswer(std::string_view status) {
  for (std::string_view answer : kAnswers)
    if (status == answer) return true;
  return false;
}

// The booking's ride, locked until the answer is stored: two acceptances of
// the last seat take their turns, and the second one counts the first.
constexpr const char* kLockRideOfBooking =
    "SELECT r.\"availableSeats\" FROM \"Ride\" r JOIN \"Booking\" b ON b.\"rideId\" = r.id "
    "WHERE b.id = $1 FOR UPDATE OF r";
constexpr const char* kOtherSeatsTaken =
    "SELECT count(*) FROM \"Booking\" WHERE \"rideId\" = (SELECT \"rideId\" FROM \"Booking\" WHERE id = $1) "
    "AND id <> $1 AND status = 'ACCEPTED'::\"BookingStatus\"";
constexpr const char* kSetBookingStatus =
    "UPDATE \"Booking\" SET status = $1::\"BookingStatus\", \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE id = $2 RETURNING *";


using Answered = std::variant<RowMap, Reply>;

asio::awaitable<Answered> storeAnswer(db::Tx& tx, const RespondRequest& in) {
  db::Result ride = co_await tx.query(kLockRideOfBooking, args(in.bookingId));
  if (!ride.ok()) co_return bookings::dbFailure(*ride.error());
  if (ride.rows() == 0) co_return writeError(404, "");
  if (in.status == "ACCEPTED") {
    db::Result taken = co_await tx.query(kOtherSeatsTaken, args(in.bookingId));
    if (!taken.ok()) co_return bookings::dbFailure(*taken.error());
    if (taken.getInt(0, "count").value_or(0) >= ride.getInt(0, "availableSeats").value_or(0))
      co_return writeError(409, kRideFull);
  }
  db::Result updated = co_await tx.query(kSetBookingStatus, args(in.status, in.bookingId));
  RowsResult rows = rowsToMaps(updated);
  if (rows.error) co_return bookings::dbFailure(*rows.error);
  if (rows.rows.empty()) co_return writeError(404, "");
  co_return std::move(rows.rows.front());
}

}  // namespace

// Only the ride's driver (or an administrator) may answer.
asio::awaitable<Reply> handleRespondBooking(App& app, const Request& req) {
  RespondRequest in;
  if (auto bad = readBody(req, in, respondFields())) co_return *bad;
  GateResult caller = requireSignedIn(app, req);
  if (!caller) co_return caller.reply;
  if (!isAnswer(in.status)) co_return writeError(400, kNotAnAnswer);

  auto lookup = bookingDriver(app, in.bookingId);
  IdLookup driver = co_await std::move(lookup);
  if (auto refused = refuseUnlessDriver(app, req, driver)) co_return *refused;

  db::TxBegin b = co_await app.pool->begin();
  if (!b.tx) co_return bookings::dbFailure(*b.error);
  auto store = storeAnswer(*b.tx, in);
  Answered answered = co_await std::move(store);
  if (auto* refused = std::get_if<Reply>(&answered)) {
    co_await b.tx->rollback();
    co_return std::move(*refused);
  }
  if (auto failed = co_await b.tx->commit()) co_return bookings::dbFailure(*failed);

  RowMap booking = std::move(std::get<RowMap>(answered));
  auto enrich = enrichBooking(app, booking, WithPassenger::Yes, caller.claims->role);
  co_await std::move(enrich);
  auto notice = notifyBookingAnswered(app, booking, in.status);
  co_await std::move(notice);
  co_return writeJSON(200, Json(std::move(booking)));
}

}  // namespace velmio
