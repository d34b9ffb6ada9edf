/*
 * Serves the stored matching settings as JSON and applies partial updates to them. Both handlers
 * read through getMatchingConfig, so the first request on an empty table seeds the row. An update
 * passes the admin gate before its body is parsed, then reads, writes and reads again, so the
 * reply shows the row as stored.
 */
#include <variant>

#include "auth/gates.hpp"
#include "routing/reply.hpp"
#include "matching/handlers.hpp"
#include "matching/matching_config.hpp"

namespace velmio {

using matching::MatchingConfig;

asio::awaitable<Reply> handleGetMatchingConfig(App& app, const Request& req) {
  auto config = co_await matching::getMatchingConfig(app);
  if (auto* e = std::get_if<db::Error>(&config))
    co_return writeError(500, "Erro ao ler config de matching: " + e->text);
  co_return writeJSON(200, matching::configJson(std::get<MatchingConfig>(config)));
}

// Changing the weights affects the whole service, so only administrators may.
asio::awaitable<Reply> handleUpdateMatchingConfig(App& app, const Request& req) {
  GateResult gate = requireAdmin(app, req);
  if (!gate) co_return gate.reply;

  JsonObject body;
  if (auto bad = readBody(req, body)) co_return *bad;

  // Only the error is used: the call makes sure a row exists, since the UPDATE would match nothing
  // in an empty table.
  auto before = co_await matching::getMatchingConfig(app);
  if (auto* e = std::get_if<db::Error>(&before)) co_return writeError(500, "Erro: " + e->text);

  auto assignments = matching::configAssignments(body);
  // A body with no known key skips the statement, so "updatedAt" stays as it was.
  if (!assignments.assignments.empty()) {
    db::Result r = co_await app.pool->query(matching::configUpdateSql(assignments), assignments.args);
    if (!r.ok()) co_return writeError(500, "Erro ao atualizar: " + r.error()->text);
  }

  auto after = co_await matching::getMatchingConfig(app);
  if (auto* e = std::get_if<db::Error>(&after)) co_return writeError(500, "Erro: " + e->text);
  co_return writeJSON(200, matching::configJson(std::get<MatchingConfig>(after)));
}

}  // namespace velmio
