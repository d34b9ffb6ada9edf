/*
 * Turns the rows read for the dashboard into its figures: tallyRows() adds up the raw values and
 * metricsJson() rounds them once at the end, so rounding errors do not pile up over many sessions.
 */
#include "partners/dashboard_metrics.hpp"

#include "text/rounding.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "text/float_text.hpp"

namespace velmio::partners {
namespace {

// Null, or text that does not parse, gives nullopt: the row then adds nothing to that sum but
// still counts as a session.
std::optional<double> amount(const Json& v) {
  if (v.isNumber()) return v.number();
  if (v.isString()) return parseFloatText(v.str());
  return std::nullopt;
}

}  // namespace

DashboardTally tallyRows(std::int64_t points, const RowWriter& chargers, const RowWriter& sessions) {
  DashboardTally t;
  t.points = points;
  t.chargers = chargers.rows();
  const int status = chargers.column("status");
  for (int i = 0; i < chargers.rows(); ++i) {
    const auto text = chargers.text(i, status);
    if (text == "AVAILABLE") ++t.available;
    if (text == "OCCUPIED") ++t.occupied;
  }
  t.sessions = sessions.rows();
  const int kwh = sessions.column("kwhDelivered"), cost = sessions.column("totalCost");
  for (int i = 0; i < sessions.rows(); ++i) {
    if (auto v = amount(sessions.value(i, kwh))) t.kwh += *v;
    if (auto v = amount(sessions.value(i, cost))) t.gross += *v;
  }
  return t;
}

Json metricsJson(const DashboardTally& t) {
  JsonObject m;
  m["totalPoints"] = t.points;
  m["totalChargers"] = t.chargers;
  m["availableChargers"] = t.available;
  m["occupiedChargers"] = t.occupied;
  m["totalSessions"] = t.sessions;
  m["totalKwh"] = roundTo(t.kwh, 2);
  m["grossEarnings"] = roundTo(t.gross, 2);
  // Both shares come from the raw sum: a gross of 99.99 gives 84.9915, shown as 84.99, and
  // 14.9985, shown as 15.00.
  m["netEarnings"] = roundTo(t.gross * kPartnerShare, 2);
  m["commissionPaid"] = roundTo(t.gross * kPlatformShare, 2);
  return Json(std::move(m));
}

}  // namespace velmio::partners
