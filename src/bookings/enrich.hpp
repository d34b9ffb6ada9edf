#pragma once
// Bookings and rides with their related rows. A related row that is missing
// or cannot be read only leaves its key out; user maps never carry password.
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/route.hpp"
#include "core/rows.hpp"

namespace velmio {

enum class WithDriver { No, Yes };

// The member's text, or nullptr when it is absent or not a text.
const std::string* textMember(const RowMap& row, std::string_view key);

// The user's row map without password; nullopt for an empty id or a row
// that cannot be read.
asio::awaitable<std::optional<RowMap>> readUser(App& app, std::string id);

// Adds the ride named by the booking's rideId under "ride", with the ride's
// driver under the ride's "driver" when asked.
asio::awaitable<void> addRide(App& app, RowMap& booking, WithDriver driver);

// Adds the user named by the booking's passengerId under "passenger".
asio::awaitable<void> addPassenger(App& app, RowMap& booking);

}  // namespace velmio
