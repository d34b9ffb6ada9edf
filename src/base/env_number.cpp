/*
 * Parses environment variables strictly, so a malformed number reads the same as an unset one.
 */
#include "base/env_number.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace velmio {

std::optional<std::int64_t> wholeFromEnvironment(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v, v + std::strlen(v), n);
  // from_chars stops at the first non-digit, so "12x" leaves end on the 'x'; overflow shows in ec.
  if (ec != std::errc() || *end != '\0' || n < 0) return std::nullopt;
  return n;
}

std::optional<std::int64_t> positiveFromEnvironment(const char* name) {
  auto n = wholeFromEnvironment(name);
  if (n && *n == 0) return std::nullopt;
  return n;
}

}  // namespace velmio
