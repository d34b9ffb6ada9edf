// The generic table routes: list, update and delete, each bound to one fixed
// table named by the route table. Admin only; the gate runs before anything else.
#include "admin/handlers.hpp"
#include "admin/id_body.hpp"
#include "admin/row_replies.hpp"
#include "auth/gates.hpp"
#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "db/table_access.hpp"

namespace velmio {

namespace {


asio::awaitable<Reply> listTableRoute(App& app, const Request& req, std::string table) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  auto listed = co_await listTable(*app.pool, table);
  if (listed.error) co_return writeError(500, "Erro ao listar " + table + ": " + listed.error->text);
  co_return writeJSON(200, toJsonList(std::move(listed.rows)));
}

asio::awaitable<Reply> updateRowRoute(App& app, const Request& req, std::string table) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  JsonObject changes;
  if (auto bad = readBody(req, changes)) co_return *bad;
  const std::optional<std::string> id = admin::textId(changes);
  if (!id) co_return writeError(400, "id necessario");
  auto op = updateRow(*app.pool, table, *id, std::move(changes));
  auto updated = co_await std::move(op);
  if (updated.error) {
    if (auto missing = missingRowReply(*updated.error, table)) co_return *missing;
    co_return writeError(500, "Erro ao atualizar: " + updated.error->text);
  }
  co_return writeJSON(200, Json(std::move(updated.row)));
}

asio::awaitable<Reply> deleteRowRoute(App& app, const Request& req, std::string table) {
  if (auto gate = requireAdmin(app, req); !gate) co_return gate.reply;
  admin::IdBody body;
  if (auto bad = readBody(req, body, admin::kIdFields)) co_return *bad;
  if (body.id.empty()) co_return writeError(400, "id necessario");
  const std::string sql = "DELETE FROM " + quoteIdent(table) + " WHERE id = $1 RETURNING *";
  std::vector<db::Arg> byId{body.id};
  auto result = co_await app.pool->query(sql, std::move(byId));
  // A refusal while running (rows that still reference this one) shows here
  // too, and is reported rather than taken for a missing row.
  auto deleted = rowsToMaps(result);
  if (deleted.error) co_return writeError(500, "Erro ao excluir: " + deleted.error->text);
  if (deleted.rows.empty()) co_return writeError(404, "");
  co_return writeJSON(200, Json(std::move(deleted.rows.front())));
}

}  // namespace

Handler handleListTable(std::string table) {
  return [table = std::move(table)](App& app, const Request& req) {
    return listTableRoute(app, req, table);
  };
}

Handler handleUpdateRow(std::string table) {
  return [table = std::move(table)](App& app, const Request& req) {
    return updateRowRoute(app, req, table);
  };
}

Handler handleDeleteRow(std::string table) {
  return [table = std::move(table)](App& app, const Request& req) {
    return deleteRowRoute(app, req, table);
  };
}

}  // namespace velmio
