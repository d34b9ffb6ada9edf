#pragma once
// HMAC over a short text with one of the SHA-2 digests.
#include <optional>
#include <string>
#include <string_view>

namespace velmio {

// digest: "SHA256", "SHA384" or "SHA512". An empty key, or a failure inside
// the library, gives nullopt.
std::optional<std::string> hmacDigest(std::string_view digest, std::string_view key,
                                      std::string_view data);

}  // namespace velmio
