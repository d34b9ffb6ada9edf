// The commission rules administrators keep. They are stored, listed and
// edited only: the commission of a transaction is the fixed platform rate.
#include <optional>
#include <string>
#include <utility>

#include "auth/gates.hpp"
#include "text/float_text.hpp"
#include "routing/reply.hpp"
#include "db/rows.hpp"
#include "db/table_access.hpp"
#include "text/uuid.hpp"
#include "finance/db_error.hpp"
#include "finance/handlers.hpp"
#include "db/sql_args.hpp"

namespace velmio {
namespace {


constexpr const char* kListRules = "SELECT * FROM \"CommissionRule\" ORDER BY \"createdAt\" DESC";
constexpr const char* kInsertRule =
    "INSERT INTO \"CommissionRule\" (id, name, percentage, \"isActive\") VALUES ($1, $2, $3, $4) RETURNING *";
// A NULL percentage or isActive keeps the stored value.
constexpr const char* kUpdateRule =
    "UPDATE \"CommissionRule\" SET name = $1, percentage = COALESCE($2::double precision, percentage), "
    "\"isActive\" = COALESCE($3::boolean, \"isActive\"), \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE id = $4 RETURNING *";

// Percentages travel as decimal text ("12.5").
struct RuleRequest {
  // Used by updates only; creation ignores it and stores a new UUID.
  std::string id;
  std::string name;
  // Optional, so that an absent value can mean 0 when a rule is created and "keep the stored one"
  // when it is updated.
  std::optional<std::string> percentage;
  // Absent means active on creation and unchanged on update.
  std::optional<bool> isActive;
};

// Maps body members to RuleRequest for both create and update; built on the first call and shared
// by later ones.
const Fields<RuleRequest>& ruleFields() {
  static const Fields<RuleRequest> fields = {
      field("id", &RuleRequest::id), field("name", &RuleRequest::name),
      field("percentage", &RuleRequest::percentage), field("isActive", &RuleRequest::isActive)};
  return fields;
}

// The number a text holds; nullopt without a text or when it is not a number.
std::optional<double> nullableFloat(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parseFloatText(*text);
}

}  // namespace

asio::awaitable<Reply> handleGetCommissionRules(App& app, const Request& req) {
  // The gate comes before any query, so a caller it turns away gets its reply without the database
  // being touched.
  GateResult gate = requireAdmin(app, req);
  if (!gate) co_return gate.reply;
  db::Result r = co_await app.pool->query(kListRules);
  if (r.sendFailed()) co_return finance::dbError(*r.error());
  co_return writeJSON(200, toJsonList(rowsToMaps(r).rows));
}

asio::awaitable<Reply> handleCreateCommissionRule(App& app, const Request& req) {
  GateResult gate = requireAdmin(app, req);
  if (!gate) co_return gate.reply;
  RuleRequest in;
  // A returned reply means the body was not usable, and the handler stops before writing anything.
  if (auto bad = readBody(req, in, ruleFields())) co_return *bad;
  const double percentage = nullableFloat(in.percentage).value_or(0);
  const bool active = in.isActive.value_or(true);

  db::Result r = co_await app.pool->query(kInsertRule, args(newUuid(), in.name, percentage, active));
  RowsResult rows = rowsToMaps(r);
  if (rows.error) co_return finance::dbError(*rows.error);
  // Guards the front() below, which needs at least one row.
  if (rows.rows.empty()) co_return writeError(500, "Erro: no rows in result set");
  co_return writeJSON(201, Json(std::move(rows.rows.front())));
}

asio::awaitable<Reply> handleUpdateCommissionRule(App& app, const Request& req) {
  GateResult gate = requireAdmin(app, req);
  if (!gate) co_return gate.reply;
  RuleRequest in;
  if (auto bad = readBody(req, in, ruleFields())) co_return *bad;
  // Refused here, before any statement is run.
  if (in.id.empty()) co_return writeError(400, "id necessario");

  // An id that names no rule is answered with 404 before the update is tried. The call is a
  // statement of its own so that the temporaries for its by-value parameters are gone before the
  // co_await.
  auto read = getRow(*app.pool, "CommissionRule", in.id);
  RowResult existing = co_await std::move(read);
  if (existing.error) co_return writeError(404, "");

  db::Result r = co_await app.pool->query(
      kUpdateRule, args(in.name, nullableFloat(in.percentage), in.isActive, in.id));
  if (r.sendFailed()) co_return finance::dbError(*r.error());
  RowsResult rows = rowsToMaps(r);
  // The rule can be deleted between the read and the update; RETURNING then yields no row.
  if (rows.rows.empty()) co_return writeError(404, "");
  co_return writeJSON(200, Json(std::move(rows.rows.front())));
}

}  // namespace velmio
