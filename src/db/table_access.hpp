#pragma once
// Whole tables and single rows of any table, by name.
//
// The table name is always a fixed text from code; it is still written as a
// quoted identifier. Every table reached here has a text primary key "id";
// tables changed by updateRow also have an "updatedAt" timestamp.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.hpp"
#include "json/json.hpp"
#include "db/rows.hpp"

namespace velmio {

// One row, or the error that stopped the read or write (row then empty).
// A missing row is a NoRows error "registro <id> nao encontrado".
struct RowResult {
  RowMap row;
  std::optional<db::Error> error;
};

// name as a double-quoted SQL identifier, inner double quotes doubled.
std::string quoteIdent(std::string_view name);

// SELECT * FROM "table": every row, in the database's order ([] when empty).
boost::asio::awaitable<RowsResult> listTable(db::Pool& pool, std::string table);

// The row whose id is id.
boost::asio::awaitable<RowResult> getRow(db::Pool& pool, std::string table, std::string id);

// Sets the columns named by the body's members (except "id" and members
// whose value is null) and "updatedAt" to the database's current time on the
// row whose id is id, and returns the changed row. With nothing to set the
// row is returned unchanged, "updatedAt" untouched. A member naming no
// column, or a value the column cannot hold, fails with the database's error.
boost::asio::awaitable<RowResult> updateRow(db::Pool& pool, std::string table, std::string id,
                                            JsonObject body);

}  // namespace velmio
