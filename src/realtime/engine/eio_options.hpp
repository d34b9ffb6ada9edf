#pragma once
// Settings of the realtime engine, as clients see them.
#include <chrono>
#include <cstddef>
#include <string>

namespace velmio::rt {

using Millis = std::chrono::milliseconds;

struct EngineOptions {
  std::string path = "/socket.io/";
  Millis pingInterval{25000};
  Millis pingTimeout{20000};
  Millis upgradeTimeout{10000};
  std::size_t maxPayload = 1000000;      // bytes per HTTP body or WebSocket message
  std::size_t compressThreshold = 1024;  // long-polling responses this long or longer may be compressed
  bool checkOrigin = true;               // refuse WebSocket upgrades from another origin (403)
  // Packets waiting to go out to one session (the long-polling queue, or the
  // WebSocket's writes not yet done): a session that would pass either cap
  // is closed instead (what it had not taken is dropped). Bytes are the
  // packets' data.
  std::size_t maxQueuedPackets = 5000;
  std::size_t maxQueuedBytes = std::size_t(8) << 20;
};

}  // namespace velmio::rt
