#pragma once
// Access gates. A gate either yields the caller's claims or the failure reply
// the handler must send as it is.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "auth/token.hpp"
#include "routing/app.hpp"
#include "routing/http_types.hpp"

namespace velmio {

struct GateResult {
  std::optional<JwtClaims> claims;
  Reply reply;  // meaningful only when claims is empty
  explicit operator bool() const { return claims.has_value(); }
};

// The subject of a valid Authorization token, or nullopt.
std::optional<std::string> userIdFromReq(const App& app, const Request& req);
// 401 "Token invalido ou ausente." without a valid token; 403 for other roles than ADMIN.
GateResult requireAdmin(const App& app, const Request& req);
// 401 as above; 403 when the subject is not userId and the role is not ADMIN.
GateResult requireSelf(const App& app, const Request& req, std::string_view userId);
// Any valid token; 401 as above without one.
GateResult requireSignedIn(const App& app, const Request& req);
// 401 as above; 403 unless the role is ADMIN or the subject is one of parties
// (empty ids match nobody, so no parties admits ADMIN alone).
GateResult requireOneOf(const App& app, const Request& req, std::initializer_list<std::string_view> parties);

}  // namespace velmio
