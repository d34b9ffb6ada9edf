#pragma once
#include "routing/route.hpp"

namespace velmio {

// GET /: the plain-text banner.
asio::awaitable<Reply> handleRoot(App& app, const Request& req);
// GET /health: {"service": ..., "status": "healthy"}.
asio::awaitable<Reply> handleHealth(App& app, const Request& req);

}  // namespace velmio
