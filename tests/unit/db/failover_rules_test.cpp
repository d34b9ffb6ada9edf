// The rules the pool follows while its primary is away or changing: what a
// failed statement means and whether it may run again, which statements are
// reads, the wait between connection attempts and the order of the hosts
// they try, and when a failover is seen.
#include <gtest/gtest.h>

#include "core/db_primary_watch.hpp"
#include "core/db_unavailable.hpp"
#include "core/pg_host_rotation.hpp"
#include "core/reconnect_backoff.hpp"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using db::StatementRole;
using db::Unavailable;

TEST(FailureVerdict, ByRoleAndHowFarTheStatementGot) {
  struct Case {
    const char* sqlstate;
    bool lost, sent;
    StatementRole role;
    Unavailable cause;
    bool retry;
  };
  const Case cases[] = {
      // Refused as read-only: never ran, whatever it was.
      {"25006", false, true, StatementRole::Write, Unavailable::ReadOnly, false},
      {"25006", false, true, StatementRole::InTransaction, Unavailable::ReadOnly, false},
      // An ordinary failure on a live connection is none of ours.
      {"23505", false, true, StatementRole::Write, Unavailable::None, false},
      {"57014", false, true, StatementRole::Read, Unavailable::None, false},
      // The connection died under it.
      {"", true, true, StatementRole::Read, Unavailable::NoPrimary, true},
      {"57P01", true, true, StatementRole::Read, Unavailable::NoPrimary, true},
      {"", true, false, StatementRole::Write, Unavailable::NoPrimary, true},
      {"", true, true, StatementRole::Write, Unavailable::AckLost, false},
      {"57P01", true, true, StatementRole::Write, Unavailable::AckLost, false},
      {"", true, true, StatementRole::InTransaction, Unavailable::NoPrimary, false},
      {"", true, false, StatementRole::Commit, Unavailable::NoPrimary, false},
      {"", true, true, StatementRole::Commit, Unavailable::AckLost, false},
  };
  for (const auto& c : cases) {
    const auto v = db::judgeFailure(c.sqlstate, {c.lost, c.sent}, c.role);
    EXPECT_EQ(v.cause, c.cause) << c.sqlstate << " lost=" << c.lost << " sent=" << c.sent << " role="
                                << static_cast<int>(c.role);
    EXPECT_EQ(v.retry, c.retry) << c.sqlstate << " lost=" << c.lost << " sent=" << c.sent << " role="
                                << static_cast<int>(c.role);
  }
}

TEST(ReadStatement, OnlyStatementsThatCannotWrite) {
  const std::pair<const char*, bool> cases[] = {
      {"SELECT 1", true},
      {"  select * FROM \"User\" WHERE id = $1", true},
      {"-- the list\nSELECT 1", true},
      {"/* count */ SHOW server_version", true},
      {"VALUES (1)", true},
      {"SELECT id FROM \"Wallet\" WHERE id = $1 FOR UPDATE", true},
      {"WITH w AS (SELECT 1) SELECT * FROM w", true},
      {"WITH w AS (SELECT 'INSERT') SELECT * FROM w", true},
      {"WITH w AS (UPDATE \"Wallet\" SET balance = 0 RETURNING id) SELECT * FROM w", false},
      {"with gone as (delete from \"Ride\" returning id) select count(*) from gone", false},
      {"INSERT INTO \"Notification\" (id) VALUES ($1)", false},
      {"UPDATE \"Ride\" SET status = 'OPEN'", false},
      {"SELECTED", false},
      {"BEGIN", false},
      {"", false},
  };
  for (const auto& [sql, read] : cases) EXPECT_EQ(db::isReadStatement(sql), read) << sql;
}

TEST(ReconnectBackoff, DoublesUpToTheCapDrawsWithinItsStepAndForgetsOnSuccess) {
  db::ReconnectBackoff b(1000ms);
  EXPECT_EQ(b.failed(1.0), 250ms);
  EXPECT_EQ(b.failed(1.0), 500ms);
  EXPECT_EQ(b.failed(0.0), 500ms);  // half of the 1000 ms step
  EXPECT_EQ(b.failed(1.0), 1000ms);
  EXPECT_EQ(b.failed(0.5), 750ms);
  b.succeeded();
  EXPECT_EQ(b.failed(1.0), 250ms);

  db::ReconnectBackoff small(100ms);  // a cap below the first step
  EXPECT_EQ(small.failed(1.0), 100ms);
  EXPECT_EQ(small.failed(1.0), 100ms);
}

TEST(HostRotations, EachAttemptOrderStartsWithTheNextHostAndItsPort) {
  using KV = db::KeywordValues;
  struct Case {
    const char *host, *hostaddr, *port;
    std::vector<KV> want;
  };
  const Case cases[] = {
      {"db1", "", "5432", {}},  // one host: the URL as it is
      {"", "", "", {}},
      {"a,b,c", "", "5432",  // one port for all stays as it is
       {{{"host", "a,b,c"}}, {{"host", "b,c,a"}}, {{"host", "c,a,b"}}}},
      {"a,b", "", "5432,5433", {{{"host", "a,b"}, {"port", "5432,5433"}}, {{"host", "b,a"}, {"port", "5433,5432"}}}},
      {"", "10.0.0.1,10.0.0.2", "", {{{"hostaddr", "10.0.0.1,10.0.0.2"}}, {{"hostaddr", "10.0.0.2,10.0.0.1"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(db::hostRotations(c.host, c.hostaddr, c.port), c.want) << c.host << c.hostaddr;
}

TEST(PrimaryWatch, CountsAFailoverOnceAPrimaryIsReachedAfterALossOrAtAnotherAddress) {
  using Clock = db::PrimaryWatch::Clock;
  const Clock::time_point t0{};
  db::PrimaryWatch w;
  // Nothing to lose before the first primary.
  EXPECT_TRUE(w.lost("refused", t0).logLine.empty());
  EXPECT_FALSE(w.reached("a:5432", t0).failover);
  EXPECT_FALSE(w.reached("a:5432", t0).failover);

  const auto lost = w.lost("the server at a:5432 refused a write as read-only", t0);
  EXPECT_FALSE(lost.failover);
  EXPECT_NE(lost.logLine.find("a:5432 lost: the server"), std::string::npos) << lost.logLine;
  EXPECT_TRUE(w.lost("again", t0).logLine.empty());  // said once per loss

  const auto back = w.reached("b:5433", t0 + 2500ms);
  EXPECT_TRUE(back.failover);
  EXPECT_NE(back.logLine.find("reached at b:5433 after 2.5 s without one (was a:5432)"), std::string::npos)
      << back.logLine;
  EXPECT_FALSE(w.reached("b:5433", t0 + 3s).failover);

  // A switchover quicker than any loss the pool saw.
  const auto moved = w.reached("a:5432", t0 + 4s);
  EXPECT_TRUE(moved.failover);
  EXPECT_EQ(moved.logLine, "database primary moved from b:5433 to a:5432");
}

}  // namespace
}  // namespace velmio
