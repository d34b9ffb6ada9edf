#pragma once
// Tokens this thread has verified lately, so that a client sending the same
// token request after request pays for its signature and claims once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/token.hpp"

namespace velmio {

class VerifiedTokens {
 public:
  explicit VerifiedTokens(std::size_t capacity = 4096) : capacity_(capacity) {}

  // The claims of a header value verified before under this secret, while its
  // time claims still allow it at now; nullopt otherwise.
  std::optional<JwtClaims> find(std::string_view secret, std::string_view raw, std::int64_t now) const;

  // Records a header value that verified under this secret. When the table is
  // full it starts over, so its size stays bounded.
  void remember(std::string_view secret, std::string_view raw, const JwtClaims& claims);

 private:
  std::size_t capacity_;
  std::string secret_;
  // Looked up by the header's own text, without copying it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, JwtClaims, TextHash, std::equal_to<>> byText_;
};

// The calling thread's own table.
VerifiedTokens& verifiedTokensOfThisThread();

}  // namespace velmio
