#pragma once
// Balance movements of a payment, made inside the payment's own database
// transaction so that a payment and its movements are stored together or
// not at all.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "db/db.hpp"

namespace velmio::finance {

struct WalletMove {
  std::string userId;
  double delta;  // added to the balance; negative to take money out
};

// Creates the wallet of each user that has none (so every movement lands),
// then locks the two users' wallets in userId order and adds each delta with
// one additive statement. The fixed lock order keeps two payments between
// the same users in opposite directions from waiting on each other in a
// cycle; the wallets are created before any wallet is locked, so that order
// holds for wallets created meanwhile by another request too.
// Returns the first failure; the caller then rolls back.
boost::asio::awaitable<std::optional<db::Error>> moveWallets(db::Tx& tx, WalletMove a, WalletMove b);

}  // namespace velmio::finance
