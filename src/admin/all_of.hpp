#pragma once
// Runs several awaitables at the same time and waits for all of them: reads
// that do not depend on one another overlap instead of queuing one behind
// the other on the pool.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <vector>

namespace velmio::admin {

// Returns when every op has ended. An op that throws simply ends.
boost::asio::awaitable<void> allOf(std::vector<boost::asio::awaitable<void>> ops);

// Stores what op yields in slot (which must outlive the op); for allOf.
template <class T>
boost::asio::awaitable<void> into(T& slot, boost::asio::awaitable<T> op) {
  slot = co_await std::move(op);
}

}  // namespace velmio::admin
