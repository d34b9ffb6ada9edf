#pragma once
// The reply conventions: JSON replies, error bodies and request body decoding.
#include <optional>
#include <string>
#include <string_view>

#include "routing/http_types.hpp"
#include "json/json.hpp"
#include "json/json_read.hpp"

namespace velmio {

// Content-Type application/json, the status, the JSON text and one "\n".
// A value that cannot be encoded gives the status with an empty body.
Reply writeJSON(int status, const Json& value);
// {"message": message, "statusCode": status} through writeJSON.
Reply writeError(int status, std::string_view message);

// The 400 reply for a body that cannot be decoded: "JSON invalido: " + description.
Reply badJsonReply(std::string_view description);

// Decodes the request body into a record. Returns the 400 reply to send on
// failure, nullopt on success.
template <class R>
std::optional<Reply> readBody(const Request& req, R& out, const Fields<R>& fields) {
  std::string error;
  auto doc = parseObjectBody(req.body, error, takenBy(fields));
  if (!doc) return badJsonReply(error);
  if (auto e = decodeRecord(*doc, out, fields)) return badJsonReply(*e);
  return std::nullopt;
}

// Decodes the request body into a free map (numbers as doubles). A body that
// is JSON null gives an empty map; any other non-object is a decoding failure.
std::optional<Reply> readBody(const Request& req, JsonObject& out);

}  // namespace velmio
