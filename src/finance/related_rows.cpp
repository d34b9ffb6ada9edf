/*
 * Extends the rows in place, reading references one after another through getRow. A cache local to
 * the call spans all rows and keys, so a user who is payer in one row and receiver in another is
 * read once.
 */
#include "finance/related_rows.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "db/table_access.hpp"

namespace velmio::finance {

boost::asio::awaitable<void> attachRelated(db::Pool& pool, std::vector<RowMap>& rows,
                                           std::span<const Related> keys, UserView users) {
  // (table, id) -> the row, or nullopt when it could not be read.
  std::map<std::pair<std::string, std::string>, std::optional<RowMap>> seen;
  for (RowMap& row : rows) {
    for (const Related& rel : keys) {
      auto idIt = row.find(rel.idColumn);
      if (idIt == row.end() || !idIt->second.isString() || idIt->second.str().empty()) continue;
      std::pair<std::string, std::string> ref{rel.table, idIt->second.str()};
      auto hit = seen.find(ref);
      if (hit == seen.end()) {
        auto op = getRow(pool, ref.first, ref.second);
        RowResult got = co_await std::move(op);
        std::optional<RowMap> value;
        if (!got.error) {
          // Shaped before it is cached, so later hits get the same restricted view.
          if (ref.first == "User") shapeUser(got.row, users);
          value = std::move(got.row);
        }
        // Failed reads are stored too, as nullopt, and are not retried during this call.
        hit = seen.emplace(std::move(ref), std::move(value)).first;
      }
      // Copied, not moved, because later rows may need the cached entry.
      if (hit->second) row[rel.key] = Json(*hit->second);
    }
  }
}

}  // namespace velmio::finance
