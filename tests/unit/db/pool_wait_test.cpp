// The wait for a connection is bounded: by how many statements may wait at
// once and by how long each may wait. The pool's only connection, held by an
// open transaction, makes every other statement wait.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <utility>

#include "support/pg_fixture.hpp"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing::IoThreads;
using testing::PgTest;
namespace asio = boost::asio;

class PoolWaitTest : public PgTest {
 protected:
  static std::unique_ptr<db::Tx> holdTheConnection(IoThreads& io, db::Pool& pool) {
    EXPECT_TRUE(testing::eventually([&] { return pool.idleConnections() == 1; }));
    db::TxBegin b = io.run(pool.begin());
    EXPECT_TRUE(b.tx) << b.error->text;
    return std::move(b.tx);
  }
  template <class T>
  static T settled(std::future<T>& f) {
    // Only a guard against a hang: the outcome is what the test checks.
    EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
    return f.get();
  }
};

TEST_F(PoolWaitTest, StatementsPastTheCapFailAtOnceWhileTheQueuedOnesRunLater) {
  IoThreads io;
  auto pool = testing::makePool(io, {.maxConns = 1, .minConns = 1, .maxWaiting = 2});
  auto held = holdTheConnection(io, *pool);

  // One strand runs each coroutine up to its wait before it starts the next,
  // so the first two are queued when the later ones arrive.
  auto strand = asio::make_strand(io.executor());
  std::vector<std::future<db::Result>> queued;
  for (int i = 0; i < 2; ++i)
    queued.push_back(asio::co_spawn(strand, pool->query("SELECT $1::int AS n", {i}), asio::use_future));
  auto refused = asio::co_spawn(strand, pool->query("SELECT 1"), asio::use_future);
  auto refusedTx = asio::co_spawn(strand, pool->begin(), asio::use_future);

  // Both are answered while the connection is still held.
  const db::Result r = settled(refused);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->kind, db::Error::Kind::Send);
  EXPECT_EQ(r.error()->text, "too many statements waiting for a database connection");
  const db::TxBegin b = settled(refusedTx);
  EXPECT_FALSE(b.tx);
  ASSERT_TRUE(b.error);
  EXPECT_EQ(b.error->text, "too many statements waiting for a database connection");
  for (auto& q : queued) EXPECT_NE(q.wait_for(0s), std::future_status::ready);

  io.run(held->rollback());
  for (int i = 0; i < 2; ++i) {
    const db::Result got = settled(queued[i]);
    ASSERT_TRUE(got.ok()) << got.error()->text;
    EXPECT_EQ(got.getInt(0, "n"), i);
  }
  EXPECT_TRUE(io.run(pool->query("SELECT 1")).ok());
  EXPECT_EQ(pool->openConnections(), 1);
}

TEST_F(PoolWaitTest, AStatementThatWaitsPastTheDeadlineFails) {
  IoThreads io;
  auto pool = testing::makePool(io, {.maxConns = 1, .minConns = 1, .waitTimeout = 1ms});
  auto held = holdTheConnection(io, *pool);

  auto waiting = io.spawn(pool->query("SELECT 1"));
  auto waitingTx = io.spawn(pool->begin());
  const db::Result r = settled(waiting);  // answered while the connection is still held
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error()->kind, db::Error::Kind::Send);
  EXPECT_EQ(r.error()->text, "timed out waiting for a database connection");
  const db::TxBegin b = settled(waitingTx);
  EXPECT_FALSE(b.tx);
  ASSERT_TRUE(b.error);
  EXPECT_EQ(b.error->text, "timed out waiting for a database connection");

  // The held connection goes on working, and comes back to the pool.
  EXPECT_TRUE(io.run(held->query("SELECT 1")).ok());
  io.run(held->rollback());
  EXPECT_TRUE(io.run(pool->query("SELECT 1")).ok());
  EXPECT_EQ(pool->openConnections(), 1);
}

TEST(PoolSettingsTest, ReadsTheBoundsFromTheEnvironment) {
  struct Case {
    const char* maxWaiting;
    const char* waitSeconds;
    const char* reconnectMs;
    int wantMaxWaiting;
    std::chrono::milliseconds wantTimeout;
    std::chrono::milliseconds wantReconnect;
  };
  const db::PoolSettings defaults;
  const Case cases[] = {
      {"7", "3", "400", 7, 3s, 400ms},
      {nullptr, nullptr, nullptr, defaults.maxWaiting, defaults.waitTimeout, defaults.reconnectMax},
      {"0", "0", "0", defaults.maxWaiting, defaults.waitTimeout, defaults.reconnectMax},
      {"-5", "ten", "1s", defaults.maxWaiting, defaults.waitTimeout, defaults.reconnectMax},
      {"12x", "", "999999", defaults.maxWaiting, defaults.waitTimeout, 60s},  // held at a minute
  };
  for (const auto& c : cases) {
    auto set = [](const char* name, const char* value) {
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    };
    set("DB_MAX_WAITING", c.maxWaiting);
    set("DB_WAIT_TIMEOUT_SECONDS", c.waitSeconds);
    set("DB_RECONNECT_MAX_MS", c.reconnectMs);
    const db::PoolSettings s = db::poolSettingsFromEnvironment();
    EXPECT_EQ(s.maxWaiting, c.wantMaxWaiting) << (c.maxWaiting ? c.maxWaiting : "unset");
    EXPECT_EQ(s.waitTimeout, c.wantTimeout) << (c.waitSeconds ? c.waitSeconds : "unset");
    EXPECT_EQ(s.reconnectMax, c.wantReconnect) << (c.reconnectMs ? c.reconnectMs : "unset");
  }
  ::unsetenv("DB_MAX_WAITING");
  ::unsetenv("DB_WAIT_TIMEOUT_SECONDS");
  ::unsetenv("DB_RECONNECT_MAX_MS");
}

}  // namespace
}  // namespace velmio
