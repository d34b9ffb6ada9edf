// Transactions: one connection from BEGIN to the end, all-or-nothing writes,
// and a connection that always returns to a usable state.
#include <gtest/gtest.h>

#include "support/pg_fixture.hpp"

namespace velmio {
namespace {

namespace asio = boost::asio;
using testing::IoThreads;
using testing::PgTest;

class TxTest : public PgTest {
 protected:
  static void SetUpTestSuite() {
    testing::adminQuery("CREATE TABLE IF NOT EXISTS tx_t (n int PRIMARY KEY)");
  }
  void SetUp() override {
    PgTest::SetUp();
    testing::adminQuery("DELETE FROM tx_t");
  }
  static std::string count() { return testing::adminQuery("SELECT count(*) FROM tx_t"); }
};

enum class End { Commit, Rollback, Dropped, FailedThenCommit };

asio::awaitable<std::optional<db::Error>> twoInserts(db::Pool& pool, End end) {
  db::TxBegin b = co_await pool.begin();
  if (!b.tx) co_return b.error;
  co_await b.tx->query("INSERT INTO tx_t VALUES (1)");
  if (end == End::FailedThenCommit) co_await b.tx->query("INSERT INTO tx_t VALUES (1)");
  co_await b.tx->query("INSERT INTO tx_t VALUES (2)");
  switch (end) {
    case End::Commit:
    case End::FailedThenCommit:
      co_return co_await b.tx->commit();
    case End::Rollback:
      co_await b.tx->rollback();
      co_return std::nullopt;
    case End::Dropped:
      co_return std::nullopt;  // the Tx dies here without an end
  }
  co_return std::nullopt;
}

TEST_F(TxTest, WritesAllOrNothing) {
  IoThreads io;
  auto pool = testing::makePool(io, {.maxConns = 1, .minConns = 1});
  struct Case {
    End end;
    const char* rows;
    bool error;
  };
  const Case cases[] = {
      {End::Commit, "2", false},
      {End::Rollback, "0", false},
      {End::Dropped, "0", false},
      {End::FailedThenCommit, "0", true},
  };
  for (const auto& c : cases) {
    testing::adminQuery("DELETE FROM tx_t");
    auto err = io.run(twoInserts(*pool, c.end));
    EXPECT_EQ(err.has_value(), c.error) << static_cast<int>(c.end);
    if (c.error && err) {
      EXPECT_EQ(err->sqlstate, "23505");
    }
    EXPECT_EQ(count(), c.rows) << static_cast<int>(c.end);
    // The single connection serves a plain statement afterwards, outside any
    // transaction: other sessions see its write at once.
    db::Result r = io.run(pool->query("INSERT INTO tx_t VALUES (99)"));
    ASSERT_TRUE(r.ok()) << static_cast<int>(c.end);
    EXPECT_EQ(testing::adminQuery("SELECT count(*) FROM tx_t WHERE n = 99"), "1") << static_cast<int>(c.end);
  }
}

}  // namespace
}  // namespace velmio
