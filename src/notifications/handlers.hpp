#pragma once
// Stored notifications, pushed to the user's realtime room.
#include <optional>
#include <string>

#include "core/db.hpp"
#include "core/route.hpp"

namespace velmio {

// Stores a notification for the user and pushes the stored row to the user's
// room. Returns the error of an insert that could not be sent; a row the
// database refuses while inserting is neither stored nor pushed, and is not
// an error for the caller.
asio::awaitable<std::optional<db::Error>> createNotification(App& app, std::string userId,
                                                             std::string title, std::string message);

// POST /notifications/create: {userId, title, message} -> 201 with the stored row.
asio::awaitable<Reply> handleCreateNotification(App& app, const Request& req);

}  // namespace velmio
