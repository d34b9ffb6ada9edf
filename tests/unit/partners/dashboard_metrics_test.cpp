// The dashboard's figures: what counts, and how the sums are rounded.
#include <gtest/gtest.h>

#include "routing/row_writer.hpp"
#include "one_io_thread.hpp"
#include "partners/dashboard_metrics.hpp"

namespace velmio::partners {
namespace {

// Charger statuses in every case and NULL; session amounts as the table
// holds them (double precision), including the texts NaN and the infinities.
constexpr const char* kChargers = R"(
  SELECT * FROM (VALUES ('AVAILABLE'), ('OCCUPIED'), ('MAINTENANCE'), ('available'), (NULL))
    AS t(status))";
constexpr const char* kSessions = R"(
  SELECT * FROM (VALUES (1.5::float8, 2::float8), (2.25, 0.5), (NULL, NULL), ('NaN', 'Infinity'),
                        ('-Infinity', '1e-300'))
    AS t("kwhDelivered", "totalCost"))";

TEST(DashboardMetrics, CountsChargersByStatusAndSessionsWhateverTheirAmounts) {
  ASSERT_TRUE(velmio::testing::testDb().ready) << velmio::testing::testDb().problem;
  OneIoThread io;
  auto pool = io.poolOn(velmio::testing::testDb());
  ASSERT_TRUE(pool);
  const db::Result chargers = io.run(pool->query(kChargers));
  const db::Result sessions = io.run(pool->query(kSessions));
  ASSERT_TRUE(chargers.ok() && sessions.ok());

  DashboardTally t = tallyRows(3, RowWriter(chargers), RowWriter(sessions));
  EXPECT_EQ(t.points, 3);
  EXPECT_EQ(t.chargers, 5);
  EXPECT_EQ(t.available, 1);
  EXPECT_EQ(t.occupied, 1);
  EXPECT_EQ(t.sessions, 5);
  EXPECT_DOUBLE_EQ(t.kwh, 3.75);
  EXPECT_DOUBLE_EQ(t.gross, 2.5 + 1e-300);

  // Lists that could not be read count as empty.
  const db::Result refused = io.run(pool->query("SELECT * FROM no_such_table"));
  ASSERT_FALSE(refused.ok());
  t = tallyRows(0, RowWriter(refused), RowWriter(refused));
  EXPECT_EQ(t.chargers + t.available + t.occupied + t.sessions, 0);
  EXPECT_EQ(t.gross, 0);
}

TEST(DashboardMetrics, SharesComeFromTheUnroundedGrossSum) {
  struct Case {
    double gross, grossOut, net, commission;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {0.125, 0.13, 0.11, 0.02},   // halves go away from zero
      {7.5, 7.5, 6.38, 1.13},      // the shares add up to 7.51
      {-0.125, -0.13, -0.11, -0.02},
      {100.004, 100, 85, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gross);
    DashboardTally t;
    t.gross = c.gross;
    t.kwh = c.gross;
    Json m = metricsJson(t);
    EXPECT_EQ(m["grossEarnings"], Json(c.grossOut));
    EXPECT_EQ(m["totalKwh"], Json(c.grossOut));
    EXPECT_EQ(m["netEarnings"], Json(c.net));
    EXPECT_EQ(m["commissionPaid"], Json(c.commission));
  }
}

}  // namespace
}  // namespace velmio::partners
