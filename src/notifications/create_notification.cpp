// Single notifications: the internal createNotification and the two admin
// routes that store one notification and push it to its user's room.
#include "auth/gates.hpp"
#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "text/uuid.hpp"
#include "notifications/handlers.hpp"
#include "chat/notify.hpp"

namespace velmio {
namespace {

// RETURNING * yields the row as stored, including columns not set here, so the reply and the push
// need no second read.
constexpr const char* kInsertNotification =
    "INSERT INTO \"Notification\" (id, \"userId\", title, message) VALUES ($1, $2, $3, $4) RETURNING *";

constexpr const char* kDefaultEmailTitle = "Notificacao";
constexpr const char* kDefaultEmailText = "Mensagem registrada.";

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

struct SendEmailBody {
  std::string to;
  std::string subject;
  std::string text;
};

const Fields<SendEmailBody> kSendEmailFields = {
    field("to", &SendEmailBody::to),
    field("subject", &SendEmailBody::subject),
    field("text", &SendEmailBody::text),
};

// Shared insert behind the internal call and both admin routes. It passes rows and error on
// undecided, because its callers treat a failure differently. The strings are taken by value so
// the coroutine owns them while it is suspended.
asio::awaitable<RowsResult> insertNotification(App& app, std::string userId, std::string title,
                                               std::string message) {
  std::vector<db::Arg> args{newUuid(), std::move(userId), std::move(title), std::move(message)};
  db::Result r = co_await app.pool->query(kInsertNotification, std::move(args));
  co_return rowsToMaps(r);
}

// The stored notification object, or the 500 reply for an insert that failed
// (either kind) or returned nothing.
struct StoredNotification {
  // Meaningful only when failure is empty; on a failure this is a default Json, so callers test
  // failure first.
  Json notification;
  std::optional<Reply> failure;
};

asio::awaitable<StoredNotification> storeForRoute(App& app, std::string userId, std::string title,
                                                  std::string message) {
  auto op = insertNotification(app, std::move(userId), std::move(title), std::move(message));
  RowsResult stored = co_await std::move(op);
  if (stored.error) {
    // missingRowReply gets the first look at the error and may supply a more specific reply; an
    // error it does not recognise becomes the 500 below.
    if (auto missing = missingRowReply(*stored.error, "Notification")) co_return StoredNotification{Json(), *missing};
    co_return StoredNotification{Json(), writeError(500, "Erro: " + stored.error->text)};
  }
  // No error but no row either: front() on an empty list would be undefined, so this must come
  // before it.
  if (stored.rows.empty()) co_return StoredNotification{Json(), writeError(500, "Falha ao criar notificacao")};
  co_return StoredNotification{Json(std::move(stored.rows.front())), std::nullopt};
}

}  // namespace

// Inserts first and pushes afterwards, so the room receives nothing that was not stored. Callers
// see an error only for a failed send.
asio::awaitable<std::optional<db::Error>> createNotification(App& app, std::string userId,
                                                             std::string title, std::string message) {
  // userId is copied, not moved, because the push below still needs it to name the room.
  auto op = insertNotification(app, userId, std::move(title), std::move(message));
  RowsResult stored = co_await std::move(op);
  if (stored.error && stored.error->kind == db::Error::Kind::Send) co_return stored.error;
  // An insert the database refused also ends here: its error is not of kind Send and it has no
  // rows, so the caller gets nullopt and no push happens.
  if (stored.rows.empty()) co_return std::nullopt;
  SendNotification(userId, Json(std::move(stored.rows.front())));
  co_return std::nullopt;
}

asio::awaitable<Reply> handleCreateNotification(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  CreateNotificationBody body;
  if (auto bad = readBody(req, body, kCreateFields)) co_return *bad;
  // The user id is copied since the push needs it after the insert; title and message are not used
  // again and can be moved.
  auto op = storeForRoute(app, body.userId, std::move(body.title), std::move(body.message));
  StoredNotification stored = co_await std::move(op);
  if (stored.failure) co_return *stored.failure;
  Reply reply = writeJSON(201, stored.notification);
  SendNotification(body.userId, stored.notification);
  co_return reply;
}

// No mail leaves the service: `to` carries the recipient's user id and the
// message is stored and pushed like any other notification.
asio::awaitable<Reply> handleSendEmail(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  SendEmailBody body;
  if (auto bad = readBody(req, body, kSendEmailFields)) co_return *bad;
  // Defaults apply to empty values: a body with `to` "u1" and both texts empty stores the title
  // "Notificacao" and the message "Mensagem registrada.".
  if (body.subject.empty()) body.subject = kDefaultEmailTitle;
  if (body.text.empty()) body.text = kDefaultEmailText;
  auto op = storeForRoute(app, body.to, std::move(body.subject), std::move(body.text));
  StoredNotification stored = co_await std::move(op);
  if (stored.failure) co_return *stored.failure;
  // The HTTP reply wraps the row as {sent, notification}, while the room gets the bare row, the
  // same shape that handleCreateNotification pushes.
  JsonObject sent{{"sent", Json(true)}, {"notification", stored.notification}};
  Reply reply = writeJSON(201, Json(std::move(sent)));
  SendNotification(body.to, stored.notification);
  co_return reply;
}

}  // namespace velmio
