/*
 * Decides chat access with one query that fetches both the passenger and the driver of a booking
 * and compares each with the token's subject.
 */
#include "realtime/chat_access.hpp"

namespace velmio {

namespace {
// The LEFT JOIN keeps the booking when its ride is missing, so the passenger still gets in.
constexpr const char* kParticipants =
    "SELECT b.\"passengerId\", r.\"driverId\" FROM \"Booking\" b "
    "LEFT JOIN \"Ride\" r ON r.\"id\" = b.\"rideId\" WHERE b.\"id\" = $1";
}  // namespace

boost::asio::awaitable<bool> mayUseBookingChat(App& app, const JwtClaims& claims, const std::string& bookingId) {
  if (claims.role == "ADMIN") co_return true;
  if (claims.sub.empty() || bookingId.empty()) co_return false;
  std::vector<db::Arg> args;
  args.emplace_back(bookingId);
  auto lookup = app.pool->query(kParticipants, std::move(args));
  auto r = co_await std::move(lookup);
  if (!r.ok() || r.rows() == 0) co_return false;
  // A NULL id reads as no value, which equals no subject.
  co_return r.getText(0, "passengerId") == claims.sub || r.getText(0, "driverId") == claims.sub;
}

}  // namespace velmio
