#pragma once
// Database rows as JSON-ready maps.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "json/json.hpp"

namespace velmio {

using RowMap = JsonObject;

struct RowsResult {
  std::vector<RowMap> rows;         // never absent; [] when empty
  std::optional<db::Error> error;   // the statement's error (Send or Run)
};

// One row map per result row: column name -> value by the type table
// (integers, shortest doubles, numeric digits as stored, booleans, isoZ times,
// re-encoded json, bytea bytes as text, everything else as text, NULL as null).
// The later of two same-named columns wins.
RowsResult rowsToMaps(const db::Result& r);

// The JSON value of one column of one row, by the same table.
Json columnValue(const db::Result& r, int row, int col);

// A list of row maps as a JSON array.
Json toJsonList(std::vector<RowMap> rows);

// Removes the password member from a user row map.
void stripPassword(RowMap& user);

}  // namespace velmio
