#pragma once
// One WebSocket carrying Engine.IO packets, as a session sees it. The Beast
// implementation lives in eio_websocket.cpp; sessions only queue and close.
#include <cstddef>

#include "realtime/engine/eio_packet.hpp"

namespace velmio::rt {

class WsLink {
 public:
  virtual ~WsLink() = default;
  // All run on the owning session's strand. write queues the packet and
  // sends it in order; close sends the WebSocket close frame once every
  // queued packet has been written, and shuts the socket if that has not
  // happened within a few seconds (a peer that stopped reading).
  virtual void write(EioPacket p) = 0;
  virtual void close() = 0;
  // Drops the queued packets that are not being written yet.
  virtual void discard() = 0;
  // Packets queued by write and not yet written (the one being written
  // included), and their bytes of data.
  virtual std::size_t queuedPackets() const = 0;
  virtual std::size_t queuedBytes() const = 0;
};

}  // namespace velmio::rt
