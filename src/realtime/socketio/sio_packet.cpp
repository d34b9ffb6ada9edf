/*
 * Reads and writes the Socket.IO packet text: type digit, attachment count and dash for binary
 * types, namespace and comma, ack id, JSON data. Parsing moves one index over these mostly
 * optional fields and ends by checking that the data suits the type, so callers may use the data
 * of events without testing it. Binary values stay outside the text: encoding collects them as
 * attachments, and fillPlaceholders puts received ones back.
 */
#include "realtime/socketio/sio_packet.hpp"

#include <array>
#include <cctype>

namespace velmio::rt {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Event names a client may not send: the client library uses them itself.
bool reservedEvent(const std::string& name) {
  static const std::array<std::string_view, 6> names = {"connect", "connect_error", "disconnect",
                                                        "disconnecting", "newListener", "removeListener"};
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// An event needs a non-empty array starting with a number or an unreserved name, while the array
// of an ack may be empty.
bool dataFits(SioType type, const std::optional<SioValue>& data) {
  switch (type) {
    case SioType::Connect:
      return !data || data->is_object();
    case SioType::Disconnect:
      return !data;
    case SioType::ConnectError:
      return data && (data->is_string() || data->is_object());
    case SioType::Event:
    case SioType::BinaryEvent:
      return data && data->is_array() && !data->empty() &&
             ((*data)[0].is_number() || ((*data)[0].is_string() && !reservedEvent((*data)[0].get<std::string>())));
    case SioType::Ack:
    case SioType::BinaryAck:
      return data && data->is_array();
  }
  return false;
}

}  // namespace

// For example, 2/chat,7["hi"] gives an event for namespace /chat with id 7 and data ["hi"].
std::optional<SioPacket> parseSioPacket(std::string_view s) {
  if (s.empty() || s[0] < '0' || s[0] > '6') return std::nullopt;
  SioPacket p;
  p.type = static_cast<SioType>(s[0] - '0');
  std::size_t i = 1;
  if (p.type == SioType::BinaryEvent || p.type == SioType::BinaryAck) {
    std::size_t dash = s.find('-', i);
    // One to six digits are allowed, so n reaches 999999 at most and cannot overflow an int.
    if (dash == std::string_view::npos || dash == i || dash - i > 6) return std::nullopt;
    int n = 0;
    for (std::size_t k = i; k < dash; ++k) {
      if (!isDigit(s[k])) return std::nullopt;
      n = n * 10 + (s[k] - '0');
    }
    p.attachments = n;
    i = dash + 1;
  }
  if (i < s.size() && s[i] == '/') {
    std::size_t comma = s.find(',', i);
    // With no comma the namespace takes all that is left, as in 0/chat.
    if (comma == std::string_view::npos) {
      p.nsp = std::string(s.substr(i));
      i = s.size();
    } else {
      p.nsp = std::string(s.substr(i, comma - i));
      i = comma + 1;
    }
  }
  if (i < s.size() && isDigit(s[i])) {
    std::uint64_t id = 0;
    std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) {
      // Eighteen digits fit in 64 bits; a nineteenth rejects the packet before the id could
      // overflow.
      if (i - start >= 18) return std::nullopt;
      id = id * 10 + std::uint64_t(s[i] - '0');
      ++i;
    }
    p.id = id;
  }
  if (i < s.size()) {
    p.data = parseSioJson(s.substr(i));
    if (!p.data) return std::nullopt;
  }
  if (!dataFits(p.type, p.data)) return std::nullopt;
  return p;
}

// Works in place and recursively; after false, data may be partly filled, so the caller has to
// discard it.
bool fillPlaceholders(SioValue& data, const std::vector<std::string>& parts) {
  if (data.is_object()) {
    auto ph = data.find("_placeholder");
    auto num = data.find("num");
    if (ph != data.end() && ph->is_boolean() && ph->get<bool>() && num != data.end()) {
      if (!num->is_number_integer()) return false;
      auto n = num->get<std::int64_t>();
      // With two parts, num 0 and 1 are accepted, while 2 and -1 fail.
      if (n < 0 || std::size_t(n) >= parts.size()) return false;
      // num points into data, so n was copied out before this overwrites it.
      data = sioBinary(parts[std::size_t(n)]);
      return true;
    }
    for (auto& [k, v] : data.items())
      if (!fillPlaceholders(v, parts)) return false;
  } else if (data.is_array()) {
    for (auto& v : data)
      if (!fillPlaceholders(v, parts)) return false;
  }
  return true;
}

EncodedSio encodeSioPacket(SioType type, std::string_view nsp, std::optional<std::uint64_t> id,
                           const SioValue* data) {
  EncodedSio out;
  std::string body;
  // The body is built first, because the number of attachments found decides the type and count
  // written ahead of it.
  if (data) appendSioJson(body, *data, out.attachments);
  if (!out.attachments.empty()) {
    if (type == SioType::Event) type = SioType::BinaryEvent;
    if (type == SioType::Ack) type = SioType::BinaryAck;
  }
  out.text += char('0' + int(type));
  if (type == SioType::BinaryEvent || type == SioType::BinaryAck) {
    out.text += std::to_string(out.attachments.size());
    out.text += '-';
  }
  // The default namespace is left out: ["hi"] is sent as 2["hi"] on / and as 2/chat,["hi"] on
  // /chat.
  if (!nsp.empty() && nsp != "/") {
    out.text += nsp;
    out.text += ',';
  }
  if (id) out.text += std::to_string(*id);
  out.text += body;
  return out;
}

}  // namespace velmio::rt
