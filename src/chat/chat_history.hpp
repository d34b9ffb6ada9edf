#pragma once
// A booking's chat over HTTP: its whole history, and sending without a
// realtime connection. Both are open to the booking's passenger, its ride's
// driver and ADMIN.
#include "routing/route.hpp"

namespace velmio {

// GET /chat/messages?bookingId=: the messages, oldest first.
asio::awaitable<Reply> handleChatMessages(App& app, const Request& req);
// POST /chat/send {bookingId, senderId, text} (self: senderId): stores one
// message; nothing is emitted on the realtime channel.
asio::awaitable<Reply> handleChatSend(App& app, const Request& req);

}  // namespace velmio
