#pragma once
// Stored notifications, pushed to the user's realtime room; notification
// templates; SOS alerts to the administrators.
#include <optional>
#include <string>

#include "db/db.hpp"
#include "routing/route.hpp"

namespace velmio {

// Stores a notification for the user and pushes the stored row to the user's
// room. Returns the error of an insert that could not be sent; a row the
// database refuses while inserting is neither stored nor pushed, and is not
// an error for the caller.
asio::awaitable<std::optional<db::Error>> createNotification(App& app, std::string userId,
                                                             std::string title, std::string message);

// GET /notifications?userId= (self): the user's notifications, newest first.
asio::awaitable<Reply> handleGetNotifications(App& app, const Request& req);
// POST /notifications/read {id} (the notification's owner or ADMIN).
asio::awaitable<Reply> handleMarkNotificationRead(App& app, const Request& req);

// Admin routes that store and push notifications.
// POST /notifications/create: {userId, title, message} -> 201 with the stored row.
asio::awaitable<Reply> handleCreateNotification(App& app, const Request& req);
// POST /notifications/create-many: {notifications: [...]} -> 201 {created}.
asio::awaitable<Reply> handleCreateManyNotifications(App& app, const Request& req);
// POST /notifications/send-email: {to, subject, text} stored as a notification for user `to`.
asio::awaitable<Reply> handleSendEmail(App& app, const Request& req);

// GET /notifications/templates?languageId= (public) and
// POST /notifications/templates/create (admin).
asio::awaitable<Reply> handleGetNotificationTemplates(App& app, const Request& req);
asio::awaitable<Reply> handleCreateNotificationTemplate(App& app, const Request& req);

// POST /notifications/sos (self: userId): stores the alert and notifies every administrator.
asio::awaitable<Reply> handleTriggerSos(App& app, const Request& req);

}  // namespace velmio
