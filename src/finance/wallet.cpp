#include "finance/wallet.hpp"

#include <utility>

#include "text/uuid.hpp"
#include "db/sql_args.hpp"

namespace velmio::finance {
namespace {

constexpr const char* kWalletOfUser = "SELECT * FROM \"Wallet\" WHERE \"userId\" = $1 LIMIT 1";
// First wallets are created under transaction-level advisory locks on their
// users, so two first creations at once leave one wallet even on a database
// whose Wallet table has no unique key on userId: the second waits for the
// first one's commit and then finds its row. The two-key form keeps these
// locks apart from the single-key ones taken elsewhere. The keys are taken in
// ascending order, one statement for all of them, so two transactions that
// each create several first wallets never wait on each other in a cycle.
constexpr int kWalletLockSpace = 0x57616c6c;  // "Wall"
constexpr const char* kLockUserWallets =
    "SELECT pg_advisory_xact_lock($1, k) FROM "
    "(SELECT DISTINCT hashtext(u) AS k FROM unnest($2::text[]) AS u ORDER BY k) AS keys";
// A statement of its own after the locks, so that it sees a wallet committed
// by the lock's previous holder.
constexpr const char* kInsertWallet =
    "INSERT INTO \"Wallet\" (id, \"userId\", balance) SELECT $1, $2, 0.0 "
    "WHERE NOT EXISTS (SELECT 1 FROM \"Wallet\" WHERE \"userId\" = $2) ON CONFLICT DO NOTHING";

RowResult firstRow(const db::Result& r) {
  RowsResult maps = rowsToMaps(r);
  if (maps.error) return RowResult{{}, std::move(maps.error)};
  if (maps.rows.empty())
    return RowResult{{}, db::Error{db::Error::Kind::NoRows, "no rows in result set", ""}};
  return RowResult{std::move(maps.rows.front()), std::nullopt};
}

}  // namespace

boost::asio::awaitable<std::optional<db::Error>> createMissingWallets(db::Tx& tx, std::vector<std::string> userIds) {
  db::Result locked = co_await tx.query(kLockUserWallets, args(kWalletLockSpace, textArrayLiteral(userIds)));
  if (!locked.ok()) co_return locked.error();
  for (const std::string& userId : userIds) {
    db::Result inserted = co_await tx.query(kInsertWallet, args(newUuid(), userId));
    if (!inserted.ok()) co_return inserted.error();
  }
  co_return std::nullopt;
}

boost::asio::awaitable<RowResult> getOrCreateWallet(App& app, std::string userId) {
  db::Result found = co_await app.pool->query(kWalletOfUser, args(userId));
  if (!found.ok()) co_return RowResult{{}, found.error()};
  if (found.rows() > 0) co_return firstRow(found);

  db::TxBegin b = co_await app.pool->begin();
  if (!b.tx) co_return RowResult{{}, b.error};
  auto create = createMissingWallets(*b.tx, {userId});
  if (auto failed = co_await std::move(create)) {
    co_await b.tx->rollback();
    co_return RowResult{{}, failed};
  }
  auto commit = b.tx->commit();
  if (auto failed = co_await std::move(commit)) co_return RowResult{{}, failed};

  db::Result winner = co_await app.pool->query(kWalletOfUser, args(userId));
  co_return firstRow(winner);
}

}  // namespace velmio::finance
