#pragma once
// The service's realtime server: one process-wide Socket.IO server with the
// /chat namespace, mounted by the route table at /socket.io/*.
#include "core/app.hpp"
#include "core/http_server.hpp"
#include "core/route.hpp"
#include "realtime/notify.hpp"

namespace velmio {

namespace rt {
class SioServer;
}

// Builds the realtime server on io (settings: path /socket.io/, ping 25 s /
// 20 s, upgrade timeout 10 s, 1,000,000-byte payloads, 45 s namespace connect
// timeout, the caps of realtime/limits_env.hpp; namespaces "/" and "/chat").
// Called once at start-up, before serving.
void setupChatSocketIO(App& app, asio::io_context& io);

// The Socket.IO server built by setupChatSocketIO, or nullptr before it.
rt::SioServer* realtimeSioServer();

// Long-polling requests and handshakes: the route row {"*", "/socket.io/*"}.
Handler realtimeHttpHandler();
// WebSocket upgrades under /socket.io/.
UpgradeHandler realtimeUpgradeHandler();

}  // namespace velmio
