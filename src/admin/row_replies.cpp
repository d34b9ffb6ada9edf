/*
 * Runs one statement on the pool and turns its result into a reply: rowsToMaps converts the rows,
 * then the first row or the whole list moves into the JSON body. The helpers part ways on errors:
 * insertReply first looks for a missing foreign row, listReply answers 500, and changedRowReply
 * does so just when sending failed.
 */
#include "admin/row_replies.hpp"

#include "routing/missing_row.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"

namespace velmio::admin {

asio::awaitable<Reply> insertReply(App& app, std::string_view sql, std::vector<db::Arg> args) {
  auto result = co_await app.pool->query(sql, std::move(args));
  auto rows = rowsToMaps(result);
  if (rows.error) {
    // An INSERT can only break the foreign keys of the table it writes.
    if (auto missing = missingRowReply(*rows.error, rows.error->table)) co_return *missing;
    co_return writeError(500, "Erro: " + rows.error->text);
  }
  // front() needs a row, so an insert that stored nothing without an error leaves here.
  if (rows.rows.empty()) co_return writeError(500, "Erro: no rows in result set");
  co_return writeJSON(201, Json(std::move(rows.rows.front())));
}

asio::awaitable<Reply> listReply(App& app, std::string_view sql, std::vector<db::Arg> args) {
  auto result = co_await app.pool->query(sql, std::move(args));
  auto rows = rowsToMaps(result);
  if (rows.error) co_return writeError(500, "Erro: " + rows.error->text);
  co_return writeJSON(200, toJsonList(std::move(rows.rows)));
}

asio::awaitable<Reply> changedRowReply(App& app, std::string_view sql, std::vector<db::Arg> args) {
  auto result = co_await app.pool->query(sql, std::move(args));
  // Tested on its own because rows.error is not read below: a refused statement falls through to
  // the 404.
  if (result.sendFailed()) co_return writeError(500, "Erro: " + result.error()->text);
  auto rows = rowsToMaps(result);
  if (rows.rows.empty()) co_return writeError(404, "");
  co_return writeJSON(200, Json(std::move(rows.rows.front())));
}

std::optional<std::string> textId(const JsonObject& body) {
  auto member = body.find("id");
  if (member == body.end() || !member->second.isString() || member->second.str().empty())
    return std::nullopt;
  return member->second.str();
}

}  // namespace velmio::admin
