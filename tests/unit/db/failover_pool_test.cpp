// The primary's pool while its server goes away or stops taking writes: a
// read whose connection dies runs again elsewhere (a write that may have
// committed: pool_test), a read-only refusal retires the pool's connections,
// and an unreachable server is knocked at a few times a second at most
// while statements fail at once.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/event_counters.hpp"
#include "support/pg_fixture.hpp"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::IoThreads;
using testing::PgTest;
namespace asio = boost::asio;

class FailoverPoolTest : public PgTest {
 protected:
  // Ends the backends running a statement that starts with prefix.
  static void terminateRunning(const std::string& prefix) {
    const std::string running = "FROM pg_stat_activity WHERE datname = current_database() AND query LIKE '" +
                                prefix + "%' AND pid <> pg_backend_pid()";
    ASSERT_TRUE(eventually([&] { return testing::adminQuery("SELECT count(*) " + running) == "1"; }));
    testing::adminQuery("SELECT pg_terminate_backend(pid) " + running);
  }
  static std::string poolBackends() {
    return testing::adminQuery(
        "SELECT coalesce(string_agg(pid::text, ',' ORDER BY pid), '') FROM pg_stat_activity "
        "WHERE datname = current_database() AND application_name = 'velmio'");
  }
};

TEST_F(FailoverPoolTest, ReadWhoseConnectionDiesRunsOnceMoreOnAnother) {
  IoThreads io;
  auto pool = testing::makePool(io, {.maxConns = 30, .minConns = 2});
  ASSERT_TRUE(eventually([&] { return pool->idleConnections() == 2; }));
  auto read = io.spawn(pool->query("SELECT 7 AS seven, pg_sleep(1)"));
  terminateRunning("SELECT 7 AS seven");
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  const db::Result r = read.get();
  ASSERT_TRUE(r.ok()) << r.error()->text;
  EXPECT_EQ(r.getInt(0, "seven"), 7);
}

TEST_F(FailoverPoolTest, ReadOnlyRefusalRetiresTheConnectionsAndThePoolReconnects) {
  IoThreads io;
  auto pool = testing::makePool(io, {.maxConns = 1, .minConns = 1});
  ASSERT_TRUE(eventually([&] { return pool->idleConnections() == 1; }));
  const std::string first = poolBackends();
  const auto failovers = eventCounters().dbFailovers.load();
  // The pool's one session stops taking writes, as a demoted server would.
  ASSERT_TRUE(io.run(pool->query("SET default_transaction_read_only = on")).ok());
  const db::Result refused = io.run(pool->query("CREATE TABLE failover_probe (x int)"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error()->unavailable, db::Unavailable::ReadOnly);
  EXPECT_EQ(refused.error()->kind, db::Error::Kind::Send);

  const db::Result after = io.run(pool->query("CREATE TABLE IF NOT EXISTS failover_probe (x int)"));
  ASSERT_TRUE(after.ok()) << after.error()->text;
  EXPECT_NE(poolBackends(), first);
  EXPECT_EQ(eventCounters().dbFailovers.load(), failovers + 1);
  testing::adminQuery("DROP TABLE failover_probe");
}

// A listener that takes connections and closes them at once: a server that
// never lets a session start.
class SlammingDoor {
 public:
  SlammingDoor() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SlammingDoor() {
    io_.stop();
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  int knocks() const { return knocks_; }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      ++knocks_;
      s.close();
      accept();
    });
  }
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<int> knocks_{0};
  std::thread thread_;
};

TEST_F(FailoverPoolTest, UnreachableServerFailsStatementsAtOnceAndIsTriedAFewTimesASecond) {
  SlammingDoor door;
  IoThreads io;
  std::string error;
  auto pool = db::Pool::create(io.executor(),
                               "postgresql://velmio@127.0.0.1:" + std::to_string(door.port()) + "/velmio", {}, error);
  ASSERT_TRUE(pool) << error;
  pool->start();
  ASSERT_TRUE(eventually([&] { return door.knocks() >= 5; }));  // the minimum, tried at once
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    const auto asked = std::chrono::steady_clock::now();
    const db::Result r = io.run(pool->query("INSERT INTO t VALUES (1)"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error()->unavailable, db::Unavailable::NoPrimary);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 300ms);
    std::this_thread::sleep_for(20ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // One attempt at a time, a quarter second to a second apart: not one per statement.
  EXPECT_LE(door.knocks(), 5 + static_cast<int>(seconds / 0.5) + 2) << seconds << " s";
}

}  // namespace
}  // namespace velmio
