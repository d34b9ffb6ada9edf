#pragma once
// Balance movements of a payment, made inside the payment's own database
// transaction so that a payment and its movements are stored together or
// not at all.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "core/db.hpp"

namespace velmio::finance {

struct WalletMove {
  std::string userId;
  double delta;  // added to the balance; negative to take money out
};

// Locks the two users' wallets in userId order, then adds each delta with one
// additive statement. The fixed lock order keeps two payments between the
// same users in opposite directions from waiting on each other in a cycle.
// A user without a wallet is passed over (no wallet is created here).
// Returns the first failure; the caller then rolls back.
boost::asio::awaitable<std::optional<db::Error>> moveWallets(db::Tx& tx, WalletMove a, WalletMove b);

}  // namespace velmio::finance
