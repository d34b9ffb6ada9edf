#pragma once
// Keeps the process's rights snapshot (auth/rights.hpp) current: one
// statement every RIGHTS_REFRESH_MS (2 s unless set), and at once on demand.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string_view>

#include "db/db.hpp"

namespace velmio {

// The snapshot statement, named for tests and the benchmark.
extern const char* const kRightsSnapshotSql;

// Reads the snapshot once and installs it. False when the statement failed
// (the snapshot in place stays).
boost::asio::awaitable<bool> refreshRights(db::Pool& pool);

// RIGHTS_REFRESH_MS when it holds a positive whole number, else 2000.
std::chrono::milliseconds rightsRefreshInterval();

// Starts the periodic refresh on ex. Call once.
void startRightsRefresh(boost::asio::any_io_executor ex, std::shared_ptr<db::Pool> pool,
                        std::chrono::milliseconds interval);

// Asks the periodic refresh to run now instead of at its next tick (from any
// thread). Does nothing before startRightsRefresh.
void nudgeRightsRefresh();

// Called with the user's id after a local change of their rights, so other
// processes refresh too (the Redis bridge sets it when REDIS_URL is given).
void setRightsChangedNotifier(std::function<void(std::string_view userId)> notify);
void announceRightsChanged(std::string_view userId);

// Another process changed this user's rights: look the user up, now.
void rightsChangedElsewhere(std::string_view userId);

// Runs after every refresh that installed a snapshot, on the refreshing
// thread (the realtime channel drops connections whose token lost its
// rights). Register before serving.
void onRightsRefreshed(std::function<void()> hook);

}  // namespace velmio

namespace velmio {

// After a route of this service suspended, deleted or changed the role of a
// user: refreshes this process's snapshot before the reply goes out, and
// tells the other processes to refresh theirs.
// userId, the user changed, is looked up by that refresh even if this
// process has not met the user's tokens yet.
boost::asio::awaitable<void> rightsChanged(db::Pool& pool, std::string_view userId);

}  // namespace velmio
