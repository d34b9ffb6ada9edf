#pragma once
// Routes of the rides and bookings area.
#include "routing/route.hpp"

namespace velmio {

// GET /vehicles/driver (public) and POST /vehicles/register (self: driverId).
asio::awaitable<Reply> handleGetDriverVehicle(App& app, const Request& req);
asio::awaitable<Reply> handleRegisterVehicle(App& app, const Request& req);

// POST /bookings (self: passengerId) and GET /bookings/pending (self: driverId).
asio::awaitable<Reply> handleCreateBooking(App& app, const Request& req);
asio::awaitable<Reply> handleGetPendingBookings(App& app, const Request& req);
// GET /bookings/status: the booking's passenger, its ride's driver or ADMIN.
asio::awaitable<Reply> handleGetBookingStatus(App& app, const Request& req);
// POST /bookings/respond: the booking's ride's driver or ADMIN.
asio::awaitable<Reply> handleRespondBooking(App& app, const Request& req);

// POST /rides/start-trip and /rides/complete-trip: the ride's driver or ADMIN.
asio::awaitable<Reply> handleStartTrip(App& app, const Request& req);
asio::awaitable<Reply> handleCompleteTrip(App& app, const Request& req);
// POST /rides/share (public).
asio::awaitable<Reply> handleShareRide(App& app, const Request& req);

// POST /positions/update (self: userId); GET /positions: the user, ADMIN or
// the other side of an accepted booking while its ride is OPEN or IN_PROGRESS.
asio::awaitable<Reply> handleUpdatePosition(App& app, const Request& req);
asio::awaitable<Reply> handleGetPosition(App& app, const Request& req);

}  // namespace velmio
