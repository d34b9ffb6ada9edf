// Engine.IO packets and long-polling payloads. A decoded payload encodes to
// a payload that decodes to the same packets (the very same bytes when it
// carries no binary packet); checking a payload and reading it packet by
// packet agree with decoding it whole; base64 round-trips any bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "check.hpp"
#include "realtime/engine/eio_packet.hpp"

using namespace velmio::rt;

namespace {

bool samePackets(const std::vector<EioPacket>& a, const std::vector<EioPacket>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].type != b[i].type || a[i].binary != b[i].binary || a[i].payload() != b[i].payload()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // One WebSocket text frame.
  if (auto p = decodeTextPacket(bytes)) {
    FUZZ_CHECK(!bytes.empty() && static_cast<char>(p->type) == bytes[0]);
    FUZZ_CHECK(!p->binary && p->payload() == bytes.substr(1));
  }

  // One polling request body: checked without decoding, then read packet by
  // packet, as a session takes it.
  auto whole = decodePayload(bytes);
  FUZZ_CHECK(validPayload(bytes) == whole.has_value());
  {
    PayloadReader reader(bytes);
    std::vector<EioPacket> one;
    while (auto p = reader.next()) one.push_back(std::move(*p));
    FUZZ_CHECK(reader.malformed() == !whole.has_value());
    if (whole) FUZZ_CHECK(samePackets(one, *whole));
  }
  if (auto& packets = whole) {
    FUZZ_CHECK(!packets->empty());
    FUZZ_CHECK(packets->size() == 1 + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\x1e')));
    bool anyBinary = false;
    for (const auto& p : *packets) anyBinary = anyBinary || p.binary;
    const std::string encoded = encodePayload(*packets);
    if (!anyBinary) FUZZ_CHECK(encoded == bytes);
    auto again = decodePayload(encoded);
    FUZZ_CHECK(again && samePackets(*again, *packets));
  }

  // A binary message's bytes.
  auto decoded = base64Decode(base64Encode(bytes));
  FUZZ_CHECK(decoded && *decoded == bytes);
  return 0;
}
