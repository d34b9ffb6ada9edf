#include "partners/dashboard_metrics.hpp"

#include "core/rounding.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "core/float_text.hpp"

namespace velmio::partners {
namespace {

const Json& member(const RowMap& row, const std::string& key) {
  static const Json none;
  auto it = row.find(key);
  return it == row.end() ? none : it->second;
}

std::optional<double> amount(const Json& v) {
  if (v.isNumber()) return v.number();
  if (v.isString()) return parseFloatText(v.str());
  return std::nullopt;
}

}  // namespace

DashboardTally tallyRows(std::int64_t points, const std::vector<RowMap>& chargers,
                         const std::vector<RowMap>& sessions) {
  static const std::string kStatus = "status", kKwh = "kwhDelivered", kCost = "totalCost";
  DashboardTally t;
  t.points = points;
  t.chargers = static_cast<std::int64_t>(chargers.size());
  for (const RowMap& charger : chargers) {
    const Json& status = member(charger, kStatus);
    if (!status.isString()) continue;
    if (status.str() == "AVAILABLE") ++t.available;
    if (status.str() == "OCCUPIED") ++t.occupied;
  }
  t.sessions = static_cast<std::int64_t>(sessions.size());
  for (const RowMap& session : sessions) {
    if (auto kwh = amount(member(session, kKwh))) t.kwh += *kwh;
    if (auto cost = amount(member(session, kCost))) t.gross += *cost;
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
  m["netEarnings"] = roundTo(t.gross * kPartnerShare, 2);
  m["commissionPaid"] = roundTo(t.gross * kPlatformShare, 2);
  return Json(std::move(m));
}

}  // namespace velmio::partners
