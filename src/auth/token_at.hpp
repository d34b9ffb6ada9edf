#pragma once
// Token verification at a given time, for callers (and tests) that fix the clock.
#include <cstdint>
#include <optional>
#include <string_view>

#include "auth/token.hpp"

namespace velmio {

// The token a header value carries: the white space around it and one
// "Bearer " prefix removed. Verification checks exactly this text.
std::string_view tokenText(std::string_view raw);

// verifyToken with "now" given as whole seconds since the Unix epoch.
std::optional<JwtClaims> verifyTokenAt(std::string_view secret, std::string_view raw, std::int64_t now);

}  // namespace velmio
