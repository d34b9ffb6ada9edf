#include "admin/related_rows.hpp"

#include <unordered_set>

#include "admin/statement_args.hpp"

namespace velmio::admin {
namespace {

// The column's value when it is a non-empty text.
const std::string* textIn(const RowMap& row, std::string_view column) {
  auto it = row.find(std::string(column));
  if (it == row.end() || !it->second.isString() || it->second.str().empty()) return nullptr;
  return &it->second.str();
}

}  // namespace

void collectIds(const std::vector<RowMap>& rows, std::string_view column, std::vector<std::string>& ids) {
  std::unordered_set<std::string> seen(ids.begin(), ids.end());
  for (const auto& row : rows)
    if (const std::string* id = textIn(row, column); id && seen.insert(*id).second) ids.push_back(*id);
}

boost::asio::awaitable<RowsResult> rowsForIds(db::Pool& pool, const char* sql,
                                              const std::vector<std::string>& ids) {
  JsonArray list(ids.begin(), ids.end());
  std::vector<db::Arg> bound = args(toJson(Json(std::move(list))));
  db::Result r = co_await pool.query(sql, std::move(bound));
  co_return rowsToMaps(r);
}

RowIndex indexBy(std::vector<RowMap> rows, std::string_view column) {
  RowIndex index;
  index.reserve(rows.size());
  for (auto& row : rows)
    if (const std::string* key = textIn(row, column)) {
      std::string k = *key;
      index[std::move(k)] = std::move(row);
    }
  return index;
}

RowGroups groupBy(std::vector<RowMap> rows, std::string_view column) {
  RowGroups groups;
  for (auto& row : rows)
    if (const std::string* key = textIn(row, column)) {
      std::string k = *key;
      groups[std::move(k)].push_back(std::move(row));
    }
  return groups;
}

void attachOne(std::vector<RowMap>& rows, std::string_view column, const RowIndex& related,
               const std::string& as) {
  for (auto& row : rows) {
    const std::string* id = textIn(row, column);
    if (!id) continue;
    if (auto it = related.find(*id); it != related.end()) row[as] = Json(it->second);
  }
}

void attachMany(std::vector<RowMap>& rows, std::string_view column, const RowGroups& related,
                const std::string& as) {
  for (auto& row : rows) {
    JsonArray list;
    if (const std::string* id = textIn(row, column))
      if (auto it = related.find(*id); it != related.end()) list.assign(it->second.begin(), it->second.end());
    row[as] = Json(std::move(list));
  }
}

}  // namespace velmio::admin
