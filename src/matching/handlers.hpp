#pragma once
// Routes of the ride matching area.
#include "routing/route.hpp"

namespace velmio {

// GET /matching/config (public) and POST /matching/config (admin).
asio::awaitable<Reply> handleGetMatchingConfig(App& app, const Request& req);
asio::awaitable<Reply> handleUpdateMatchingConfig(App& app, const Request& req);
// POST /matching/publish (self: driverId).
asio::awaitable<Reply> handlePublishRide(App& app, const Request& req);
// GET /matching (public).
asio::awaitable<Reply> handleFindMatches(App& app, const Request& req);
// GET /matching/calculate-price and GET /matching/stats (public).
asio::awaitable<Reply> handleCalculatePrice(App& app, const Request& req);
asio::awaitable<Reply> handleMatchingStats(App& app, const Request& req);

}  // namespace velmio
