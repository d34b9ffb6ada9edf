#pragma once
// The service's realtime server: one process-wide Socket.IO server with the
// /chat namespace, mounted by the route table at /socket.io/*.
#include "routing/app.hpp"
#include "http/http_server.hpp"
#include "routing/route.hpp"
#include "chat/notify.hpp"

namespace velmio {

namespace rt {
class SioServer;
}

// Builds the realtime server on io (settings: path /socket.io/, ping 25 s /
// 20 s, upgrade timeout 10 s, 1,000,000-byte payloads, 45 s namespace connect
// timeout, the caps of realtime/socketio/limits_env.hpp; namespaces "/" and "/chat").
// Called once at start-up, before serving.
void setupChatSocketIO(App& app, asio::io_context& io);

// The Socket.IO server built by setupChatSocketIO, or nullptr before it.
rt::SioServer* realtimeSioServer();

// Stopping the process: new realtime sessions are refused and every open one
// is closed at the transport (the close packet, a waiting poll answered with
// it, a WebSocket closed after what it still had to send), so clients
// reconnect, to another process behind a balancer. Returns how many were open.
std::size_t closeRealtimeSessions();
// What the realtime server still holds: sessions, WebSocket connections not
// yet closed, and sockets whose events' work (a chat message being stored)
// is under way.
struct RealtimeLeft {
  std::size_t sessions = 0, webSockets = 0, eventWork = 0;
  bool none() const { return sessions + webSockets + eventWork == 0; }
};
RealtimeLeft realtimeLeft();

// Long-polling requests and handshakes: the route row {"*", "/socket.io/*"}.
Handler realtimeHttpHandler();
// WebSocket upgrades under /socket.io/.
UpgradeHandler realtimeUpgradeHandler();

}  // namespace velmio
