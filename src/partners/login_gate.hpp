#pragma once
// The partner routes check the token themselves and answer its absence with
// their own message.
#include "auth/gates.hpp"

namespace velmio::partners {

// The caller's claims, or 401 "Necessário login" without a valid token.
GateResult requireLogin(const App& app, const Request& req);

}  // namespace velmio::partners
