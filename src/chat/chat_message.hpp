#pragma once
// Storing booking chat messages.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "routing/app.hpp"
#include "json/json.hpp"

namespace velmio {

struct ChatInsertResult {
  Json message;                    // the chat message object, when stored
  std::optional<db::Error> error;  // the insert's error otherwise
};

// Stores one message and returns the chat message object: the inserted row
// (id, bookingId, senderId, text, createdAt) plus sender {id, name, avatar},
// name and avatar being "" when the sender cannot be read.
boost::asio::awaitable<ChatInsertResult> insertChatMessage(App& app, const std::string& bookingId,
                                                           const std::string& senderId, const std::string& text);

}  // namespace velmio
