/*
 * Builds statements for a table chosen at run time. Names are spliced into the SQL through
 * quoteIdent, because a parameter cannot stand for an identifier, while values travel as numbered
 * arguments. Single-row calls end in firstRow, which turns a failed statement or an empty result
 * into the error of the RowResult.
 */
#include "db/table_access.hpp"

namespace velmio {

namespace {

db::Error notFound(const std::string& id) {
  return db::Error{db::Error::Kind::NoRows, "registro " + id + " nao encontrado", ""};
}

RowResult firstRow(const db::Result& r, const std::string& id) {
  auto maps = rowsToMaps(r);
  // Checked before the empty test, since a failed statement has no rows either and would otherwise
  // be reported as a missing row.
  if (maps.error) return RowResult{{}, std::move(maps.error)};
  if (maps.rows.empty()) return RowResult{{}, notFound(id)};
  return RowResult{std::move(maps.rows.front()), std::nullopt};
}

}  // namespace

std::string quoteIdent(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('"');
  for (char c : name) {
    // For example, a"b becomes "a""b", so a quote inside the name cannot end the identifier.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

boost::asio::awaitable<RowsResult> listTable(db::Pool& pool, std::string table) {
  const std::string sql = "SELECT * FROM " + quoteIdent(table);
  const db::Result r = co_await pool.query(sql);
  co_return rowsToMaps(r);
}

boost::asio::awaitable<RowResult> getRow(db::Pool& pool, std::string table, std::string id) {
  const std::string sql = "SELECT * FROM " + quoteIdent(table) + " WHERE id = $1";
  // (The argument list is built first: g++ 12 rejects a braced list inside co_await.)
  std::vector<db::Arg> args;
  args.emplace_back(id);
  const db::Result r = co_await pool.query(sql, std::move(args));
  co_return firstRow(r, id);
}

boost::asio::awaitable<RowResult> updateRow(db::Pool& pool, std::string table, std::string id,
                                            JsonObject body) {
  // The id parameter alone picks the row; a body can neither redirect the update nor change the
  // primary key.
  body.erase("id");
  std::string assignments;
  std::vector<db::Arg> args;
  for (const auto& [key, value] : body) {
    if (value.isNull()) continue;
    // Pushed before its placeholder is written, so args.size() is the 1-based number: two columns
    // get $1 and $2, and the id added after the loop gets $3.
    args.push_back(db::Arg::fromJson(value));
    if (!assignments.empty()) assignments += ", ";
    assignments += quoteIdent(key) + " = $" + std::to_string(args.size());
  }
  if (args.empty()) {
    RowResult unchanged = co_await getRow(pool, std::move(table), std::move(id));
    co_return unchanged;
  }

  args.emplace_back(id);
  const std::string sql = "UPDATE " + quoteIdent(table) + " SET " + assignments +
                          ", \"updatedAt\" = CURRENT_TIMESTAMP WHERE id = $" +
                          std::to_string(args.size()) + " RETURNING *";
  const db::Result r = co_await pool.query(sql, std::move(args));
  co_return firstRow(r, id);
}

}  // namespace velmio
