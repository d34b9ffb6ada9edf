#pragma once
// Related rows read with one statement per relation, whatever the number of
// parent rows, and regrouped under their parents in memory.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "routing/app.hpp"
#include "db/db.hpp"
#include "db/rows.hpp"

namespace velmio::partners {

// The text value of one member of a row; empty when absent or not a text.
std::string textOf(const RowMap& row, std::string_view key);

// The text values of one member of each row, in row order (rows where it is
// not a text are skipped).
std::vector<std::string> textsOf(const std::vector<RowMap>& rows, std::string_view key);

// Runs sql, whose only parameter $1 is the ids as a text array
// ("... = ANY($1::text[])"); the planner sees the ids themselves. sql must
// outlive the call (a constant); ids are taken by value, as the coroutine
// starts only when awaited.
boost::asio::awaitable<db::Result> resultForIds(App& app, std::string_view sql, std::vector<std::string> ids);

// The same, as row maps.
boost::asio::awaitable<RowsResult> rowsForIds(App& app, std::string_view sql, std::vector<std::string> ids);

// The rows by the text value of one member (rows where it is not a text are
// left out; of two rows with one value the first wins). The keys view the
// rows' own texts, which stay put while the maps live (moving a map keeps its
// nodes); the pointers hold while the vector is left as it is.
std::unordered_map<std::string_view, RowMap*> indexByText(std::vector<RowMap>& rows, std::string_view key);

}  // namespace velmio::partners
