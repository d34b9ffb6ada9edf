// A passenger asks for a seat: the booking starts REQUESTED and the ride's
// driver is notified. Only an OPEN ride takes requests, never from its own
// driver, and a passenger holds at most one live request (REQUESTED or
// ACCEPTED) per ride.
#include <cmath>
#include <string>
#include <variant>

#include "auth/gates.hpp"
#include "bookings/db_failure.hpp"
#include "bookings/booking_notices.hpp"
#include "bookings/enrich.hpp"
#include "bookings/handlers.hpp"
#include "routing/reply.hpp"
#include "db/sql_args.hpp"
#include "text/uuid.hpp"

namespace velmio {
namespace {

// The request body, filled through bookingFields. passengerId is only the client's word until
// requireSelf has accepted it.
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
  // Built on the first call and shared by later requests. A new body field needs an entry here as
  // well as a member above.
  static const Fields<B> fields = {
      field("rideId", &B::rideId),         field("passengerId", &B::passengerId),
      field("pickupName", &B::pickupName), field("pickupLat", &B::pickupLat),
      field("pickupLng", &B::pickupLng),   field("dropoffName", &B::dropoffName),
      field("dropoffLat", &B::dropoffLat), field("dropoffLng", &B::dropoffLng),
      field("priceShare", &B::priceShare),
  };
  return fields;
}

// The numbers of a request and the range each must lie in.
struct NumberRule {
  // A pointer to member lets one loop check each listed field of any request.
  double BookingRequest::*member;
  // Both ends are allowed: a latitude of 90 passes, 90.5 does not.
  double min;
  double max;
  const char* message;
};

// Checked in this order, and the first broken rule is the one reported: pickupLat 91 with
// pickupLng 200 names only pickupLat. priceShare has no finite upper limit.
constexpr NumberRule kNumberRules[] = {
    {&BookingRequest::pickupLat, -90, 90, "pickupLat deve ser um numero entre -90 e 90."},
    {&BookingRequest::pickupLng, -180, 180, "pickupLng deve ser um numero entre -180 e 180."},
    {&BookingRequest::dropoffLat, -90, 90, "dropoffLat deve ser um numero entre -90 e 90."},
    {&BookingRequest::dropoffLng, -180, 180, "dropoffLng deve ser um numero entre -180 e 180."},
    {&BookingRequest::priceShare, 0, HUGE_VAL, "priceShare deve ser um numero finito maior ou igual a 0."},
};

std::optional<Reply> badNumber(const BookingRequest& in) {
  for (const NumberRule& rule : kNumberRules) {
    const double v = in.*rule.member;
    // The finite test is needed besides the range: NaN compares false with both ends and would
    // slip through, and infinity is not above HUGE_VAL.
    if (!std::isfinite(v) || v < rule.min || v > rule.max) return writeError(400, rule.message);
  }
  return std::nullopt;
}

// The ride row stays locked until the booking is stored, so two requests of
// one passenger never both find the ride free of theirs.
constexpr const char* kLockRide = "SELECT \"driverId\", status::text FROM \"Ride\" WHERE id = $1 FOR UPDATE";
// Bookings in any other status do not count, so a passenger whose earlier request is no longer
// live may ask again.
constexpr const char* kLiveBookingOf =
    "SELECT 1 FROM \"Booking\" WHERE \"rideId\" = $1 AND \"passengerId\" = $2 "
    "AND status IN ('REQUESTED'::\"BookingStatus\", 'ACCEPTED'::\"BookingStatus\") LIMIT 1";
// The status is fixed here and not taken from the body. RETURNING hands back the stored row, which
// becomes the reply.
constexpr const char* kInsertBooking =
    "INSERT INTO \"Booking\" (id, \"rideId\", \"passengerId\", \"pickupName\", \"pickupLat\", \"pickupLng\", "
    "\"dropoffName\", \"dropoffLat\", \"dropoffLng\", \"priceShare\", status) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, 'REQUESTED'::\"BookingStatus\") RETURNING *";

constexpr std::string_view kNoRide = "Corrida nao encontrada.";
constexpr std::string_view kOwnRide = "O condutor nao pode reservar a propria corrida.";
constexpr std::string_view kAlreadyAsked = "Voce ja tem uma solicitacao ativa nesta corrida.";
constexpr std::string_view kNoPassenger = "Passageiro nao encontrado.";

std::string notOpen(std::string_view status) {
  return "A corrida nao esta aberta para reservas (status atual: " + std::string(status) + ").";
}


// The stored booking, or the reply that refuses it.
using Stored = std::variant<RowMap, Reply>;

// Runs inside the caller's transaction and neither commits nor rolls back; a Reply in the result
// tells the caller to roll back. The ride is locked first, so the checks on its driver and status
// still hold when the booking is inserted.
asio::awaitable<Stored> storeChecked(db::Tx& tx, const BookingRequest& in) {
  db::Result ride = co_await tx.query(kLockRide, args(in.rideId));
  if (!ride.ok()) co_return bookings::dbFailure(*ride.error());
  if (ride.rows() == 0) co_return writeError(404, kNoRide);
  // Comes before the status check, so a driver asking for a seat on their own closed ride is told
  // about the ownership.
  if (ride.text(0, 0) == in.passengerId) co_return writeError(409, kOwnRide);
  if (ride.text(0, 1) != "OPEN") co_return writeError(409, notOpen(ride.text(0, 1)));

  // Must follow the lock: run earlier, it could miss a booking that a concurrent request is about
  // to store.
  db::Result live = co_await tx.query(kLiveBookingOf, args(in.rideId, in.passengerId));
  if (!live.ok()) co_return bookings::dbFailure(*live.error());
  if (live.rows() > 0) co_return writeError(409, kAlreadyAsked);

  db::Result inserted = co_await tx.query(
      kInsertBooking, args(newUuid(), in.rideId, in.passengerId, in.pickupName, in.pickupLat, in.pickupLng,
                           in.dropoffName, in.dropoffLat, in.dropoffLng, in.priceShare));
  RowsResult rows = rowsToMaps(inserted);
  // No row means either a failed insert, with an error to report, or an empty result without one,
  // for which the 500 below has its own text.
  if (rows.rows.empty()) {
    // The ride is locked and exists: a refused reference can only be the passenger's.
    if (rows.error && rows.error->sqlstate == "23503") co_return writeError(404, kNoPassenger);
    co_return writeError(500, "Erro: " + (rows.error ? rows.error->text : std::string("no rows in result set")));
  }
  co_return std::move(rows.rows.front());
}

}  // namespace

// Reads the body, checks the caller, then the numbers, all before a transaction is opened, so a
// request refused there costs no database work. A body with pickupLat 95 sent for somebody else
// gets the gate's reply, not the 400. After that it stores, commits, enriches and notifies, in
// that order.
asio::awaitable<Reply> handleCreateBooking(App& app, const Request& req) {
  BookingRequest in;
  if (auto bad = readBody(req, in, bookingFields())) co_return *bad;
  GateResult gate = requireSelf(app, req, in.passengerId);
  if (!gate) co_return gate.reply;
  if (auto bad = badNumber(in)) co_return *bad;

  db::TxBegin b = co_await app.pool->begin();
  if (!b.tx) co_return bookings::dbFailure(*b.error);
  auto store = storeChecked(*b.tx, in);
  Stored stored = co_await std::move(store);
  if (auto* refused = std::get_if<Reply>(&stored)) {
    // Ends the transaction before replying, which releases the lock on the ride row.
    co_await b.tx->rollback();
    co_return std::move(*refused);
  }
  // Nothing below runs unless the commit succeeded, so the driver is not notified of a booking
  // that was never stored. It also keeps the enrichment and the notice outside the time the ride
  // is locked.
  if (auto failed = co_await b.tx->commit()) co_return bookings::dbFailure(*failed);

  // The variant must hold the row here, since the Reply case has returned above.
  RowMap booking = std::move(std::get<RowMap>(stored));
  auto enrich = enrichBooking(app, booking, WithPassenger::Yes, gate.claims->role);
  co_await std::move(enrich);
  auto notice = notifyBookingRequested(app, booking);
  co_await std::move(notice);
  // booking is moved away only now, after the notice has used it.
  co_return writeJSON(201, Json(std::move(booking)));
}

}  // namespace velmio
