#pragma once
// Runs several awaitables at the same time and waits for all of them: reads
// that do not depend on one another overlap instead of queuing one behind
// the other on the pool.
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmio::admin {

namespace detail {

template <class T>
struct AllOfState {
  std::mutex m;
  std::vector<T> results;
  std::size_t left = 0;
  std::function<void()> wake;  // resumes the waiter, once all are done
};

template <class T>
boost::asio::awaitable<void> runOne(std::shared_ptr<AllOfState<T>> state, std::size_t i,
                                    boost::asio::awaitable<T> op) {
  T result{};
  try {
    result = co_await std::move(op);
  } catch (...) {
    // The slot keeps its empty value; the waiter must still be released.
  }
  std::function<void()> wake;
  {
    std::lock_guard lock(state->m);
    state->results[i] = std::move(result);
    if (--state->left == 0) wake = std::move(state->wake);
  }
  if (wake) wake();
}

}  // namespace detail

// The results in the order of ops. An op that throws leaves a
// value-initialised result.
template <class T>
boost::asio::awaitable<std::vector<T>> allOf(std::vector<boost::asio::awaitable<T>> ops) {
  namespace asio = boost::asio;
  auto state = std::make_shared<detail::AllOfState<T>>();
  state->results.resize(ops.size());
  state->left = ops.size();
  if (ops.empty()) co_return std::vector<T>{};

  auto ex = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    auto task = detail::runOne<T>(state, i, std::move(ops[i]));
    asio::co_spawn(ex, std::move(task), asio::detached);
  }

  auto initiate = [state](auto handler) {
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
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate), asio::use_awaitable);
  co_return std::move(state->results);
}

}  // namespace velmio::admin
