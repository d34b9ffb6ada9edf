#pragma once
// Routes of the rides and bookings area.
#include "core/route.hpp"

namespace velmio {

// GET /vehicles/driver (public) and POST /vehicles/register (self: driverId).
asio::awaitable<Reply> handleGetDriverVehicle(App& app, const Request& req);
asio::awaitable<Reply> handleRegisterVehicle(App& app, const Request& req);

}  // namespace velmio
