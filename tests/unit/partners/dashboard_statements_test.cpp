// The dashboard costs the same few statements whatever the number of points,
// chargers and sessions, and still nests every row under its parent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "auth/token.hpp"
#include "one_io_thread.hpp"
#include "partners/handlers.hpp"
#include "support/counting_pool.hpp"
#include "support/pg_fixture.hpp"

namespace velmio {
namespace {

using partners::OneIoThread;

// Signs the token in dashboardRequest and goes into each App as well. The two must stay the same,
// or the handler could not match the token's signature and the tests would not get their 200.
constexpr const char* kSecret = "partners-unit-secret";
// One query per point or per charger would show up here at once: the "many" partner has 12 points
// and 60 chargers, yet must cost the same as the one with none.
constexpr int kStatementsPerDashboard = 4;

// A partner user "<tag>-u" with `points` points of `chargers` chargers of
// `sessions` sessions each (every session 1 kWh for R$ 2).
void makePartner(const std::string& tag, int points, int chargers, int sessions) {
  // Parents are inserted before their children. Ids spell out the path, so session "many-p3-c2-s1"
  // belongs to charger "many-p3-c2" and point "many-p3". With a count of 0, generate_series yields
  // no rows, so "none" gets only a user and a profile. Only charger 1 of each point is OCCUPIED.
  testing::schemaQuery(fmt::format(R"(
    INSERT INTO "User" (id, email, password, role) VALUES ('{0}-u', '{0}@x', 'x', 'PARTNER');
    INSERT INTO "PartnerProfile" (id, "userId", type) VALUES ('{0}-pr', '{0}-u', 'ENERGY_RECHARGE');
    INSERT INTO "PartnerPoint" (id, "partnerProfileId", name, latitude, longitude)
      SELECT '{0}-p' || p, '{0}-pr', 'P' || p, 0, 0 FROM generate_series(1, {1}) p;
    INSERT INTO "Charger" (id, "pointId", status)
      SELECT '{0}-p' || p || '-c' || c, '{0}-p' || p, CASE WHEN c = 1 THEN 'OCCUPIED' ELSE 'AVAILABLE' END::"ChargerStatus"
      FROM generate_series(1, {1}) p, generate_series(1, {2}) c;
    INSERT INTO "RechargeSession" (id, "chargerId", "kwhDelivered", "totalCost")
      SELECT '{0}-p' || p || '-c' || c || '-s' || s, '{0}-p' || p || '-c' || c, 1, 2
      FROM generate_series(1, {1}) p, generate_series(1, {2}) c, generate_series(1, {3}) s;)",
                                   tag, points, chargers, sessions));
}

// The user id must be one that makePartner wrote, "<tag>-u", since the dashboard is found through
// the token. There is no query string, so path and target are equal.
Request dashboardRequest(const std::string& userId) {
  Request req;
  req.method = "GET";
  req.path = req.target = "/partners/dashboard";
  req.headers.emplace_back("Authorization", "Bearer " + *signToken(kSecret, userId, "p@x", "PARTNER"));
  return req;
}

TEST(PartnerDashboardStatements, FixedWhateverTheRowCounts) {
  ASSERT_TRUE(testing::schemaDb().ready) << testing::schemaDb().problem;
  OneIoThread io;
  auto pool = io.poolOn(testing::schemaDb());
  ASSERT_TRUE(pool);
  // Wraps the real pool, so statements still reach the database while they are counted.
  auto counting = std::make_shared<testing::CountingPool>(pool);
  App app{counting, std::make_shared<const std::string>(kSecret)};

  struct Size {
    const char* tag;
    int points, chargers, sessions;
  };
  for (const Size& s : {Size{"none", 0, 0, 0}, Size{"one", 1, 1, 1}, Size{"many", 12, 5, 7}}) {
    SCOPED_TRACE(s.tag);
    makePartner(s.tag, s.points, s.chargers, s.sessions);
    Request req = dashboardRequest(std::string(s.tag) + "-u");
    // The counter is shared by the three sizes; without the reset the second request would be
    // judged on the sum of two.
    counting->reset();
    Reply reply = io.run(handlePartnerDashboard(app, req));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(counting->statements(), kStatementsPerDashboard);

    auto body = nlohmann::json::parse(reply.body);
    // For "many": 12 * 5 = 60 chargers, 60 * 7 = 420 sessions and, at 2 each, gross earnings of
    // 840.
    const int chargers = s.points * s.chargers, sessions = chargers * s.sessions;
    EXPECT_EQ(body["metrics"]["totalPoints"], s.points);
    EXPECT_EQ(body["metrics"]["totalChargers"], chargers);
    // One occupied charger per point, so this equals the number of points. It holds for "none"
    // too, where both are 0.
    EXPECT_EQ(body["metrics"]["occupiedChargers"], s.points);
    EXPECT_EQ(body["metrics"]["totalSessions"], sessions);
    EXPECT_EQ(body["metrics"]["grossEarnings"], 2.0 * sessions);
    // Every charger sits under its own point, every session under its own charger.
    for (const auto& point : body["profile"]["points"]) {
      // The sizes are asserted before the ids are compared, because a loop over an empty list
      // would pass without checking anything.
      ASSERT_EQ(point["chargers"].size(), static_cast<std::size_t>(s.chargers));
      for (const auto& charger : point["chargers"]) {
        EXPECT_EQ(charger["pointId"], point["id"]);
        ASSERT_EQ(charger["sessions"].size(), static_cast<std::size_t>(s.sessions));
        for (const auto& session : charger["sessions"]) EXPECT_EQ(session["chargerId"], charger["id"]);
      }
    }
  }
}

// Passes statements on, except one whose text holds `refused`, which the
// database is made to refuse.
class RefusingPool final : public db::Pool {
 public:
  RefusingPool(std::shared_ptr<db::Pool> inner, std::string refused)
      : inner_(std::move(inner)), refused_(std::move(refused)) {}
  void start() override { inner_->start(); }
  // Matching is by plain substring on the statement text. The closing quote in a pattern such as
  // FROM "Charger" keeps it from matching longer table names.
  asio::awaitable<db::Result> query(std::string_view sql, std::vector<db::Arg> args) override {
    if (sql.find(refused_) != std::string_view::npos) return inner_->query(kMissing, std::move(args));
    return inner_->query(sql, std::move(args));
  }
  // Statements run in a transaction do not come through query() above, so they are not matched
  // against refused_.
  asio::awaitable<db::TxBegin> begin() override { return inner_->begin(); }
  int openConnections() const override { return inner_->openConnections(); }
  int idleConnections() const override { return inner_->idleConnections(); }

 private:
  // Takes one text[] parameter, so the arguments of the replaced statement can be passed on as
  // they are and the refusal comes from the missing table. A statement to be refused must
  // therefore take a single parameter of that kind.
  static constexpr const char* kMissing = "SELECT * FROM \"NoSuchTable\" WHERE id = ANY($1::text[])";
  std::shared_ptr<db::Pool> inner_;
  std::string refused_;
};

// Rows that could not be read leave their parents without the key (an empty
// list would claim there are none), and count as none in the figures.
TEST(PartnerDashboardRefusedReads, ParentsKeepTheirRowsWithoutTheKey) {
  ASSERT_TRUE(testing::schemaDb().ready) << testing::schemaDb().problem;
  OneIoThread io;
  auto pool = io.poolOn(testing::schemaDb());
  ASSERT_TRUE(pool);
  // 2 points, 4 chargers and 8 sessions, so a figure of 0 below can only come from the refused
  // read.
  makePartner("refused", 2, 2, 2);
  const Request req = dashboardRequest("refused-u");

  struct Case {
    const char* refused;
    bool chargersKey, sessionsKey;
    int chargers, sessions;
  };
  // Without chargers there are no sessions to hang anywhere, so the first case expects 0 for both.
  // In the second the 4 chargers (2 * 2) are still counted and only the sessions drop to 0.
  for (const Case& c : {Case{"FROM \"Charger\"", false, false, 0, 0},
                        Case{"FROM \"RechargeSession\"", true, false, 4, 0}}) {
    SCOPED_TRACE(c.refused);
    App app{std::make_shared<RefusingPool>(pool, c.refused), std::make_shared<const std::string>(kSecret)};
    Reply reply = io.run(handlePartnerDashboard(app, req));
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto body = nlohmann::json::parse(reply.body);
    EXPECT_EQ(body["metrics"]["totalPoints"], 2);
    EXPECT_EQ(body["metrics"]["totalChargers"], c.chargers);
    EXPECT_EQ(body["metrics"]["totalSessions"], c.sessions);
    ASSERT_EQ(body["profile"]["points"].size(), 2u);
    for (const auto& point : body["profile"]["points"]) {
      EXPECT_EQ(point.contains("chargers"), c.chargersKey);
      // Chargers are looked at only when the key is expected: operator[] on a const nlohmann value
      // requires that the key exists.
      if (c.chargersKey) {
        ASSERT_EQ(point["chargers"].size(), 2u);
        for (const auto& charger : point["chargers"]) EXPECT_EQ(charger.contains("sessions"), c.sessionsKey);
      }
    }
  }
}

}  // namespace
}  // namespace velmio
