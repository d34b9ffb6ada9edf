#include "core/reply.hpp"
#include "core/rows.hpp"
#include "core/uuid.hpp"
#include "notifications/handlers.hpp"
#include "realtime/notify.hpp"

namespace velmio {
namespace {

constexpr const char* kInsertNotification =
    "INSERT INTO \"Notification\" (id, \"userId\", title, message) VALUES ($1, $2, $3, $4) RETURNING *";

struct CreateNotificationBody {
  std::string userId;
  std::string title;
  std::string message;
};

const Fields<CreateNotificationBody> kCreateFields = {
    field("userId", &CreateNotificationBody::userId),
    field("title", &CreateNotificationBody::title),
    field("message", &CreateNotificationBody::message),
};

asio::awaitable<RowsResult> insertNotification(App& app, std::string userId, std::string title,
                                               std::string message) {
  std::vector<db::Arg> args{newUuid(), std::move(userId), std::move(title), std::move(message)};
  db::Result r = co_await app.pool->query(kInsertNotification, std::move(args));
  co_return rowsToMaps(r);
}

}  // namespace

asio::awaitable<std::optional<db::Error>> createNotification(App& app, std::string userId,
                                                             std::string title, std::string message) {
  auto op = insertNotification(app, userId, std::move(title), std::move(message));
  RowsResult stored = co_await std::move(op);
  if (stored.error && stored.error->kind == db::Error::Kind::Send) co_return stored.error;
  if (stored.rows.empty()) co_return std::nullopt;
  SendNotification(userId, Json(std::move(stored.rows.front())));
  co_return std::nullopt;
}

asio::awaitable<Reply> handleCreateNotification(App& app, const Request& req) {
  CreateNotificationBody body;
  if (auto bad = readBody(req, body, kCreateFields)) co_return *bad;
  auto op = insertNotification(app, body.userId, std::move(body.title), std::move(body.message));
  RowsResult stored = co_await std::move(op);
  if (stored.error) co_return writeError(500, "Erro: " + stored.error->text);
  if (stored.rows.empty()) co_return writeError(500, "Falha ao criar notificacao");
  Json notification(std::move(stored.rows.front()));
  Reply reply = writeJSON(201, notification);
  SendNotification(body.userId, notification);
  co_return reply;
}

}  // namespace velmio
