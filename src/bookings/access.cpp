/*
 * Finds who drives a ride or a booking's ride and turns the answer into permission or a refusal.
 * rideDriver and bookingDriver share lookupId, and refuseUnlessDriver judges the IdLookup they
 * return. rideTogether asks its own yes-or-no question.
 */
#include "bookings/access.hpp"

#include <utility>

#include "auth/token.hpp"
#include "routing/reply.hpp"
#include "db/sql_args.hpp"

namespace velmio {
namespace {

constexpr const char* kRideDriver = "SELECT \"driverId\" FROM \"Ride\" WHERE id = $1";
// The left join still yields a row when the booking's ride is missing; its NULL driver reads as
// "", so the gate decides instead of the 404.
constexpr const char* kBookingDriver =
    "SELECT r.\"driverId\" FROM \"Booking\" b LEFT JOIN \"Ride\" r ON r.id = b.\"rideId\" WHERE b.id = $1";
constexpr const char* kRideTogether =
    "SELECT 1 FROM \"Booking\" b JOIN \"Ride\" r ON r.id = b.\"rideId\" "
    "WHERE b.status = 'ACCEPTED'::\"BookingStatus\" "
    "AND r.status IN ('OPEN'::\"RideStatus\", 'IN_PROGRESS'::\"RideStatus\") "
    "AND ((b.\"passengerId\" = $1 AND r.\"driverId\" = $2) "
    "OR (b.\"passengerId\" = $2 AND r.\"driverId\" = $1)) LIMIT 1";

asio::awaitable<IdLookup> lookupId(App& app, const char* sql, std::string key) {
  auto op = app.pool->query(sql, args(std::move(key)));
  db::Result r = co_await std::move(op);
  if (r.sendFailed()) co_return IdLookup{std::nullopt, r.error()};
  // A statement that was sent but failed counts as no row, which refuseUnlessDriver answers with
  // 404.
  if (!r.ok() || r.rows() == 0) co_return IdLookup{};
  co_return IdLookup{std::string(r.text(0, 0)), std::nullopt};
}

}  // namespace

std::optional<Reply> refuseUnlessDriver(const App& app, const Request& req, const IdLookup& driver) {
  // Checked first, because a failed lookup has no id either and would otherwise pass for a 404.
  if (driver.error) return writeError(500, "Erro: " + driver.error->text);
  if (!driver.id) return writeError(404, "");
  GateResult gate = requireOneOf(app, req, {*driver.id});
  if (!gate) return gate.reply;
  return std::nullopt;
}

asio::awaitable<IdLookup> rideDriver(App& app, std::string rideId) {
  auto op = lookupId(app, kRideDriver, std::move(rideId));
  co_return co_await std::move(op);
}

asio::awaitable<IdLookup> bookingDriver(App& app, std::string bookingId) {
  auto op = lookupId(app, kBookingDriver, std::move(bookingId));
  co_return co_await std::move(op);
}

asio::awaitable<bool> rideTogether(App& app, std::string userA, std::string userB) {
  if (userA.empty() || userB.empty()) co_return false;
  auto op = app.pool->query(kRideTogether, args(std::move(userA), std::move(userB)));
  db::Result r = co_await std::move(op);
  // A failed query answers false, so an error grants nothing.
  co_return r.ok() && r.rows() > 0;
}

}  // namespace velmio
