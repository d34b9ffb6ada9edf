#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "auth/password.hpp"
#include "routing/app.hpp"
#include "base/workers.hpp"

namespace velmio {
namespace {

namespace asio = boost::asio;

// Runs the coroutine on a one-thread io_context and returns its result.
template <class F>
auto runOn(asio::io_context& io, F make) {
  auto fut = asio::co_spawn(io, make(), asio::use_future);
  io.run();
  io.restart();
  return fut.get();
}

TEST(Workers, RunsOffTheCallerAndResumesOnIt) {
  Workers workers(2);
  asio::io_context io;
  const auto ioThread = std::this_thread::get_id();
  auto [workThread, resumeThread] = runOn(io, [&]() -> asio::awaitable<std::pair<std::thread::id, std::thread::id>> {
    std::thread::id inFn;
    co_await workers.run([&] { inFn = std::this_thread::get_id(); });
    co_return std::pair{inFn, std::this_thread::get_id()};
  });
  EXPECT_NE(workThread, ioThread);
  EXPECT_EQ(resumeThread, ioThread);
}

TEST(Workers, PropagatesExceptions) {
  Workers workers(1);
  asio::io_context io;
  auto message = runOn(io, [&]() -> asio::awaitable<std::string> {
    try {
      co_await workers.run([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  });
  EXPECT_EQ(message, "boom");
}

TEST(Workers, IoThreadStaysFreeWhileWorkRuns) {
  // While a job blocks a worker, other coroutines on the io thread go on.
  Workers workers(1);
  asio::io_context io;
  std::atomic<bool> release{false};
  std::atomic<int> ticks{0};
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await workers.run([&] { while (!release) std::this_thread::yield(); });
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 100; ++i) {
      ++ticks;
      co_await asio::post(io.get_executor(), asio::use_awaitable);
    }
    release = true;
  }, asio::detached);
  io.run();
  EXPECT_EQ(ticks, 100);
}

TEST(Workers, PasswordWrappersUseThePool) {
  Workers workers(2);
  App app;
  app.workers = &workers;
  asio::io_context io;
  auto ok = runOn(io, [&]() -> asio::awaitable<bool> {
    auto hash = co_await hashPassword(app, "pw-1");
    if (!hash) co_return false;
    auto tooLong = co_await hashPassword(app, std::string(73, 'a'));
    bool good = co_await checkPassword(app, "pw-1", *hash);
    bool bad = co_await checkPassword(app, "pw-2", *hash);
    co_return !tooLong && good && !bad;
  });
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace velmio
