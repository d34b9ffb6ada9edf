#pragma once
// Token verification at a given time, for callers (and tests) that fix the clock.
#include <cstdint>
#include <optional>
#include <string_view>

#include "auth/token.hpp"

namespace velmio {

// verifyToken with "now" given as whole seconds since the Unix epoch.
std::optional<JwtClaims> verifyTokenAt(std::string_view secret, std::string_view raw, std::int64_t now);

}  // namespace velmio
