#include "auth/verified_tokens.hpp"

namespace velmio {

std::optional<JwtClaims> VerifiedTokens::find(std::string_view secret, std::string_view raw,
                                              std::int64_t now) const {
  if (secret != secret_) return std::nullopt;
  auto it = byText_.find(raw);
  if (it == byText_.end()) return std::nullopt;
  const JwtClaims& c = it->second;
  if (c.exp && !(now < *c.exp)) return std::nullopt;
  if (c.nbf && now < *c.nbf) return std::nullopt;
  return c;
}

void VerifiedTokens::remember(std::string_view secret, std::string_view raw, const JwtClaims& claims) {
  if (secret != secret_) {
    byText_.clear();
    secret_ = std::string(secret);
  }
  if (byText_.size() >= capacity_) byText_.clear();
  byText_.insert_or_assign(std::string(raw), claims);
}

VerifiedTokens& verifiedTokensOfThisThread() {
  thread_local VerifiedTokens tokens;
  return tokens;
}

}  // namespace velmio
