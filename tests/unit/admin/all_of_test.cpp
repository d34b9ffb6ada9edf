// allOf: reads started together; it returns once every one has ended,
// whatever order they end in.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "admin/all_of.hpp"
#include "support/pg_fixture.hpp"

namespace velmio {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::IoThreads;

// Waits `delay` (none: ends without suspending), then yields text, or throws.
asio::awaitable<std::string> after(std::chrono::milliseconds delay, std::string text, bool fail = false) {
  if (delay > 0ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (fail) throw std::runtime_error("failed");
  co_return text;
}

// Counts itself in `started`, then waits until `all` have started and yields
// text; yields "alone" when they have not after ten seconds (the ops were not
// started together).
asio::awaitable<std::string> meet(std::atomic<int>& started, int all, std::string text) {
  ++started;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (started < all && std::chrono::steady_clock::now() < end) {
    timer.expires_after(5ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return started >= all ? text : "alone";
}

asio::awaitable<void> waitAll(std::vector<asio::awaitable<void>> ops) {
  auto op = admin::allOf(std::move(ops));
  co_await std::move(op);
}

TEST(AllOf, EveryResultInItsSlotAndTheWaitsOverlap) {
  IoThreads io;
  std::string got[5] = {"-", "-", "-", "-", "-"};
  std::atomic<int> started{0};
  std::vector<asio::awaitable<void>> ops;
  // The first and the last end only once both run: together, not one after the other.
  ops.push_back(admin::into(got[0], meet(started, 2, "slow")));
  ops.push_back(admin::into(got[1], after(0ms, "at once")));
  ops.push_back(admin::into(got[2], after(150ms, "middle")));
  ops.push_back(admin::into(got[3], after(10ms, "", true)));
  ops.push_back(admin::into(got[4], meet(started, 2, "slow too")));
  io.run(waitAll(std::move(ops)));
  EXPECT_EQ(got[0], "slow");
  EXPECT_EQ(got[1], "at once");
  EXPECT_EQ(got[2], "middle");
  EXPECT_EQ(got[3], "-");  // threw: its slot is left as it was
  EXPECT_EQ(got[4], "slow too");
}

TEST(AllOf, NothingToWaitFor) {
  IoThreads io;
  io.run(waitAll({}));

  std::vector<std::string> got(50);
  std::vector<asio::awaitable<void>> ready;
  for (int i = 0; i < 50; ++i) ready.push_back(admin::into(got[i], after(0ms, std::to_string(i))));
  io.run(waitAll(std::move(ready)));
  EXPECT_EQ(got.front(), "0");
  EXPECT_EQ(got.back(), "49");
}

}  // namespace
}  // namespace velmio
