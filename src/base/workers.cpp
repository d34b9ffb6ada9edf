#include "base/workers.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <exception>

namespace velmio {

namespace asio = boost::asio;

struct Workers::Impl {
  explicit Impl(int threads) : pool(static_cast<std::size_t>(threads < 1 ? 1 : threads)) {}
  asio::thread_pool pool;
  std::atomic<std::size_t> pending{0};
};

Workers::Workers(int threads) : impl_(std::make_unique<Impl>(threads)) {}

Workers::~Workers() { impl_->pool.join(); }

namespace {

// Runs fn on the pool, then completes the handler on the handler's own
// executor with the exception fn threw, if any. The caller's executor is
// kept busy (outstanding work) while fn runs, so its io_context does not run
// out of work under a waiting coroutine.
template <class Token>
auto runOnPool(asio::thread_pool& pool, std::function<void()> fn, Token&& token) {
  return asio::async_initiate<Token, void(std::exception_ptr)>(
      [&pool](auto handler, std::function<void()> job) {
        auto home = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        asio::post(pool, [handler = std::move(handler), job = std::move(job),
                          home = std::move(home)]() mutable {
          std::exception_ptr error;
          try {
            job();
          } catch (...) {
            error = std::current_exception();
          }
          asio::dispatch(home, [handler = std::move(handler), error]() mutable {
            std::move(handler)(error);
          });
        });
      },
      token, std::move(fn));
}

}  // namespace

namespace {

struct Pending {
  explicit Pending(std::atomic<std::size_t>& c) : count(c) {}
  ~Pending() { count.fetch_sub(1, std::memory_order_relaxed); }
  std::atomic<std::size_t>& count;
};

}  // namespace

asio::awaitable<void> Workers::run(std::function<void()> fn) {
  impl_->pending.fetch_add(1, std::memory_order_relaxed);
  Pending done(impl_->pending);
  // A non-null exception_ptr as the first completion argument is rethrown by
  // use_awaitable in the awaiting coroutine.
  co_await runOnPool(impl_->pool, std::move(fn), asio::use_awaitable);
}

asio::awaitable<bool> Workers::tryRun(std::function<void()> fn, std::size_t limit) {
  if (impl_->pending.fetch_add(1, std::memory_order_relaxed) >= limit) {
    impl_->pending.fetch_sub(1, std::memory_order_relaxed);
    co_return false;
  }
  Pending done(impl_->pending);
  co_await runOnPool(impl_->pool, std::move(fn), asio::use_awaitable);
  co_return true;
}

std::size_t Workers::pending() const { return impl_->pending.load(std::memory_order_relaxed); }

}  // namespace velmio
