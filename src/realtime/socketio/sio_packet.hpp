#pragma once
// Socket.IO (protocol 5) packets, carried in Engine.IO messages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realtime/socketio/sio_value.hpp"

namespace velmio::rt {

enum class SioType { Connect = 0, Disconnect = 1, Event = 2, Ack = 3, ConnectError = 4, BinaryEvent = 5, BinaryAck = 6 };

struct SioPacket {
  SioType type = SioType::Event;
  std::string nsp = "/";
  std::optional<std::uint64_t> id;
  std::optional<SioValue> data;
  int attachments = 0;  // binary parts still to come (binary types only)
};

// Parses the text form. nullopt for an unknown type, a bad attachment count
// or ack id, data that is not JSON, or data of the wrong shape for the type.
std::optional<SioPacket> parseSioPacket(std::string_view text);

// Replaces the placeholders in data with the received binary parts. False
// when a placeholder names a part that does not exist.
bool fillPlaceholders(SioValue& data, const std::vector<std::string>& parts);

// A packet ready to send: its text form and the binary parts that follow it.
struct EncodedSio {
  std::string text;
  std::vector<std::string> attachments;
};

// Encodes a packet; data holding binary parts turns EVENT into BINARY_EVENT
// and ACK into BINARY_ACK.
EncodedSio encodeSioPacket(SioType type, std::string_view nsp, std::optional<std::uint64_t> id,
                           const SioValue* data);

}  // namespace velmio::rt
