#pragma once
// Gates for the notification and chat routes open to any signed-in user,
// built on the access gates so every refusal carries their status and text.
#include <string_view>

#include "auth/gates.hpp"

namespace velmio {

// Any valid token: the caller acts for its own subject. 401 without one.
inline GateResult requireValidToken(const App& app, const Request& req) {
  auto subject = userIdFromReq(app, req);
  return requireSelf(app, req, subject ? std::string_view(*subject) : std::string_view());
}

// The gates' 403 for a signed-in caller who is not ADMIN and not one of the
// users a row belongs to (requireSelf refuses every such caller for an empty id).
inline Reply deniedReply(const App& app, const Request& req) { return requireSelf(app, req, "").reply; }

}  // namespace velmio
