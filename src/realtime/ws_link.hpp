#pragma once
// One WebSocket carrying Engine.IO packets, as a session sees it. The Beast
// implementation lives in eio_websocket.cpp; sessions only queue and close.
#include "realtime/eio_packet.hpp"

namespace velmio::rt {

class WsLink {
 public:
  virtual ~WsLink() = default;
  // Both run on the owning session's strand. write queues the packet and
  // sends it in order; close sends the WebSocket close frame once every
  // queued packet has been written.
  virtual void write(EioPacket p) = 0;
  virtual void close() = 0;
};

}  // namespace velmio::rt
