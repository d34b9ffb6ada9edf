/*
 * Turns the Authorization header into either the token's claims or a ready 401 reply, so callers
 * test the gate before they read the claims.
 */
#include "partners/login_gate.hpp"

#include "auth/rights.hpp"
#include "routing/reply.hpp"

namespace velmio::partners {

GateResult requireLogin(const App& app, const Request& req) {
  auto claims = verifyCurrentToken(*app.secret, req.header("Authorization"));
  if (!claims) return GateResult{std::nullopt, writeError(401, "Necessário login")};
  return GateResult{std::move(claims), {}};
}

}  // namespace velmio::partners
