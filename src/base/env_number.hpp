#pragma once
// Whole numbers from environment variables, read the one way every setting
// of the service reads them: decimal digits and nothing else.
#include <cstdint>
#include <optional>

namespace velmio {

// The number variable name holds; nullopt when it is unset, empty, holds
// anything but a whole number of 0 or more, or lies beyond 64 bits.
std::optional<std::int64_t> wholeFromEnvironment(const char* name);
// The same, with 0 refused too.
std::optional<std::int64_t> positiveFromEnvironment(const char* name);

}  // namespace velmio
