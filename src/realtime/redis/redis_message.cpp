/*
 * Turns room emits into the JSON text carried on the Redis channel and back. Encoding has two
 * stages: encodeRoomEmit makes the text of one element, and encodeRoomMessage joins a range of
 * such texts behind the prefix that holds version and sender. Decoding undoes both in one pass and
 * is all or nothing, so one bad element rejects the whole message. No state is kept between calls.
 */
#include "realtime/redis/redis_message.hpp"

namespace velmio::rt {

namespace {

void appendMember(std::string& out, std::string_view key, const std::string& value) {
  std::vector<std::string> none;
  appendSioJson(out, SioValue(key), none);
  out.push_back(':');
  appendSioJson(out, SioValue(value), none);
}

// The pointer leads into o's own storage, so it is good only while o lives unchanged; null means
// that the key is absent or its value is no string.
const std::string* stringMember(const SioValue& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<RoomEmit> decodeEmit(SioValue& e) {
  if (!e.is_object()) return std::nullopt;
  const std::string* nsp = stringMember(e, "nsp");
  const std::string* room = stringMember(e, "room");
  const std::string* event = stringMember(e, "event");
  auto args = e.find("args");
  if (!nsp || !room || !event || args == e.end() || !args->is_array()) return std::nullopt;
  // The strings are copied but args are moved out, so e is spent afterwards.
  return RoomEmit{*nsp, *room, *event, std::move(*args)};
}

}  // namespace

std::optional<std::string> encodeRoomEmit(const RoomEmit& e) {
  std::string args;
  std::vector<std::string> attachments;
  // A value that is not an array is wrapped, because the decoder accepts only arrays: 5 travels as
  // [5].
  appendSioJson(args, e.args.is_array() ? e.args : SioValue::array({e.args}), attachments);
  if (!attachments.empty()) return std::nullopt;
  std::string out = "{";
  appendMember(out, "nsp", e.nsp);
  out.push_back(',');
  appendMember(out, "room", e.room);
  out.push_back(',');
  appendMember(out, "event", e.event);
  out.append(",\"args\":").append(args).push_back('}');
  return out;
}

std::string roomMessagePrefix(const std::string& from) {
  std::string out = "{\"v\":" + std::to_string(kRoomMessageVersion) + ",";
  appendMember(out, "from", from);
  out.append(",\"emits\":[");
  return out;
}

// The range must lie within emits, as elements are indexed unchecked. With first 2 and count 3,
// elements 2, 3 and 4 are joined by two commas.
std::string encodeRoomMessage(const std::string& from, const std::vector<std::string>& emits, std::size_t first,
                              std::size_t count) {
  std::string out = roomMessagePrefix(from);
  for (std::size_t i = first; i < first + count; ++i) {
    if (i > first) out.push_back(',');
    out.append(emits[i]);
  }
  out.append("]}");
  return out;
}

std::optional<RoomMessage> decodeRoomMessage(std::string_view text) {
  auto doc = parseSioJson(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto v = doc->find("v");
  // The type is tested before get, so a version sent as the string "1" is refused, not converted.
  if (v == doc->end() || !v->is_number_integer() || v->get<long long>() != kRoomMessageVersion) return std::nullopt;
  const std::string* from = stringMember(*doc, "from");
  auto emits = doc->find("emits");
  if (!from || emits == doc->end() || !emits->is_array()) return std::nullopt;
  RoomMessage m{*from, {}};
  m.emits.reserve(emits->size());
  for (auto& e : *emits) {
    auto decoded = decodeEmit(e);
    if (!decoded) return std::nullopt;
    m.emits.push_back(std::move(*decoded));
  }
  return m;
}

}  // namespace velmio::rt
