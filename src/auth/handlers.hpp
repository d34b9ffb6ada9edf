#pragma once
// Routes of the identity area (both public).
#include "routing/route.hpp"

namespace velmio {

// POST /auth/login: e-mail and password in, access token and user summary out.
asio::awaitable<Reply> handleLogin(App& app, const Request& req);
// POST /auth/register: a new PASSENGER account, with its access token.
asio::awaitable<Reply> handleRegister(App& app, const Request& req);

}  // namespace velmio
