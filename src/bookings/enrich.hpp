#pragma once
// Bookings with their related rows. A related row that is missing or cannot
// be read only leaves its key out. Every user row a booking reply embeds is
// shaped for the caller (routing/user_view.hpp): the full row (without password)
// for an administrator; id, name, avatar and phone for the two sides of an
// ACCEPTED booking while its ride is OPEN or IN_PROGRESS, so they can reach
// each other at the pick-up; id, name and avatar otherwise.
#include <optional>
#include <string>
#include <string_view>

#include "routing/app.hpp"
#include "routing/route.hpp"
#include "db/rows.hpp"
#include "routing/user_view.hpp"

namespace velmio {

enum class WithPassenger { No, Yes };

// The member's text, or nullptr when it is absent or not a text.
const std::string* textMember(const RowMap& row, std::string_view key);
// The member's object, or nullptr when it is absent or not an object.
const RowMap* objectMember(const RowMap& row, std::string_view key);

// The user's row map shaped for view; nullopt for an empty id or a row that
// cannot be read.
asio::awaitable<std::optional<RowMap>> readUser(App& app, std::string id, UserView view);

// The view of the users embedded in a booking (with its "ride" added) for a
// caller of callerRole who is one of its parties or an administrator.
UserView bookingUserView(std::string_view callerRole, const RowMap& booking);

// Adds the ride named by the booking's rideId under "ride" with the ride's
// driver under the ride's "driver", and the passenger under "passenger" when
// asked; both users shaped by bookingUserView.
asio::awaitable<void> enrichBooking(App& app, RowMap& booking, WithPassenger passenger, std::string callerRole);

}  // namespace velmio
