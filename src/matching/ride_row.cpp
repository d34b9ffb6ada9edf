/*
 * Fetches one ride with the id bound as a parameter; a failed statement and an absent row both
 * come back as the string alternative.
 */
#include "matching/ride_row.hpp"

#include "db/sql_args.hpp"

namespace velmio::matching {

boost::asio::awaitable<std::variant<RowMap, std::string>> loadRide(App& app, std::string_view id) {
  db::Result r = co_await app.pool->query("SELECT * FROM \"Ride\" WHERE id = $1", args(id));
  RowsResult rows = rowsToMaps(r);
  if (rows.error) co_return rows.error->text;
  if (rows.rows.empty()) co_return "registro " + std::string(id) + " nao encontrado";
  co_return std::move(rows.rows.front());
}

}  // namespace velmio::matching
