#include "finance/wallet.hpp"

#include <utility>

#include "core/uuid.hpp"
#include "finance/sql_args.hpp"

namespace velmio::finance {
namespace {

constexpr const char* kWalletOfUser = "SELECT * FROM \"Wallet\" WHERE \"userId\" = $1 LIMIT 1";
// A concurrent first request may have created it meanwhile: then nothing is
// inserted and the wallet is read again.
constexpr const char* kInsertWallet =
    "INSERT INTO \"Wallet\" (id, \"userId\", balance) VALUES ($1, $2, 0.0) "
    "ON CONFLICT (\"userId\") DO NOTHING";

RowResult firstRow(const db::Result& r) {
  RowsResult maps = rowsToMaps(r);
  if (maps.error) return RowResult{{}, std::move(maps.error)};
  if (maps.rows.empty())
    return RowResult{{}, db::Error{db::Error::Kind::NoRows, "no rows in result set", ""}};
  return RowResult{std::move(maps.rows.front()), std::nullopt};
}

}  // namespace

boost::asio::awaitable<RowResult> getOrCreateWallet(App& app, std::string userId) {
  db::Result found = co_await app.pool->query(kWalletOfUser, args(userId));
  if (!found.ok()) co_return RowResult{{}, found.error()};
  if (found.rows() > 0) co_return firstRow(found);

  db::Result inserted = co_await app.pool->query(kInsertWallet, args(newUuid(), userId));
  if (!inserted.ok()) co_return RowResult{{}, inserted.error()};

  db::Result winner = co_await app.pool->query(kWalletOfUser, args(userId));
  co_return firstRow(winner);
}

}  // namespace velmio::finance
