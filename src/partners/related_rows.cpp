/*
 * Fetches the rows related to a set of parents and helps match them up in memory: textsOf collects
 * ids, rowsForIds gets the matches for all of them with one query, and indexByText finds a row by
 * its text. A member that is missing or not text is passed over and not reported.
 */
#include "partners/related_rows.hpp"

#include <utility>

#include "db/sql_args.hpp"

namespace velmio::partners {

std::string textOf(const RowMap& row, std::string_view key) {
  auto it = row.find(std::string(key));
  if (it == row.end() || !it->second.isString()) return {};
  return it->second.str();
}

// The result can be shorter than rows and keeps duplicates, so its positions must not be matched
// to those of rows.
std::vector<std::string> textsOf(const std::vector<RowMap>& rows, std::string_view key) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto it = row.find(std::string(key));
    if (it != row.end() && it->second.isString()) out.push_back(it->second.str());
  }
  return out;
}

boost::asio::awaitable<db::Result> resultForIds(App& app, std::string_view sql, std::vector<std::string> ids) {
  // The ids travel as one parameter: no id text ever becomes part of the statement.
  auto op = app.pool->query(sql, args(textArrayLiteral(ids)));
  co_return co_await std::move(op);
}

boost::asio::awaitable<RowsResult> rowsForIds(App& app, std::string_view sql, std::vector<std::string> ids) {
  auto op = resultForIds(app, sql, std::move(ids));
  // Failure is not tested here; rowsToMaps reports it in the error of the result.
  db::Result r = co_await std::move(op);
  co_return rowsToMaps(r);
}

std::unordered_map<std::string_view, RowMap*> indexByText(std::vector<RowMap>& rows, std::string_view key) {
  std::unordered_map<std::string_view, RowMap*> out;
  out.reserve(rows.size());
  const std::string name(key);
  for (auto& row : rows) {
    auto it = row.find(name);
    if (it != row.end() && it->second.isString()) out.emplace(it->second.str(), &row);
  }
  return out;
}

}  // namespace velmio::partners
