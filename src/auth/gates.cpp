#include "auth/gates.hpp"

#include "auth/rights.hpp"
#include "routing/reply.hpp"

namespace velmio {

namespace {

constexpr std::string_view kNoToken = "Token invalido ou ausente.";
constexpr std::string_view kDenied = "Acesso negado.";

// A token whose user has since been suspended, deleted or (for an ADMIN
// token) demoted is answered like a missing one: the client logs in again.
std::optional<JwtClaims> claimsOf(const App& app, const Request& req) {
  return verifyCurrentToken(*app.secret, req.header("Authorization"));
}

GateResult refuse(int status, std::string_view message) {
  return GateResult{std::nullopt, writeError(status, message)};
}

}  // namespace

std::optional<std::string> userIdFromReq(const App& app, const Request& req) {
  auto claims = claimsOf(app, req);
  if (!claims) return std::nullopt;
  return std::move(claims->sub);
}

GateResult requireAdmin(const App& app, const Request& req) {
  auto claims = claimsOf(app, req);
  if (!claims) return refuse(401, kNoToken);
  if (claims->role != "ADMIN") return refuse(403, kDenied);
  return GateResult{std::move(claims), {}};
}

GateResult requireSelf(const App& app, const Request& req, std::string_view userId) {
  auto claims = claimsOf(app, req);
  if (!claims) return refuse(401, kNoToken);
  // An empty named id differs from every subject, an empty one included.
  if ((userId.empty() || claims->sub != userId) && claims->role != "ADMIN")
    return refuse(403, kDenied);
  return GateResult{std::move(claims), {}};
}

GateResult requireSignedIn(const App& app, const Request& req) {
  auto claims = claimsOf(app, req);
  if (!claims) return refuse(401, kNoToken);
  return GateResult{std::move(claims), {}};
}

GateResult requireOneOf(const App& app, const Request& req, std::initializer_list<std::string_view> parties) {
  auto claims = claimsOf(app, req);
  if (!claims) return refuse(401, kNoToken);
  if (claims->role == "ADMIN") return GateResult{std::move(claims), {}};
  for (std::string_view party : parties)
    if (!party.empty() && party == claims->sub) return GateResult{std::move(claims), {}};
  return refuse(403, kDenied);
}

}  // namespace velmio
