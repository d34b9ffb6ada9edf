#pragma once
// Rows of another table that a list refers to, read with one statement per
// relation whatever the number of rows: the ids travel as one JSON array
// parameter, written by our own JSON writer.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db.hpp"
#include "core/rows.hpp"

namespace velmio::admin {

// The distinct non-empty texts of one column across rows, first seen first.
// Appends to ids, skipping the ones already there.
void collectIds(const std::vector<RowMap>& rows, const std::string& column, std::vector<std::string>& ids);

// Runs sql, whose $1 is the JSON array of ids (jsonb), and returns its rows.
boost::asio::awaitable<RowsResult> rowsForIds(db::Pool& pool, const char* sql,
                                              const std::vector<std::string>& ids);

// Rows by the text in one column: one row per value (the last wins), each
// kept as a record of its members in key order, which is written exactly as
// the row map but copies with one allocation for the members ...
using RowIndex = std::unordered_map<std::string, Json>;
RowIndex indexBy(std::vector<RowMap> rows, const std::string& column);
// ... or every row per value, in the order read.
using RowGroups = std::unordered_map<std::string, std::vector<RowMap>>;
RowGroups groupBy(std::vector<RowMap> rows, const std::string& column);

// Sets row[as] to the related row that row[column] names, for each row whose
// column holds a non-empty text that is found; other rows get no such key.
void attachOne(std::vector<RowMap>& rows, const std::string& column, const RowIndex& related,
               const std::string& as);
// Sets row[as] to the array of related rows that row[column] names ([] when
// none). Each group moves to the first row naming it.
void attachMany(std::vector<RowMap>& rows, const std::string& column, RowGroups related,
                const std::string& as);

}  // namespace velmio::admin
