/*
 * Starts each op as its own detached coroutine on the caller's executor, then suspends the caller
 * until a shared count of unfinished ops reaches zero. The last op may end before or after the
 * caller suspends, so both sides check under one mutex and whichever comes second wakes the
 * caller.
 */
#include "admin/all_of.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace velmio::admin {
namespace {

namespace asio = boost::asio;

struct Waiting {
  std::mutex m;
  std::size_t left = 0;
  std::function<void()> wake;  // resumes the waiter once all have ended
};

asio::awaitable<void> runOne(std::shared_ptr<Waiting> state, asio::awaitable<void> op) {
  try {
    co_await std::move(op);
  } catch (...) {
    // Ended all the same: the waiter must still be released.
  }
  std::function<void()> wake;
  {
    std::lock_guard lock(state->m);
    // With two ops, left goes 2, 1, 0; wake is still empty here if the waiter has not suspended
    // yet.
    if (--state->left == 0) wake = std::move(state->wake);
  }
  if (wake) wake();
}

}  // namespace

asio::awaitable<void> allOf(std::vector<asio::awaitable<void>> ops) {
  if (ops.empty()) co_return;
  auto state = std::make_shared<Waiting>();
  // Set in full before the first spawn, or an early op could reach zero too soon.
  state->left = ops.size();
  auto ex = co_await asio::this_coro::executor;
  for (auto& op : ops) {
    auto task = runOne(state, std::move(op));
    asio::co_spawn(ex, std::move(task), asio::detached);
  }

  auto initiate = [state](auto handler) {
    // std::function needs a copyable callable and the handler is move-only, hence the shared
    // pointer; wake moves the handler out, so it may run only once.
    auto held = std::make_shared<decltype(handler)>(std::move(handler));
    std::function<void()> wake = [held] {
      auto home = asio::get_associated_executor(*held);
      asio::post(home, std::move(*held));
    };
    std::unique_lock lock(state->m);
    if (state->left == 0) {
      lock.unlock();
      wake();
    } else {
      state->wake = std::move(wake);
    }
  };
  auto allEnded = asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate),
                                                                               asio::use_awaitable);
  co_await std::move(allEnded);
}

}  // namespace velmio::admin
