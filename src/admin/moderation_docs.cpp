// POST /admin/request-docs: asks a user for new documents through a stored
// and pushed notification.
#include "admin/handlers.hpp"
#include "db/sql_args.hpp"
#include "auth/gates.hpp"
#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "text/uuid.hpp"
#include "chat/notify.hpp"

namespace velmio {
namespace {

// Both texts go to the stored row and to the push, so the two stay worded alike.
constexpr const char* kDocsTitle = "Documentos Pendentes";
constexpr const char* kDocsMessage =
    "O administrador solicitou novos documentos. Por favor, envie sua documentação atualizada.";

constexpr const char* kInsertNotification =
    R"(INSERT INTO "Notification" (id, "userId", title, message) VALUES ($1, $2, $3, $4))";

struct UserRef {
  std::string userId;
};
const Fields<UserRef> kUserRefFields = {field("userId", &UserRef::userId)};

}  // namespace

// Stores the notification first and pushes it only after the insert succeeded, so a failed insert
// ends the request before SendNotification is reached.
asio::awaitable<Reply> handleRequestDocs(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  UserRef body;
  if (auto bad = readBody(req, body, kUserRefFields)) co_return *bad;

  // The arguments follow $1 to $4: a fresh id, the user from the body, then the fixed title and
  // message.
  auto insert = app.pool->query(kInsertNotification, args(newUuid(), body.userId, kDocsTitle, kDocsMessage));
  db::Result stored = co_await std::move(insert);
  if (!stored.ok()) {
    // missingRowReply looks at the database error first; only when it has no reply for it does the
    // general 500 with the error text go out.
    if (auto missing = missingRowReply(*stored.error(), "Notification")) co_return *missing;
    co_return writeError(500, "Erro: " + stored.error()->text);
  }

  Reply reply = writeJSON(201, Json(JsonObject{{"ok", Json(true)}}));
  // The push carries what was asked for, not the stored row.
  SendNotification(body.userId, Json(JsonObject{{"userId", Json(body.userId)},
                                                {"title", Json(kDocsTitle)},
                                                {"message", Json(kDocsMessage)}}));
  co_return reply;
}

}  // namespace velmio
