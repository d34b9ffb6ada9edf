// Socket.IO packets, binary attachments included. The input is the packet's
// text followed by its binary parts, each after a 0x1e. A packet that parses
// is written again and parses to the same packet; a binary packet whose
// placeholders are filled with the parts is written with the same parts and,
// read back the same way, gives the same value.
#include <algorithm>
#include <string>
#include <vector>

#include "check.hpp"
#include "realtime/socketio/sio_packet.hpp"

using namespace velmio::rt;

namespace {

bool binaryType(SioType t) { return t == SioType::BinaryEvent || t == SioType::BinaryAck; }

// Reads an encoded packet back as the server does: text, then its parts.
std::optional<SioPacket> readBack(const EncodedSio& e) {
  auto p = parseSioPacket(e.text);
  if (!p) return std::nullopt;
  if (p->attachments != static_cast<int>(e.attachments.size())) return std::nullopt;
  if (p->attachments > 0 && !fillPlaceholders(*p->data, e.attachments)) return std::nullopt;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t sep = bytes.find('\x1e');
  const std::string_view text = bytes.substr(0, sep);
  std::vector<std::string> parts;
  for (std::size_t at = sep; at != std::string_view::npos;) {
    std::size_t next = bytes.find('\x1e', at + 1);
    parts.emplace_back(bytes.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
    at = next;
  }

  auto packet = parseSioPacket(text);
  if (!packet) return 0;
  FUZZ_CHECK(!packet->nsp.empty() && packet->nsp[0] == '/');
  FUZZ_CHECK(packet->attachments >= 0);
  FUZZ_CHECK(packet->attachments == 0 || binaryType(packet->type));

  if (packet->attachments > 0) {
    // The server waits for exactly that many parts, then fills them in.
    if (static_cast<int>(parts.size()) < packet->attachments) return 0;
    parts.resize(static_cast<std::size_t>(packet->attachments));
    FUZZ_CHECK(packet->data.has_value());
    if (!fillPlaceholders(*packet->data, parts)) return 0;
  }

  const SioValue* value = packet->data ? &*packet->data : nullptr;
  EncodedSio encoded = encodeSioPacket(packet->type, packet->nsp, packet->id, value);
  for (const auto& part : encoded.attachments) {
    FUZZ_CHECK(std::find(parts.begin(), parts.end(), part) != parts.end());
  }
  auto again = readBack(encoded);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->nsp == packet->nsp && again->id == packet->id);
  FUZZ_CHECK(again->data == packet->data);
  FUZZ_CHECK(again->type == packet->type);
  return 0;
}
