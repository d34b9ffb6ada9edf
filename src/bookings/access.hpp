#pragma once
// Access to a booking, a ride or a position by the people it concerns.
#include <optional>
#include <string>
#include <string_view>

#include "auth/gates.hpp"
#include "db/db.hpp"
#include "routing/route.hpp"

namespace velmio {

// An id read by a lookup: the row's value ("" for NULL), nothing when no row
// matched, or the error of a statement that could not be sent.
struct IdLookup {
  std::optional<std::string> id;
  std::optional<db::Error> error;
};

// The driver of the ride.
asio::awaitable<IdLookup> rideDriver(App& app, std::string rideId);
// The driver of the booking's ride.
asio::awaitable<IdLookup> bookingDriver(App& app, std::string bookingId);

// The reply that stops a change by anyone but the driver found by the lookup
// (or an administrator): 500 when the lookup failed, 404 "" when no row
// matched, the gates' 403 for anyone else; nothing for those who may go on.
std::optional<Reply> refuseUnlessDriver(const App& app, const Request& req, const IdLookup& driver);

// True when the two users are the passenger and the driver (either way
// round) of an accepted booking whose ride is OPEN or IN_PROGRESS: they
// follow each other while the trip lasts, not after.
asio::awaitable<bool> rideTogether(App& app, std::string userA, std::string userB);

}  // namespace velmio
