/*
 * Turns a plain booking row into the nested object that replies show, and decides how much of each
 * embedded user the caller sees. enrichBooking reads the ride, its driver and, on request, the
 * passenger, attaches them, then derives one view from the finished booking and trims both users
 * with it. That order matters because the view depends on the ride's status, which can only be
 * looked up once "ride" is attached.
 */
#include "bookings/enrich.hpp"

#include <utility>

#include "db/table_access.hpp"

namespace velmio {
namespace {

// Any error getRow reports becomes nullopt, so callers learn that there is no row to attach but
// not why.
asio::awaitable<std::optional<RowMap>> readRow(App& app, const char* table, std::string id) {
  if (id.empty()) co_return std::nullopt;
  auto op = getRow(*app.pool, table, std::move(id));
  RowResult found = co_await std::move(op);
  if (found.error) co_return std::nullopt;
  co_return std::move(found.row);
}

// Both statuses must fit: an ACCEPTED booking whose ride is COMPLETED gives false, and so does a
// booking without "ride" attached.
bool ridingTogether(const RowMap& booking) {
  const std::string* status = textMember(booking, "status");
  const RowMap* ride = objectMember(booking, "ride");
  const std::string* rideStatus = ride ? textMember(*ride, "status") : nullptr;
  return status && *status == "ACCEPTED" && rideStatus && (*rideStatus == "OPEN" || *rideStatus == "IN_PROGRESS");
}

void shapeMember(RowMap& row, const char* key, UserView view) {
  auto it = row.find(key);
  if (it != row.end() && it->second.isObject()) shapeUser(it->second.obj(), view);
}

}  // namespace

// The pointer leads into row itself, so it must not be used after that entry is erased,
// overwritten or moved from.
const std::string* textMember(const RowMap& row, std::string_view key) {
  auto it = row.find(std::string(key));
  if (it == row.end() || !it->second.isString()) return nullptr;
  return &it->second.str();
}

const RowMap* objectMember(const RowMap& row, std::string_view key) {
  auto it = row.find(std::string(key));
  if (it == row.end() || !it->second.isObject()) return nullptr;
  return &it->second.obj();
}

asio::awaitable<std::optional<RowMap>> readUser(App& app, std::string id, UserView view) {
  auto op = readRow(app, "User", std::move(id));
  std::optional<RowMap> user = co_await std::move(op);
  if (user) shapeUser(*user, view);
  co_return user;
}

UserView bookingUserView(std::string_view callerRole, const RowMap& booking) {
  // A role that already has the full view skips the booking check, so its view stays the same
  // whatever state the ride is in.
  if (userViewForRole(callerRole) == UserView::Full) return UserView::Full;
  return ridingTogether(booking) ? UserView::Contact : UserView::Public;
}

asio::awaitable<void> enrichBooking(App& app, RowMap& booking, WithPassenger passenger, std::string callerRole) {
  // Read whole, shaped once the booking and its ride tell which view applies.
  if (const std::string* rideId = textMember(booking, "rideId")) {
    auto rideOp = readRow(app, "Ride", *rideId);
    std::optional<RowMap> ride = co_await std::move(rideOp);
    if (ride) {
      if (const std::string* driverId = textMember(*ride, "driverId")) {
        // Full is only an interim view here. A return added between this read and the shaping at
        // the end would leave whole user rows in the booking.
        auto userOp = readUser(app, *driverId, UserView::Full);
        std::optional<RowMap> user = co_await std::move(userOp);
        if (user) (*ride)["driver"] = Json(std::move(*user));
      }
      booking["ride"] = Json(std::move(*ride));
    }
  }
  if (passenger == WithPassenger::Yes) {
    if (const std::string* passengerId = textMember(booking, "passengerId")) {
      auto op = readUser(app, *passengerId, UserView::Full);
      std::optional<RowMap> user = co_await std::move(op);
      if (user) booking["passenger"] = Json(std::move(*user));
    }
  }

  const UserView view = bookingUserView(callerRole, booking);
  shapeMember(booking, "passenger", view);
  // The driver sits one level deeper than the passenger, so it is reached through the ride object
  // and skipped when no ride was attached.
  if (auto ride = booking.find("ride"); ride != booking.end() && ride->second.isObject())
    shapeMember(ride->second.obj(), "driver", view);
}

}  // namespace velmio
