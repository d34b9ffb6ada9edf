#pragma once
// WebSocket upgrades of the realtime engine: new sessions over WebSocket and
// upgrades of long-polling sessions.
#include "http/http_server.hpp"
#include "realtime/engine/eio_server.hpp"

namespace velmio::rt {

// Takes over an upgrade request under the engine's path; returns the status
// it answered (101 once the WebSocket was accepted).
asio::awaitable<int> handleUpgrade(EngineServer& server, beast::tcp_stream stream, BeastRequest req,
                                   const Request& info);

// WebSocket connections of the engine not yet ended (their close included).
std::size_t openWebSocketLinks();

// Whether an Origin header names the same host (and port) as the Host header.
bool sameOrigin(std::string_view origin, std::string_view host);

}  // namespace velmio::rt
