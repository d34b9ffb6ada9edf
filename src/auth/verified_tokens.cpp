/*
 * Keeps a table from token text to verified claims, filled by remember and read by find. All
 * entries belong to one secret: find misses under any other, and remember empties the table before
 * adopting a new one. The byte count changes together with the map, so both bounds are checked
 * without walking the entries.
 */
#include "auth/verified_tokens.hpp"

#include <cstdint>

#include "base/env_number.hpp"

namespace velmio {

namespace {

std::size_t bytesFromEnvironment() {
  auto kb = positiveFromEnvironment("VERIFIED_TOKENS_KB");
  // The cap of 2^30 KB keeps the shift below from overflowing 64 bits; a value of 512 gives 524288
  // bytes.
  if (!kb || *kb > (std::int64_t(1) << 30)) return VerifiedTokens::kDefaultBytes;
  return static_cast<std::size_t>(*kb) << 10;
}

const std::size_t kTableBytes = bytesFromEnvironment();

}  // namespace

std::size_t VerifiedTokens::entryBytes(std::string_view token, const JwtClaims& claims) {
  constexpr std::size_t kNodeShare = 64 + sizeof(std::string) + sizeof(JwtClaims);
  return kNodeShare + token.size() + claims.sub.size() + claims.email.size() + claims.role.size();
}

std::optional<JwtClaims> VerifiedTokens::find(std::string_view secret, std::string_view token,
                                              std::int64_t now) const {
  if (secret != secret_) return std::nullopt;
  auto it = byToken_.find(token);
  if (it == byToken_.end()) return std::nullopt;
  const JwtClaims& c = it->second;
  // The expiry second is already too late: with exp 100, now 99 passes and 100 misses. nbf is
  // inclusive.
  if (c.exp && !(now < *c.exp)) return std::nullopt;
  if (c.nbf && now < *c.nbf) return std::nullopt;
  return c;
}

void VerifiedTokens::clear() {
  byToken_.clear();
  bytes_ = 0;
}

void VerifiedTokens::remember(std::string_view secret, std::string_view token, const JwtClaims& claims) {
  if (secret != secret_) {
    clear();
    secret_ = std::string(secret);
  }
  const std::size_t cost = entryBytes(token, claims);
  if (cost > maxBytes_) return;
  if (auto it = byToken_.find(token); it != byToken_.end()) {
    // Must come before the erase, which destroys the texts being measured.
    bytes_ -= entryBytes(it->first, it->second);
    byToken_.erase(it);
  }
  // Subtracting cannot wrap, since bytes_ stays within maxBytes_.
  if (byToken_.size() >= capacity_ || cost > maxBytes_ - bytes_) clear();
  byToken_.emplace(std::string(token), claims);
  bytes_ += cost;
}

VerifiedTokens& verifiedTokensOfThisThread() {
  thread_local VerifiedTokens tokens(4096, kTableBytes);
  return tokens;
}

}  // namespace velmio
