// Access tokens in the JWS compact form: base64url(header) "." base64url(claims)
// "." base64url(HMAC over the first two parts).
//
// Time claims. exp, nbf and iat are JSON numbers of seconds; a fractional value
// is taken down to its whole second (floor), the way common JWT libraries turn
// a numeric date into a time with one-second precision. The checks then compare
// whole seconds: the token is expired from the second named by exp on (a token
// whose exp is the current second is expired), and not yet valid before the
// second named by nbf. A time claim that is not a finite number within the
// 64-bit range of seconds makes the token invalid. iat is read but not checked.
#include "auth/token.hpp"

#include <mutex>
#include <unordered_map>

#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "auth/base64url.hpp"
#include "auth/hmac.hpp"
#include "auth/token_at.hpp"
#include "auth/verified_tokens.hpp"
#include "json/json.hpp"

namespace velmio {

namespace {

constexpr std::int64_t kTokenLifetime = kTokenLifetimeSeconds;

struct Algorithm {
  std::string_view name;
  std::string_view digest;
};

constexpr std::array<Algorithm, 3> kAlgorithms{{
    {"HS256", "SHA256"},
    {"HS384", "SHA384"},
    {"HS512", "SHA512"},
}};

const Algorithm* findAlgorithm(std::string_view name) {
  for (const auto& a : kAlgorithms)
    if (a.name == name) return &a;
  return nullptr;
}

std::int64_t nowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t nowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An empty key would let anyone sign, so it is refused both ways.
std::optional<std::string> hmac(const Algorithm& alg, std::string_view key, std::string_view data) {
  return hmacDigest(alg.digest, key, data);
}

// Byte length of the white-space character (Unicode White_Space) that ends at
// s.size(), or that starts s when front is true; 0 when there is none.
std::size_t spaceLength(std::string_view s, bool front) {
  static constexpr std::string_view kSpaces[] = {
      " ", "\t", "\n", "\v", "\f", "\r",
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
      "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
      "\u202F", "\u205F", "\u3000"};
  for (auto sp : kSpaces)
    if (front ? s.starts_with(sp) : s.ends_with(sp)) return sp.size();
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (std::size_t n = spaceLength(s, true)) s.remove_prefix(n);
  while (std::size_t n = spaceLength(s, false)) s.remove_suffix(n);
  return s;
}

// Whole seconds of a numeric date, or nullopt when it cannot be one.
std::optional<std::int64_t> numericDate(const nlohmann::json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = std::floor(v.get<double>());
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Reads the claims, refusing members of the wrong JSON type. A null member
// counts as absent.
std::optional<JwtClaims> readClaims(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  JwtClaims claims;
  struct TextClaim {
    const char* name;
    std::string JwtClaims::*field;
  };
  static constexpr TextClaim kTexts[] = {
      {"sub", &JwtClaims::sub}, {"email", &JwtClaims::email}, {"role", &JwtClaims::role},
      {"iss", nullptr},         {"jti", nullptr}};
  for (const auto& t : kTexts) {
    auto it = payload.find(t.name);
    if (it == payload.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    if (t.field) claims.*t.field = it->get<std::string>();
  }
  if (auto it = payload.find("aud"); it != payload.end() && !it->is_null()) {
    if (it->is_array()) {
      for (const auto& a : *it)
        if (!a.is_string()) return std::nullopt;
    } else if (!it->is_string()) {
      return std::nullopt;
    }
  }
  struct TimeClaim {
    const char* name;
    std::optional<std::int64_t> JwtClaims::*field;
  };
  static constexpr TimeClaim kTimes[] = {
      {"exp", &JwtClaims::exp}, {"nbf", &JwtClaims::nbf}, {"iat", &JwtClaims::iat}};
  for (const auto& t : kTimes) {
    auto it = payload.find(t.name);
    if (it == payload.end() || it->is_null()) continue;
    auto seconds = numericDate(*it);
    if (!seconds) return std::nullopt;
    claims.*t.field = *seconds;
  }
  return claims;
}

std::optional<nlohmann::json> decodeJsonPart(std::string_view part) {
  auto bytes = base64UrlDecode(part);
  if (!bytes) return std::nullopt;
  auto doc = nlohmann::json::parse(*bytes, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace

std::optional<std::string> signToken(std::string_view secret, std::string_view userId,
                                     std::string_view email, std::string_view role) {
  const Json header = JsonRecord{{"alg", "HS256"}, {"typ", "JWT"}};
  const Json claims = JsonRecord{{"sub", userId},
                                 {"email", email},
                                 {"role", role},
                                 {"exp", std::int64_t{nowSeconds() + kTokenLifetime}}};
  std::string headerText = toJson(header);
  std::string claimsText = toJson(claims);
  if (headerText.empty() || claimsText.empty()) return std::nullopt;
  std::string token = base64UrlEncode(headerText) + "." + base64UrlEncode(claimsText);
  auto mac = hmac(kAlgorithms[0], secret, token);
  if (!mac) return std::nullopt;
  return token + "." + base64UrlEncode(*mac);
}

std::string_view tokenText(std::string_view raw) {
  std::string_view text = trimSpace(raw);
  constexpr std::string_view kBearer = "Bearer ";
  if (text.size() > 6 && text.starts_with(kBearer)) text.remove_prefix(kBearer.size());
  return text;
}

std::optional<JwtClaims> verifyTokenAt(std::string_view secret, std::string_view raw, std::int64_t now) {
  const std::string_view text = tokenText(raw);
  if (text.empty()) return std::nullopt;

  auto dot1 = text.find('.');
  if (dot1 == std::string_view::npos) return std::nullopt;
  auto dot2 = text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || text.find('.', dot2 + 1) != std::string_view::npos)
    return std::nullopt;
  std::string_view signingInput = text.substr(0, dot2);

  auto header = decodeJsonPart(text.substr(0, dot1));
  if (!header || !header->is_object()) return std::nullopt;
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string()) return std::nullopt;
  const Algorithm* algorithm = findAlgorithm(alg->get_ref<const std::string&>());
  if (!algorithm) return std::nullopt;

  // The signature is checked before the claims are read, so a forged token
  // costs one HMAC and its claims are never parsed. It is compared as text:
  // its last base64url character carries bits no byte uses, so comparing
  // decoded bytes would accept up to four spellings of one signature.
  const std::string_view signature = text.substr(dot2 + 1);
  auto expected = hmac(*algorithm, secret, signingInput);
  if (!expected) return std::nullopt;
  const std::string expectedText = base64UrlEncode(*expected);
  if (signature.size() != expectedText.size() ||
      CRYPTO_memcmp(signature.data(), expectedText.data(), expectedText.size()) != 0)
    return std::nullopt;

  auto payload = decodeJsonPart(text.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!payload) return std::nullopt;
  auto claims = readClaims(*payload);
  if (!claims) return std::nullopt;

  if (claims->exp && !(now < *claims->exp)) return std::nullopt;
  if (claims->nbf && now < *claims->nbf) return std::nullopt;
  return claims;
}

namespace {

// When any thread of this process first verified a token, keyed by its
// signature (unique to its text under the key). Read on a thread's first
// verification of a token only; bounded, starting over when full.
std::int64_t firstHeldMs(std::string_view token) {
  constexpr std::size_t kMaxTokens = 200'000;
  static std::mutex mutex;
  static std::unordered_map<std::string, std::int64_t> first;
  const std::int64_t now = nowMilliseconds();
  std::string key(token.substr(token.rfind('.') + 1, 128));
  std::lock_guard lock(mutex);
  if (first.size() >= kMaxTokens) first.clear();
  return first.try_emplace(std::move(key), now).first->second;
}

}  // namespace

std::optional<JwtClaims> verifyToken(std::string_view secret, std::string_view raw) {
  const std::int64_t now = nowSeconds();
  // Remembered by the token the verifier checks, not the header around it, so
  // padding a header differently never makes a new entry.
  const std::string_view token = tokenText(raw);
  if (token.empty()) return std::nullopt;
  VerifiedTokens& seen = verifiedTokensOfThisThread();
  if (auto claims = seen.find(secret, token, now)) return claims;
  auto claims = verifyTokenAt(secret, raw, now);
  if (claims) claims->heldSinceMs = firstHeldMs(token);
  if (claims && !secret.empty()) seen.remember(secret, token, *claims);
  return claims;
}

}  // namespace velmio
