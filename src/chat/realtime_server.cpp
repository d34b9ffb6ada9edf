/*
 * Builds one process-wide realtime server and publishes it through an atomic pointer that the
 * other functions load on each use. Until setupChatSocketIO has stored it, they answer with null,
 * zero, 503 or no action. HTTP requests and upgrades go to the engine, while notifications go
 * through the Socket.IO layer's /chat namespace.
 */
#include "chat/realtime_server.hpp"

#include <atomic>

#include "chat/chat_namespace.hpp"
#include "realtime/engine/eio_upgrade.hpp"
#include "realtime/socketio/limits_env.hpp"
#include "realtime/socketio/sio_server.hpp"

namespace velmio {

namespace {

struct Options {
  rt::EngineOptions engine;
  rt::SioOptions sio;
  Options() { rt::applyLimitsFromEnvironment(engine, sio); }
};

// engine must stay declared before sio: members are initialised in declaration order, and sio is
// constructed from engine.
struct RealtimeServer {
  rt::EngineServer engine;
  rt::SioServer sio;
  rt::SioNamespace* chat = nullptr;
  RealtimeServer(asio::io_context& io, const Options& o = {}) : engine(io, o.engine), sio(engine, o.sio) {}
};

// Written once by setupChatSocketIO before serving; read afterwards.
std::atomic<RealtimeServer*> chatSIO{nullptr};

}  // namespace

void setupChatSocketIO(App& app, asio::io_context& io) {
  if (chatSIO.load()) return;
  auto* server = new RealtimeServer(io);  // lives as long as the process
  server->sio.of("/");
  registerChatNamespace(app, server->sio);
  // Looked up only after registerChatNamespace has called of("/chat").
  server->chat = server->sio.find("/chat");
  // Stored last, so whoever sees a non-null pointer also finds the namespaces and their handlers
  // in place.
  chatSIO.store(server);
}

rt::SioServer* realtimeSioServer() {
  RealtimeServer* server = chatSIO.load();
  return server ? &server->sio : nullptr;
}

std::size_t closeRealtimeSessions() {
  RealtimeServer* server = chatSIO.load();
  return server ? server->engine.shutDown() : 0;
}

// Only the session count needs the server; the other two figures come from free functions and are
// read even before setup.
RealtimeLeft realtimeLeft() {
  RealtimeLeft left;
  if (RealtimeServer* server = chatSIO.load()) left.sessions = server->engine.sessionCount();
  left.webSockets = rt::openWebSocketLinks();
  left.eventWork = rt::runningEventJobs();
  return left;
}

// The pointer is loaded per request, not captured, so this handler may be created before setup.
Handler realtimeHttpHandler() {
  return [](App&, const Request& req) -> asio::awaitable<Reply> {
    RealtimeServer* server = chatSIO.load();
    if (!server) {
      Reply r;
      r.status = 503;
      co_return r;
    }
    co_return co_await server->engine.handleHttp(req);
  };
}

UpgradeHandler realtimeUpgradeHandler() {
  return [](beast::tcp_stream stream, BeastRequest req, const Request& info) -> asio::awaitable<int> {
    RealtimeServer* server = chatSIO.load();
    if (!server) co_return 503;
    auto op = rt::handleUpgrade(server->engine, std::move(stream), std::move(req), info);
    co_return co_await std::move(op);
  };
}

void SendNotification(const std::string& userId, const Json& payload) {
  RealtimeServer* server = chatSIO.load();
  if (!server || !server->chat) return;
  // The room name must match the one registerChatNamespace joins at connect: user id 42 gives
  // "user:42".
  server->chat->emitToRoom("user:" + userId, "notification", rt::SioValue::array({rt::toSioValue(payload)}));
}

}  // namespace velmio
