// The pool: background minimum, waiting when full, idle expiry, and
// recovery from connections the server has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/post.hpp>

#include "core/event_counters.hpp"
#include "support/pg_fixture.hpp"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::IoThreads;
using testing::PgTest;
namespace asio = boost::asio;

class PoolTest : public PgTest {
 protected:
  // Backends of this database opened by the pool.
  static int serverConnections() {
    return std::stoi(testing::adminQuery(
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
        "AND application_name = 'velmio'"));
  }
  static void terminateAll() {
    testing::adminQuery(
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
        "WHERE datname = current_database() AND pid <> pg_backend_pid()");
  }
};

TEST_F(PoolTest, OpensTheMinimumInTheBackground) {
  IoThreads io;
  auto pool = testing::makePool(io);
  EXPECT_TRUE(eventually([&] { return pool->idleConnections() == 5; }));
  EXPECT_EQ(pool->openConnections(), 5);
  EXPECT_TRUE(eventually([&] { return serverConnections() == 5; }));
}

TEST_F(PoolTest, StatementsWaitWhenAllConnectionsAreBusy) {
  IoThreads io;
  auto pool = testing::makePool(io);
  std::atomic<bool> done{false};
  std::atomic<int> maxOpen{0};
  std::thread sampler([&] {
    while (!done) {
      maxOpen = std::max(maxOpen.load(), pool->openConnections());
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<db::Result>> futures;
  for (int i = 0; i < 40; ++i)
    futures.push_back(io.spawn(pool->query("SELECT pg_sleep(0.2), $1::int AS n", {i})));
  int maxServer = 0;
  for (int i = 0; i < 10; ++i) {
    maxServer = std::max(maxServer, serverConnections());
    std::this_thread::sleep_for(20ms);
  }
  for (int i = 0; i < 40; ++i) {
    const db::Result r = futures[i].get();
    ASSERT_TRUE(r.ok()) << r.error()->text;
    EXPECT_EQ(r.getInt(0, "n"), i);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  sampler.join();
  EXPECT_EQ(maxOpen.load(), 30);
  EXPECT_LE(maxServer, 30);
  // Forty sleeps of 0.2 s on thirty connections take two rounds.
  EXPECT_GE(elapsed, 400ms);
  EXPECT_EQ(pool->openConnections(), 30);
  EXPECT_EQ(pool->idleConnections(), 30);
}

TEST_F(PoolTest, WaitingStatementsAreServedInArrivalOrder) {
  IoThreads io;
  auto pool = testing::makePool(io, db::PoolSettings{1, 1, 900s});
  ASSERT_TRUE(eventually([&] { return pool->idleConnections() == 1; }));
  std::mutex mu;
  std::vector<int> order;
  auto tagged = [&](int tag) -> boost::asio::awaitable<int> {
    co_await pool->query("SELECT pg_sleep(0.05)");
    std::lock_guard lk(mu);
    order.push_back(tag);
    co_return tag;
  };
  // One strand runs each coroutine up to its wait for the connection before
  // it starts the next, so they queue in the order they are spawned.
  auto strand = boost::asio::make_strand(io.executor());
  std::vector<std::future<int>> futures;
  for (int tag = 0; tag < 6; ++tag)
    futures.push_back(boost::asio::co_spawn(strand, tagged(tag), boost::asio::use_future));
  for (auto& f : futures) f.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(pool->openConnections(), 1);
}

TEST_F(PoolTest, ConnectionsAboveTheMinimumCloseWhenIdle) {
  IoThreads io;
  auto pool = testing::makePool(io, db::PoolSettings{30, 2, 1s});
  std::vector<std::future<db::Result>> futures;
  for (int i = 0; i < 8; ++i) futures.push_back(io.spawn(pool->query("SELECT pg_sleep(0.1)")));
  for (auto& f : futures) ASSERT_TRUE(f.get().ok());
  EXPECT_GE(pool->openConnections(), 8);
  EXPECT_TRUE(eventually([&] { return pool->openConnections() == 2; }, 5s));
  EXPECT_TRUE(eventually([&] { return serverConnections() == 2; }, 5s));
  EXPECT_TRUE(io.run(pool->query("SELECT 1")).ok());
}

TEST_F(PoolTest, SurvivesTheServerEndingEveryConnection) {
  IoThreads io;
  auto pool = testing::makePool(io);
  ASSERT_TRUE(eventually([&] { return pool->idleConnections() == 5; }));
  ASSERT_TRUE(io.run(pool->query("SELECT 1")).ok());

  const std::string ended = testing::adminQuery(
      "SELECT string_agg(pid::text, ',') FROM pg_stat_activity "
      "WHERE datname = current_database() AND application_name = 'velmio'");
  terminateAll();
  ASSERT_TRUE(eventually([&] {
    return testing::adminQuery("SELECT count(*) FROM pg_stat_activity WHERE pid IN (" + ended + ")") == "0";
  }));
  // Idle connections the server has ended are dropped, not handed out.
  for (int i = 0; i < 10; ++i) {
    const db::Result r = io.run(pool->query("SELECT 1 AS one"));
    ASSERT_TRUE(r.ok()) << r.error()->text;
    EXPECT_EQ(r.getInt(0, "one"), 1);
  }
  EXPECT_TRUE(eventually([&] { return pool->openConnections() == 5 && serverConnections() == 5; }));
}

// A write, which is not run again: sent whole, it may have committed
// (a read would run once more on another connection: failover_pool_test).
TEST_F(PoolTest, StatementWhoseConnectionDiesReportsItAndIsReplaced) {
  IoThreads io;
  auto pool = testing::makePool(io, db::PoolSettings{30, 1, 900s});
  ASSERT_TRUE(eventually([&] { return pool->idleConnections() == 1; }));
  auto slow = io.spawn(pool->query("DO $$BEGIN PERFORM pg_sleep(30); END$$"));
  ASSERT_TRUE(eventually([&] {
    return testing::adminQuery("SELECT count(*) FROM pg_stat_activity WHERE query LIKE "
                               "'DO $$BEGIN PERFORM pg_sleep(30)%' AND datname = current_database()") == "1";
  }));
  const auto ackLost = eventCounters().dbRefusals[2].load();
  terminateAll();
  ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
  const db::Result r = slow.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->text,
            "FATAL: terminating connection due to administrator command (SQLSTATE 57P01)");
  EXPECT_EQ(r.error()->kind, db::Error::Kind::Send);
  EXPECT_EQ(r.error()->unavailable, db::Unavailable::AckLost);
  EXPECT_EQ(eventCounters().dbRefusals[2].load(), ackLost + 1);
  const db::Result after = io.run(pool->query("SELECT 2 AS two"));
  ASSERT_TRUE(after.ok()) << after.error()->text;
  EXPECT_TRUE(eventually([&] { return pool->openConnections() >= 1 && serverConnections() >= 1; }));
}

// A statement waits for its reply on its caller's own loop, as each of the
// service's loops has one thread: the loop the pool was made on may be busy
// meanwhile without holding the statement up.
TEST_F(PoolTest, StatementsCompleteOnTheCallersLoop) {
  asio::io_context home(1), caller(1);
  auto keepHome = asio::make_work_guard(home);
  auto keepCaller = asio::make_work_guard(caller);
  std::thread homeThread([&] { home.run(); });
  std::thread callerThread([&] { caller.run(); });
  std::string error;
  auto pool = db::Pool::create(home.get_executor(), testing::testDb().url(), {}, error);
  ASSERT_TRUE(pool) << error;
  pool->start();
  EXPECT_TRUE(eventually([&] { return pool->idleConnections() == 5; }));

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  asio::post(home, [released] { released.wait(); });  // the pool's loop is busy from here on
  std::vector<std::future<db::Result>> results;
  for (int i = 0; i < 3; ++i)
    results.push_back(asio::co_spawn(caller, pool->query("SELECT $1::int AS n", {i}), asio::use_future));
  bool finished = true;
  for (auto& r : results) finished = finished && r.wait_for(10s) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(finished);
  for (auto& r : results) {
    const db::Result got = r.get();
    EXPECT_TRUE(got.ok()) << got.error()->text;
  }

  keepHome.reset();
  keepCaller.reset();
  home.stop();
  caller.stop();
  homeThread.join();
  callerThread.join();
}

// The stop closes the pool while a statement runs: that one finishes, its
// connection closes after it, a later statement fails at once, and nothing
// connects again.
TEST_F(PoolTest, CloseLetsTheRunningStatementFinishAndRefusesLaterOnes) {
  IoThreads io;
  auto pool = testing::makePool(io);
  ASSERT_TRUE(eventually([&] { return pool->idleConnections() == 5; }));
  auto running = io.spawn(pool->query("SELECT pg_sleep(0.3), 7 AS n"));
  ASSERT_TRUE(eventually([&] { return pool->idleConnections() == 4; }));
  pool->close();
  EXPECT_EQ(pool->openConnections(), 1);
  const db::Result later = io.run(pool->query("SELECT 1"));
  ASSERT_FALSE(later.ok());
  EXPECT_TRUE(later.sendFailed());
  EXPECT_EQ(later.error()->text, "the database pool is closed: the service is stopping");
  const db::Result r = running.get();
  ASSERT_TRUE(r.ok()) << r.error()->text;
  EXPECT_EQ(r.getInt(0, "n"), 7);
  EXPECT_EQ(pool->openConnections(), 0);
  EXPECT_TRUE(eventually([&] { return serverConnections() == 0; }));
  std::this_thread::sleep_for(600ms);  // a maintenance tick would refill here
  EXPECT_EQ(pool->openConnections(), 0);
}

TEST_F(PoolTest, StatementsRunBeforeStart) {
  IoThreads io;
  std::string error;
  auto pool = db::Pool::create(io.executor(), testing::testDb().url(), {}, error);
  ASSERT_TRUE(pool) << error;
  EXPECT_EQ(pool->openConnections(), 0);
  EXPECT_TRUE(io.run(pool->query("SELECT 1")).ok());
  EXPECT_EQ(pool->openConnections(), 1);
}

}  // namespace
}  // namespace velmio
