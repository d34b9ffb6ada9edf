/*
 * Converts a single room emit to and from the one JSON object that carries it on the Redis
 * channel. Encoding gives up when the arguments hold binary parts; decoding checks the version
 * first, then that each member is there with the right type, before it builds a result.
 */
#include "realtime/redis_message.hpp"

#include <vector>

namespace velmio::rt {

namespace {

void appendString(std::string& out, std::string_view key, const std::string& value, bool first = false) {
  if (!first) out.push_back(',');
  std::vector<std::string> none;
  appendSioJson(out, SioValue(key), none);
  out.push_back(':');
  appendSioJson(out, SioValue(value), none);
}

// Null covers both a missing key and a value that is no string; otherwise the pointer is tied to
// the life of o.
const std::string* stringMember(const SioValue& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::optional<std::string> encodeRoomMessage(const RoomMessage& m) {
  std::string args;
  std::vector<std::string> attachments;
  appendSioJson(args, m.args.is_array() ? m.args : SioValue::array({m.args}), attachments);
  if (!attachments.empty()) return std::nullopt;
  std::string out = "{\"v\":" + std::to_string(kRoomMessageVersion);
  // The version is already in the text, so each member brings its own leading comma:
  // {"v":1,"from":"a","nsp":"/chat" and so on.
  appendString(out, "from", m.from);
  appendString(out, "nsp", m.nsp);
  appendString(out, "room", m.room);
  appendString(out, "event", m.event);
  out.append(",\"args\":").append(args).push_back('}');
  return out;
}

std::optional<RoomMessage> decodeRoomMessage(std::string_view text) {
  auto doc = parseSioJson(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto v = doc->find("v");
  if (v == doc->end() || !v->is_number_integer() || v->get<long long>() != kRoomMessageVersion) return std::nullopt;
  const std::string* from = stringMember(*doc, "from");
  const std::string* nsp = stringMember(*doc, "nsp");
  const std::string* room = stringMember(*doc, "room");
  const std::string* event = stringMember(*doc, "event");
  auto args = doc->find("args");
  if (!from || !nsp || !room || !event || args == doc->end() || !args->is_array()) return std::nullopt;
  // The strings are copied out of doc, while args, possibly large, are moved.
  return RoomMessage{*from, *nsp, *room, *event, std::move(*args)};
}

}  // namespace velmio::rt
