#pragma once
// Access tokens: HS256 JSON Web Tokens under the service key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmio {

// How long a token issued by signToken stays valid, in seconds.
inline constexpr std::int64_t kTokenLifetimeSeconds = 7 * 24 * 60 * 60;

struct JwtClaims {
  std::string sub;
  std::string email;
  std::string role;
  std::optional<std::int64_t> exp;
  std::optional<std::int64_t> nbf;
  std::optional<std::int64_t> iat;
  // Not a claim: when this process first verified the token, in milliseconds
  // since the Unix epoch (the token existed by then). Set by verifyToken.
  std::optional<std::int64_t> heldSinceMs;
};

// Token for the user, valid for 7 days; nullopt when signing fails.
std::optional<std::string> signToken(std::string_view secret, std::string_view userId,
                                     std::string_view email, std::string_view role);
// The claims of a valid token: "Bearer " prefix optional, HS256/384/512 under
// secret, exp and nbf checked without leeway.
std::optional<JwtClaims> verifyToken(std::string_view secret, std::string_view raw);

}  // namespace velmio
