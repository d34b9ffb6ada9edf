#pragma once
// The /chat namespace: user rooms, booking rooms and booking chat.
#include "routing/app.hpp"
#include "realtime/socketio/sio_server.hpp"

namespace velmio {

void registerChatNamespace(App& app, rt::SioServer& server);

}  // namespace velmio
