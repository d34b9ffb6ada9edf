// The dashboard's figures: what counts, and how the sums are rounded.
#include <gtest/gtest.h>

#include "partners/dashboard_metrics.hpp"

namespace velmio::partners {
namespace {

RowMap session(Json kwh, Json cost) {
  RowMap s;
  s["kwhDelivered"] = std::move(kwh);
  s["totalCost"] = std::move(cost);
  return s;
}

RowMap charger(Json status) {
  RowMap c;
  c["status"] = std::move(status);
  return c;
}

TEST(DashboardMetrics, CountsChargersByStatusAndSessionsWhateverTheirAmounts) {
  const std::vector<RowMap> chargers = {charger("AVAILABLE"), charger("OCCUPIED"), charger("MAINTENANCE"),
                                        charger("available"), charger(nullptr)};
  const std::vector<RowMap> sessions = {session(1.5, 2), session("2.25", "0.5"), session(nullptr, nullptr),
                                        session("muito", true), session("NaN", "1e400"), RowMap{}};
  DashboardTally t = tallyRows(3, chargers, sessions);
  EXPECT_EQ(t.points, 3);
  EXPECT_EQ(t.chargers, 5);
  EXPECT_EQ(t.available, 1);
  EXPECT_EQ(t.occupied, 1);
  EXPECT_EQ(t.sessions, 6);
  EXPECT_DOUBLE_EQ(t.kwh, 3.75);
  EXPECT_DOUBLE_EQ(t.gross, 2.5);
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
