#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/http_body_budget.hpp"

namespace velmio {
namespace {

namespace asio = boost::asio;

// Requests that take a lease and keep it until the test drops it by name.
struct Requests {
  asio::io_context io;
  BodyBudget budget;
  std::vector<std::string> granted;  // in grant order
  std::map<std::string, BodyBudget::Lease> held;

  explicit Requests(std::size_t capacity) : budget(capacity) {}

  std::vector<std::string> refused;  // waits that ran out

  void start(const std::string& name, std::size_t bytes,
             BodyBudget::Clock::time_point deadline = BodyBudget::Clock::time_point::max()) {
    asio::co_spawn(
        io,
        [this, name, bytes, deadline]() -> asio::awaitable<void> {
          auto op = budget.acquire(bytes, deadline);
          BodyBudget::Lease lease = co_await std::move(op);
          if (!lease.held()) {
            refused.push_back(name);
            co_return;
          }
          granted.push_back(name);
          held[name] = std::move(lease);
        },
        asio::detached);
    io.restart();
    io.poll();
  }
  void finish(const std::string& name) {
    held.erase(name);
    io.restart();
    io.poll();
  }
};

TEST(BodyBudget, RequestsBeyondTheBudgetWaitInArrivalOrder) {
  Requests r(100);
  r.start("a", 60);
  r.start("b", 40);
  EXPECT_EQ(r.granted, (std::vector<std::string>{"a", "b"}));
  r.start("c", 50);  // does not fit
  r.start("d", 10);  // would fit once c is in, but c came first
  EXPECT_EQ(r.granted.size(), 2u);
  EXPECT_EQ(r.budget.waiting(), 2u);
  r.finish("b");  // 60 in use: c still does not fit, and d stays behind it
  EXPECT_EQ(r.granted.size(), 2u);
  r.finish("a");  // both c and d fit now
  EXPECT_EQ(r.granted, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(r.budget.inUse(), 60u);
  r.finish("c");
  r.finish("d");
  EXPECT_EQ(r.budget.inUse(), 0u);
}

TEST(BodyBudget, RequestLargerThanTheBudgetRunsAlone) {
  Requests r(100);
  r.start("small", 1);
  r.start("huge", 500);
  EXPECT_EQ(r.granted, (std::vector<std::string>{"small"}));
  r.finish("small");
  EXPECT_EQ(r.granted, (std::vector<std::string>{"small", "huge"}));
  EXPECT_EQ(r.budget.inUse(), 100u);
  r.start("next", 1);
  EXPECT_EQ(r.granted.size(), 2u);
  r.finish("huge");
  EXPECT_EQ(r.granted.back(), "next");
}

TEST(BodyBudget, MovedAndResetLeasesGiveBackOnce) {
  Requests r(100);
  r.start("a", 70);
  BodyBudget::Lease moved = std::move(r.held["a"]);
  r.held.erase("a");  // the moved-from lease gives nothing back
  EXPECT_EQ(r.budget.inUse(), 70u);
  moved.reset();
  moved.reset();
  EXPECT_EQ(r.budget.inUse(), 0u);
}

TEST(BodyBudget, AWaitThatRunsOutLeavesTheQueueAndLetsOthersIn) {
  Requests r(100);
  r.start("a", 60);
  r.start("late", 50, BodyBudget::Clock::now() + std::chrono::milliseconds(20));
  r.start("behind", 30);  // fits, but waits behind "late"
  EXPECT_EQ(r.granted, (std::vector<std::string>{"a"}));
  r.io.restart();
  r.io.run_for(std::chrono::seconds(5));  // until the deadline has passed and nothing is left to run
  EXPECT_EQ(r.refused, (std::vector<std::string>{"late"}));
  EXPECT_EQ(r.granted, (std::vector<std::string>{"a", "behind"}));
  EXPECT_EQ(r.budget.waiting(), 0u);
  EXPECT_EQ(r.budget.inUse(), 90u);
}

TEST(BodyBudget, LeasesAddUpAndGiveBackTogether) {
  Requests r(100);
  r.start("a", 30);
  r.start("b", 40);
  r.held["a"].add(std::move(r.held["b"]));
  EXPECT_EQ(r.held["a"].bytes(), 70u);
  r.finish("b");
  EXPECT_EQ(r.budget.inUse(), 70u);
  r.finish("a");
  EXPECT_EQ(r.budget.inUse(), 0u);
}

}  // namespace
}  // namespace velmio
