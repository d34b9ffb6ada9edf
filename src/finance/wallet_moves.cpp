/*
 * Applies two balance changes inside the caller's transaction: it finds which users already have a
 * wallet row, has createMissingWallets add the rest, locks the rows, then runs one update per
 * move. It neither commits nor rolls back, so the row locks last until the caller ends the
 * transaction, and a failure in the second update leaves the first one pending until that
 * rollback.
 */
#include "finance/wallet_moves.hpp"

#include <vector>

#include "db/sql_args.hpp"
#include "finance/wallet.hpp"

namespace velmio::finance {
namespace {

constexpr const char* kUsersWithWallets = "SELECT \"userId\" FROM \"Wallet\" WHERE \"userId\" IN ($1, $2)";
constexpr const char* kLockWallets =
    "SELECT id FROM \"Wallet\" WHERE \"userId\" IN ($1, $2) ORDER BY \"userId\" FOR UPDATE";
constexpr const char* kMoveWallet =
    "UPDATE \"Wallet\" SET balance = balance + $1, \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE \"userId\" = $2";

// The users among the two (one when they are the same) that have no wallet.
std::vector<std::string> withoutWallet(const db::Result& found, const WalletMove& a, const WalletMove& b) {
  std::vector<std::string> missing;
  for (const std::string* user : {&a.userId, &b.userId}) {
    bool has = false;
    for (int r = 0; r < found.rows() && !has; ++r) has = found.text(r, 0) == *user;
    // At most one user is in the list when the second is checked, so comparing with front() is
    // enough to drop a duplicate.
    bool listed = !missing.empty() && missing.front() == *user;
    if (!has && !listed) missing.push_back(*user);
  }
  return missing;
}

}  // namespace

boost::asio::awaitable<std::optional<db::Error>> moveWallets(db::Tx& tx, WalletMove a, WalletMove b) {
  db::Result found = co_await tx.query(kUsersWithWallets, args(a.userId, b.userId));
  if (!found.ok()) co_return found.error();
  std::vector<std::string> missing = withoutWallet(found, a, b);
  if (!missing.empty()) {
    auto create = createMissingWallets(tx, std::move(missing));
    if (auto failed = co_await std::move(create)) co_return failed;
  }

  db::Result locked = co_await tx.query(kLockWallets, args(a.userId, b.userId));
  if (!locked.ok()) co_return locked.error();
  const WalletMove* moves[] = {&a, &b};
  // An update that matches no row is not an error, which is why missing wallets are created first.
  // When both moves name one user, both deltas land on the same row.
  for (const WalletMove* m : moves) {
    db::Result moved = co_await tx.query(kMoveWallet, args(m->delta, m->userId));
    if (!moved.ok()) co_return moved.error();
  }
  co_return std::nullopt;
}

}  // namespace velmio::finance
