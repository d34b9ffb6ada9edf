/*
 * Passes the ids through the JSON writer, so quotes inside one are escaped.
 */
#include "admin/related_rows.hpp"

#include "json/json.hpp"

namespace velmio::admin {

std::string idArray(const std::vector<std::string>& ids) {
  JsonArray list(ids.begin(), ids.end());
  return toJson(Json(std::move(list)));
}

}  // namespace velmio::admin
