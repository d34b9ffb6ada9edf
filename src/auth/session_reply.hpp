#pragma once
// The reply body of a successful login or registration.
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace velmio {

// The 500 text when a token could not be signed after the user was found or made.
inline constexpr std::string_view kTokenFailed = "Erro ao gerar token";

// {"access_token": token, "user": {"email", "id", "name", "role", "verified"}}
Json sessionReply(const std::string& token, const std::string& id, const std::string& name,
                  const std::string& email, const std::string& role, bool verified);

}  // namespace velmio
