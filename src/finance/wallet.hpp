#pragma once
// A user's wallet: created with balance 0 the first time it is needed, by a
// wallet route or by a payment that moves money to or from the user.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "routing/app.hpp"
#include "db/db.hpp"
#include "db/table_access.hpp"

namespace velmio::finance {

// The user's wallet, created first when the user has none. Two first calls
// for one user at the same moment both return the one wallet. A failure of
// any statement is returned.
boost::asio::awaitable<RowResult> getOrCreateWallet(App& app, std::string userId);

// Inside tx, creates a wallet with balance 0 for each of the users that has
// none when its turn comes. Every first wallet is created this way, under a
// lock per user held to the end of tx, so one user never gets two wallets,
// whether or not the Wallet table has a unique key on userId. Returns the
// first failure; the caller then rolls back.
boost::asio::awaitable<std::optional<db::Error>> createMissingWallets(db::Tx& tx, std::vector<std::string> userIds);

}  // namespace velmio::finance
