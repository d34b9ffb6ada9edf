// allOf: reads started together, results in the order given, whatever order
// they finish in.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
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

// Waits `delay` (none: completes without suspending), then yields text, or throws.
asio::awaitable<std::string> after(std::chrono::milliseconds delay, std::string text, bool fail = false) {
  if (delay > 0ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (fail) throw std::runtime_error("failed");
  co_return text;
}

asio::awaitable<std::vector<std::string>> gather(std::vector<asio::awaitable<std::string>> ops) {
  auto op = admin::allOf(std::move(ops));
  co_return co_await std::move(op);
}

TEST(AllOf, ResultsInTheOrderGivenAndTheWaitsOverlap) {
  IoThreads io;
  std::vector<asio::awaitable<std::string>> ops;
  ops.push_back(after(300ms, "slow"));
  ops.push_back(after(0ms, "at once"));
  ops.push_back(after(150ms, "middle"));
  ops.push_back(after(10ms, "", true));
  ops.push_back(after(300ms, "slow too"));
  const auto start = std::chrono::steady_clock::now();
  auto got = io.run(gather(std::move(ops)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got, (std::vector<std::string>{"slow", "at once", "middle", "", "slow too"}));
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 550ms);  // together, not one after the other (750 ms)
}

TEST(AllOf, NothingToWaitFor) {
  IoThreads io;
  EXPECT_TRUE(io.run(gather({})).empty());

  std::vector<asio::awaitable<std::string>> ready;
  for (int i = 0; i < 50; ++i) ready.push_back(after(0ms, std::to_string(i)));
  auto got = io.run(gather(std::move(ready)));
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got.front(), "0");
  EXPECT_EQ(got.back(), "49");
}

}  // namespace
}  // namespace velmio
