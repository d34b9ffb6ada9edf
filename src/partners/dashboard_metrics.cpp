#include "partners/dashboard_metrics.hpp"

#include <cmath>
#include <optional>

#include "core/float_text.hpp"

namespace velmio::partners {
namespace {

const JsonArray kNone;

const JsonArray& listOf(const Json& parent, const char* key) {
  const Json& v = parent[key];
  return v.isArray() ? v.arr() : kNone;
}

std::optional<double> amount(const Json& v) {
  if (v.isNumber()) return v.number();
  if (v.isString()) return parseFloatText(v.str());
  return std::nullopt;
}

}  // namespace

DashboardTally tallyPoints(const JsonArray& points) {
  DashboardTally t;
  t.points = static_cast<std::int64_t>(points.size());
  for (const Json& point : points) {
    for (const Json& charger : listOf(point, "chargers")) {
      ++t.chargers;
      const Json& status = charger["status"];
      if (status.isString() && status.str() == "AVAILABLE") ++t.available;
      if (status.isString() && status.str() == "OCCUPIED") ++t.occupied;
      for (const Json& session : listOf(charger, "sessions")) {
        ++t.sessions;
        if (auto kwh = amount(session["kwhDelivered"])) t.kwh += *kwh;
        if (auto cost = amount(session["totalCost"])) t.gross += *cost;
      }
    }
  }
  return t;
}

double round2(double x) { return std::round(x * 100) / 100; }

Json metricsJson(const DashboardTally& t) {
  JsonObject m;
  m["totalPoints"] = t.points;
  m["totalChargers"] = t.chargers;
  m["availableChargers"] = t.available;
  m["occupiedChargers"] = t.occupied;
  m["totalSessions"] = t.sessions;
  m["totalKwh"] = round2(t.kwh);
  m["grossEarnings"] = round2(t.gross);
  m["netEarnings"] = round2(t.gross * kPartnerShare);
  m["commissionPaid"] = round2(t.gross * kPlatformShare);
  return Json(std::move(m));
}

}  // namespace velmio::partners
