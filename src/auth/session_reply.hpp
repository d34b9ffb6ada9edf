#pragma once
// The reply body of a successful login or registration.
#include <string>

#include "core/json.hpp"

namespace velmio {

// {"access_token": token, "user": {"email", "id", "name", "role", "verified"}}
Json sessionReply(const std::string& token, const std::string& id, const std::string& name,
                  const std::string& email, const std::string& role, bool verified);

}  // namespace velmio
