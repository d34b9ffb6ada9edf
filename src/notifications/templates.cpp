// Notification templates per language: stored and listed only.
#include "auth/gates.hpp"
#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/sql_args.hpp"
#include "db/rows.hpp"
#include "text/uuid.hpp"
#include "notifications/handlers.hpp"

namespace velmio {
namespace {

// Equal times keep one stable order between reads.
constexpr const char* kAllTemplates =
    "SELECT * FROM \"NotificationTemplate\" ORDER BY \"createdAt\" DESC, id DESC";
// Exact match on the language: templates stored under another language or none are left out.
constexpr const char* kLanguageTemplates =
    "SELECT * FROM \"NotificationTemplate\" WHERE \"languageId\" = $1 ORDER BY \"createdAt\" DESC, id DESC";
// The $ numbers follow the order of the args call in handleCreateNotificationTemplate; a column
// added here needs its value at the same place there.
constexpr const char* kInsertTemplate =
    "INSERT INTO \"NotificationTemplate\" (id, key, title, body, \"languageId\") VALUES ($1, $2, $3, $4, $5) "
    "RETURNING *";

struct TemplateBody {
  std::string key;
  std::string title;
  std::string body;
  std::string languageId;
};

const Fields<TemplateBody> kTemplateFields = {
    field("key", &TemplateBody::key),
    field("title", &TemplateBody::title),
    field("body", &TemplateBody::body),
    field("languageId", &TemplateBody::languageId),
};

}  // namespace

// Needs no gate. An empty languageId selects the statement without a filter, so leaving the
// parameter out lists the templates of all languages.
asio::awaitable<Reply> handleGetNotificationTemplates(App& app, const Request& req) {
  const std::string languageId = req.queryParam("languageId");
  // Declared ahead of the branches so that both queries share the error check and the conversion
  // below.
  db::Result r;
  if (languageId.empty())
    r = co_await app.pool->query(kAllTemplates);
  else
    r = co_await app.pool->query(kLanguageTemplates, args(languageId));
  if (r.sendFailed()) co_return writeError(500, "Erro: " + r.error()->text);
  co_return writeJSON(200, toJsonList(rowsToMaps(r).rows));
}

// Admin only. The id is generated here, and the reply is the row the database returned, not the
// submitted body.
asio::awaitable<Reply> handleCreateNotificationTemplate(App& app, const Request& req) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  TemplateBody in;
  if (auto bad = readBody(req, in, kTemplateFields)) co_return *bad;
  auto op = app.pool->query(kInsertTemplate, args(newUuid(), in.key, in.title, in.body, in.languageId));
  db::Result r = co_await std::move(op);
  RowsResult rows = rowsToMaps(r);
  // Tested before the empty check, because a failed insert has no rows either and would lose its
  // own error text.
  if (rows.error) {
    if (auto missing = missingRowReply(*rows.error, "NotificationTemplate")) co_return *missing;
    co_return writeError(500, "Erro: " + rows.error->text);
  }
  // Guards the front() below, which needs at least one row.
  if (rows.rows.empty()) co_return writeError(500, "Erro: no rows in result set");
  co_return writeJSON(201, Json(std::move(rows.rows.front())));
}

}  // namespace velmio
