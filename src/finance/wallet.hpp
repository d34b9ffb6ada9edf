#pragma once
// A user's wallet: created with balance 0 the first time it is needed.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/app.hpp"
#include "core/table_access.hpp"

namespace velmio::finance {

// The user's wallet, created first when the user has none. Two first calls
// for one user at the same moment both return the one wallet the schema's
// unique userId lets exist. A failure of any statement is returned.
boost::asio::awaitable<RowResult> getOrCreateWallet(App& app, std::string userId);

}  // namespace velmio::finance
