#include "admin/related_rows.hpp"

#include <unordered_set>

#include "admin/statement_args.hpp"

namespace velmio::admin {
namespace {

// The column's value when it is a non-empty text.
const std::string* textIn(const RowMap& row, const std::string& column) {
  auto it = row.find(column);
  if (it == row.end() || !it->second.isString() || it->second.str().empty()) return nullptr;
  return &it->second.str();
}

}  // namespace

void collectIds(const std::vector<RowMap>& rows, const std::string& column, std::vector<std::string>& ids) {
  std::unordered_set<std::string> seen(ids.begin(), ids.end());
  for (const auto& row : rows)
    if (const std::string* id = textIn(row, column); id && seen.insert(*id).second) ids.push_back(*id);
}

boost::asio::awaitable<RowsResult> rowsForIds(db::Pool& pool, const char* sql,
                                              const std::vector<std::string>& ids) {
  JsonArray list(ids.begin(), ids.end());
  std::vector<db::Arg> bound = args(toJson(Json(std::move(list))));
  auto read = pool.query(sql, std::move(bound));
  db::Result r = co_await std::move(read);
  co_return rowsToMaps(r);
}

RowIndex indexBy(std::vector<RowMap> rows, const std::string& column) {
  RowIndex index;
  index.reserve(rows.size());
  for (auto& row : rows)
    if (const std::string* key = textIn(row, column)) {
      std::string k = *key;
      JsonRecord members;
      members.reserve(row.size());
      for (auto& [name, value] : row) members.emplace_back(name, std::move(value));
      index[std::move(k)] = Json(std::move(members));
    }
  return index;
}

RowGroups groupBy(std::vector<RowMap> rows, const std::string& column) {
  RowGroups groups;
  for (auto& row : rows)
    if (const std::string* key = textIn(row, column)) {
      std::string k = *key;
      groups[std::move(k)].push_back(std::move(row));
    }
  return groups;
}

void attachOne(std::vector<RowMap>& rows, const std::string& column, const RowIndex& related,
               const std::string& as) {
  for (auto& row : rows) {
    const std::string* id = textIn(row, column);
    if (!id) continue;
    if (auto it = related.find(*id); it != related.end()) row[as] = it->second;
  }
}

void attachMany(std::vector<RowMap>& rows, const std::string& column, RowGroups related,
                const std::string& as) {
  for (auto& row : rows) {
    JsonArray list;
    if (const std::string* id = textIn(row, column))
      if (auto it = related.find(*id); it != related.end()) {
        list.reserve(it->second.size());
        for (auto& r : it->second) list.emplace_back(std::move(r));
        it->second.clear();
      }
    row[as] = Json(std::move(list));
  }
}

}  // namespace velmio::admin
