#include "admin/related_rows.hpp"

#include "core/json.hpp"

namespace velmio::admin {

std::string idArray(const std::vector<std::string>& ids) {
  JsonArray list(ids.begin(), ids.end());
  return toJson(Json(std::move(list)));
}

RowsByText rowsBy(const RowWriter& rows, std::string_view column) {
  RowsByText groups;
  const int c = rows.column(column);
  for (int i = 0; i < rows.rows(); ++i)
    if (auto key = rows.text(i, c)) groups[std::string(*key)].push_back(i);
  return groups;
}

void writeGroup(std::string& out, const RowWriter& rows, const RowsByText& groups,
                std::optional<std::string_view> key) {
  out.push_back('[');
  if (key)
    if (auto it = groups.find(*key); it != groups.end())
      for (std::size_t i = 0; i < it->second.size(); ++i) {
        if (i) out.push_back(',');
        rows.write(out, it->second[i]);
      }
  out.push_back(']');
}

}  // namespace velmio::admin
