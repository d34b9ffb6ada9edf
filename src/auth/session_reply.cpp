/*
 * Nests the user's fields in an object of their own beside the token, passing each value on as
 * given, empty ones included.
 */
#include "auth/session_reply.hpp"

namespace velmio {

Json sessionReply(const std::string& token, const std::string& id, const std::string& name,
                  const std::string& email, const std::string& role, bool verified) {
  JsonObject user{{"id", id}, {"name", name}, {"email", email}, {"role", role}, {"verified", verified}};
  return JsonObject{{"access_token", token}, {"user", std::move(user)}};
}

}  // namespace velmio
