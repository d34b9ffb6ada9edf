/*
 * Builds the JSON replies and decodes a body into a free map. A decoding failure goes through
 * badJsonReply, writeError and writeJSON in turn, so all of them share one body shape.
 */
#include "routing/reply.hpp"

namespace velmio {

Reply writeJSON(int status, const Json& value) {
  Reply r;
  r.status = status;
  r.setHeader("Content-Type", "application/json");
  r.body.reserve(256);
  // On failure the body is cleared so that no partly written JSON is sent.
  if (appendJson(r.body, value))
    r.body.push_back('\n');
  else
    r.body.clear();
  return r;
}

Reply writeError(int status, std::string_view message) {
  JsonObject body;
  body.emplace("message", Json(message));
  body.emplace("statusCode", Json(status));
  return writeJSON(status, Json(std::move(body)));
}

Reply badJsonReply(std::string_view description) {
  std::string message = "JSON invalido: ";
  message.append(description);
  return writeError(400, message);
}

std::optional<Reply> readBody(const Request& req, JsonObject& out) {
  std::string error;
  auto doc = parseObjectBody(req.body, error);
  if (!doc) return badJsonReply(error);
  // A null body leaves out as the caller passed it.
  if (doc->kind == ParsedJson::Kind::Null) return std::nullopt;
  if (doc->kind != ParsedJson::Kind::Object)
    return badJsonReply(expectedButGot("an object", *doc));
  for (auto& [key, value] : doc->members) {
    Json v;
    if (auto e = decodeInto(v, value, key)) return badJsonReply(*e);
    value = ParsedJson{};  // its free form replaces it, so the two are not held whole at once
    // Overwrites a key out already holds. If a later member fails, the ones before it stay in out.
    out.insert_or_assign(key, std::move(v));
  }
  return std::nullopt;
}

}  // namespace velmio
