#pragma once
// Engine.IO (protocol 4) packets and the long-polling payload framing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::rt {

enum class EioType : char { Open = '0', Close = '1', Ping = '2', Pong = '3', Message = '4', Upgrade = '5', Noop = '6' };

// One packet. Binary packets are always messages; their data is raw bytes.
// The data is shared so that one encoded broadcast serves every recipient;
// a text packet without data holds none (a ping or pong costs no allocation).
struct EioPacket {
  EioType type = EioType::Message;
  std::shared_ptr<const std::string> data;
  bool binary = false;

  static EioPacket text(EioType t, std::string d = {});
  static EioPacket message(std::shared_ptr<const std::string> d, bool binary);
  const std::string& payload() const;  // empty string when data is null
};

// Text packet as received on a WebSocket text frame or inside a payload:
// a type digit followed by the data. nullopt when the type is unknown.
std::optional<EioPacket> decodeTextPacket(std::string_view s);

// Long-polling payload: packets separated by the record separator (0x1e),
// binary packets as "b" followed by their base64 form.
std::string encodePayload(const std::vector<EioPacket>& packets);
// nullopt when any packet is malformed (empty, unknown type, bad base64).
std::optional<std::vector<EioPacket>> decodePayload(std::string_view body);
// Whether decodePayload accepts the payload, without decoding it.
bool validPayload(std::string_view body);

// The packets of a payload one at a time, holding none of them: next()
// gives the following packet, nullopt at the end or at a malformed packet
// (then malformed() is true).
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view body) : body_(body) {}
  std::optional<EioPacket> next();
  bool malformed() const { return malformed_; }

 private:
  std::string_view body_;
  std::size_t pos_ = 0;
  bool end_ = false;
  bool malformed_ = false;
};

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);
bool validBase64(std::string_view text);  // whether base64Decode accepts it

}  // namespace velmio::rt
