/*
 * Checks when the service reports itself ready. A probe runs a database statement through the pool
 * and turns success, an error or a timeout into a verdict with a reason; probes that arrive while
 * the statement runs share it, and a verdict can be reused for a set time. The fake pool controls
 * delay and error and counts statements, which is how the tests see the sharing.
 */
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ops/lifecycle.hpp"
#include "ops/readiness.hpp"

using namespace velmio;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// Answers every statement after a delay, with an error when told to.
class FakePool final : public db::Pool {
 public:
  std::chrono::milliseconds delay{0};
  std::optional<std::string> error;
  int statements = 0;

  void start() override {}
  asio::awaitable<db::Result> query(std::string_view, std::vector<db::Arg>) override {
    // Counted before the wait, so a statement that is still running shows up too.
    ++statements;
    // The timer suspends only this coroutine; a sleep would block the loop and with it the probe's
    // own timeout.
    asio::steady_timer t(co_await asio::this_coro::executor, delay);
    co_await t.async_wait(asio::use_awaitable);
    if (error) co_return db::Result(db::Error{db::Error::Kind::Send, *error, ""});
    co_return db::Result();
  }
  asio::awaitable<db::TxBegin> begin() override { co_return db::TxBegin{}; }
  int openConnections() const override { return 0; }
  int idleConnections() const override { return 0; }
};

struct Probe {
  // Must stay above readiness: members are initialised in declaration order, and Readiness is
  // given this pool.
  std::shared_ptr<FakePool> pool = std::make_shared<FakePool>();
  std::shared_ptr<Readiness> readiness;
  explicit Probe(ReadySettings s) : readiness(std::make_shared<Readiness>(pool, s)) {}

  // n probes at once on one loop; their verdicts.
  std::vector<ReadyVerdict> check(int n = 1) {
    // The loop is new for each call while readiness stays, so an earlier verdict can carry over to
    // the next call.
    asio::io_context io;
    std::vector<std::future<ReadyVerdict>> futures;
    for (int i = 0; i < n; ++i) futures.push_back(asio::co_spawn(io, readiness->check(), asio::use_future));
    io.run();
    std::vector<ReadyVerdict> out;
    for (auto& f : futures) out.push_back(f.get());
    return out;
  }
};

TEST(Readiness, ReadyWhenTheStatementRunsAndSaysWhyNotOtherwise) {
  // With a reuse time of 0 ms the second check asks again and sees the error set in between. Only
  // the first line of that error enters the reason.
  Probe p({500ms, 0ms, false});
  auto v = p.check();
  EXPECT_TRUE(v[0].ready);
  EXPECT_EQ(v[0].reason, "");
  p.pool->error = "connection refused\nsecond line";
  v = p.check();
  EXPECT_FALSE(v[0].ready);
  EXPECT_EQ(v[0].reason, "database: connection refused");
}

TEST(Readiness, ProbesAtOnceShareOneStatementAndVerdictsAreReused) {
  Probe p({500ms, 500ms, false});
  p.pool->delay = 20ms;
  for (const auto& v : p.check(5)) EXPECT_TRUE(v.ready);
  EXPECT_EQ(p.pool->statements, 1);
  p.check(3);  // within the reuse window
  EXPECT_EQ(p.pool->statements, 1);
  std::this_thread::sleep_for(600ms);
  p.check();
  EXPECT_EQ(p.pool->statements, 2);
}

TEST(Readiness, StalledDatabaseTimesOutWithoutPilingStatementsUp) {
  // Reuse is off, so only the statement still running can hold the count at 1: it lasts 400 ms,
  // the early probes give up at 50 ms, and the late one starts at 100 ms and gives up at about 150
  // ms.
  Probe p({50ms, 0ms, false});
  p.pool->delay = 400ms;
  asio::io_context io;
  std::vector<std::future<ReadyVerdict>> early;
  for (int i = 0; i < 3; ++i) early.push_back(asio::co_spawn(io, p.readiness->check(), asio::use_future));
  // A later probe, while the first statement still runs, waits for it too.
  asio::steady_timer later(io, 100ms);
  std::future<ReadyVerdict> late;
  later.async_wait([&](auto) { late = asio::co_spawn(io, p.readiness->check(), asio::use_future); });
  io.run();
  for (auto& f : early) EXPECT_EQ(f.get().reason, "database: no answer within 50 ms");
  EXPECT_EQ(late.get().reason, "database: no answer within 50 ms");
  EXPECT_EQ(p.pool->statements, 1);
}

TEST(Readiness, RedisRequiredMustBeConnected) {
  // The fake pool would answer without error, so the missing Redis connection alone decides the
  // verdict.
  Probe p({500ms, 0ms, true});
  EXPECT_EQ(p.check()[0].reason, "redis: not connected");
}

// Marks this process as stopping for good: the last case of the file (ctest
// runs every case in a process of its own).
TEST(Readiness, StoppingIsNotReadyWithoutAStatement) {
  Probe p({500ms, 0ms, false});
  markStopping();
  EXPECT_EQ(p.check()[0].reason, "stopping");
  // No statement ran, so stopping is decided before the database is asked.
  EXPECT_EQ(p.pool->statements, 0);
}

}  // namespace
