#include "bookings/enrich.hpp"

#include <utility>

#include "core/table_access.hpp"

namespace velmio {
namespace {

asio::awaitable<std::optional<RowMap>> readRow(App& app, const char* table, std::string id) {
  if (id.empty()) co_return std::nullopt;
  auto op = getRow(*app.pool, table, std::move(id));
  RowResult found = co_await std::move(op);
  if (found.error) co_return std::nullopt;
  co_return std::move(found.row);
}

}  // namespace

const std::string* textMember(const RowMap& row, std::string_view key) {
  auto it = row.find(std::string(key));
  if (it == row.end() || !it->second.isString()) return nullptr;
  return &it->second.str();
}

asio::awaitable<std::optional<RowMap>> readUser(App& app, std::string id) {
  auto op = readRow(app, "User", std::move(id));
  std::optional<RowMap> user = co_await std::move(op);
  if (user) stripPassword(*user);
  co_return user;
}

asio::awaitable<void> addRide(App& app, RowMap& booking, WithDriver driver) {
  const std::string* rideId = textMember(booking, "rideId");
  if (!rideId) co_return;
  auto rideOp = readRow(app, "Ride", *rideId);
  std::optional<RowMap> ride = co_await std::move(rideOp);
  if (!ride) co_return;
  if (driver == WithDriver::Yes) {
    if (const std::string* driverId = textMember(*ride, "driverId")) {
      auto userOp = readUser(app, *driverId);
      std::optional<RowMap> user = co_await std::move(userOp);
      if (user) (*ride)["driver"] = Json(std::move(*user));
    }
  }
  booking["ride"] = Json(std::move(*ride));
}

asio::awaitable<void> addPassenger(App& app, RowMap& booking) {
  const std::string* passengerId = textMember(booking, "passengerId");
  if (!passengerId) co_return;
  auto op = readUser(app, *passengerId);
  std::optional<RowMap> user = co_await std::move(op);
  if (user) booking["passenger"] = Json(std::move(*user));
}

}  // namespace velmio
