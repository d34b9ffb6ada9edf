#include "finance/wallet_moves.hpp"

#include "core/sql_args.hpp"

namespace velmio::finance {
namespace {

constexpr const char* kLockWallets =
    "SELECT id FROM \"Wallet\" WHERE \"userId\" IN ($1, $2) ORDER BY \"userId\" FOR UPDATE";
constexpr const char* kMoveWallet =
    "UPDATE \"Wallet\" SET balance = balance + $1, \"updatedAt\" = CURRENT_TIMESTAMP "
    "WHERE \"userId\" = $2";

}  // namespace

boost::asio::awaitable<std::optional<db::Error>> moveWallets(db::Tx& tx, WalletMove a, WalletMove b) {
  db::Result locked = co_await tx.query(kLockWallets, args(a.userId, b.userId));
  if (!locked.ok()) co_return locked.error();
  const WalletMove* moves[] = {&a, &b};
  for (const WalletMove* m : moves) {
    db::Result moved = co_await tx.query(kMoveWallet, args(m->delta, m->userId));
    if (!moved.ok()) co_return moved.error();
  }
  co_return std::nullopt;
}

}  // namespace velmio::finance
