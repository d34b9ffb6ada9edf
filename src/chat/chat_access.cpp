/*
 * Access is settled in order: the ADMIN role, then empty ids, then one query whose row is compared
 * with the token's subject.
 */
#include "chat/chat_access.hpp"

namespace velmio {

namespace {
// The LEFT JOIN keeps the booking's row when its ride is missing, so the passenger still matches
// while driverId comes back NULL.
constexpr const char* kParticipants =
    "SELECT b.\"passengerId\", r.\"driverId\" FROM \"Booking\" b "
    "LEFT JOIN \"Ride\" r ON r.\"id\" = b.\"rideId\" WHERE b.\"id\" = $1";
}  // namespace

boost::asio::awaitable<ChatAccess> bookingChatAccess(App& app, const JwtClaims& claims, const std::string& bookingId) {
  if (claims.role == "ADMIN") co_return ChatAccess{true, std::nullopt};
  if (claims.sub.empty() || bookingId.empty()) co_return ChatAccess{};
  std::vector<db::Arg> args;
  args.emplace_back(bookingId);
  auto lookup = app.pool->query(kParticipants, std::move(args));
  auto r = co_await std::move(lookup);
  if (r.sendFailed()) co_return ChatAccess{false, r.error()};
  // A Run error or a missing booking is a plain refusal with error unset; callers see an error
  // only for a Send failure.
  if (!r.ok() || r.rows() == 0) co_return ChatAccess{};
  // getText yields nullopt for NULL, which equals no string, so a NULL driverId matches nobody.
  const bool party = r.getText(0, "passengerId") == claims.sub || r.getText(0, "driverId") == claims.sub;
  co_return ChatAccess{party, std::nullopt};
}

boost::asio::awaitable<bool> mayUseBookingChat(App& app, const JwtClaims& claims, const std::string& bookingId) {
  auto check = bookingChatAccess(app, claims, bookingId);
  ChatAccess access = co_await std::move(check);
  co_return access.allowed;
}

}  // namespace velmio
