#pragma once
// base64url (RFC 4648 section 5) without "=" padding, as JSON Web Tokens use it.
#include <optional>
#include <string>
#include <string_view>

namespace velmio {

std::string base64UrlEncode(std::string_view bytes);
// nullopt for a character outside the alphabet (padding included) or an
// impossible length. Unused low bits of the last character are not checked.
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace velmio
